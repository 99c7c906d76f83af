#include "DynLib.h"

#include <dlfcn.h>

namespace vexa {

std::string SharedObjectName(const std::u16string& name)
{
    std::string narrow;
    narrow.reserve(name.size());
    for (char16_t ch : name) {
        if (ch <= 0x20 || ch > 0x7E) return {};
        narrow.push_back(static_cast<char>(ch));
    }
    // A path would let a caller load from an arbitrary place, the current directory included.
    if (narrow.find('/') != std::string::npos || narrow.find('\\') != std::string::npos) return {};
    constexpr std::string_view dll = ".dll";
    if (narrow.size() > dll.size()) {
        std::string tail = narrow.substr(narrow.size() - dll.size());
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (tail == dll) narrow.resize(narrow.size() - dll.size());
    }
    if (narrow.empty() || narrow == "." || narrow == "..") return {};
    return "lib" + narrow + ".so";
}

void* LoadLibraryW(const std::u16string& name)
{
    const std::string soName = SharedObjectName(name);
    if (soName.empty()) return nullptr;
    return ::dlopen(soName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* module, const char* symbol)
{
    return module != nullptr ? ::dlsym(module, symbol) : nullptr;
}

}  // namespace vexa
