#include "Create.h"

#include <dlfcn.h>

void* hModule = nullptr;
TCreateInstance CreateInstance = nullptr;

std::string SharedObjectName(const std::u16string& name)
{
    std::string narrow;
    narrow.reserve(name.size());
    for (char16_t ch : name) {
        // Library names are plain ASCII; anything else cannot name one of ours.
        if (ch == 0 || ch > 0x7E) return {};
        narrow.push_back(static_cast<char>(ch));
    }
    // A path would let a caller load from an arbitrary place, the current directory included.
    if (narrow.find('/') != std::string::npos || narrow.find('\\') != std::string::npos) return {};
    constexpr std::string_view dll = ".dll";
    std::string base = narrow;
    if (base.size() > dll.size()) {
        std::string tail = base.substr(base.size() - dll.size());
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == dll) base.resize(base.size() - dll.size());
    }
    if (base.empty()) return {};
    return "lib" + base + ".so";
}

bool CallCreateInstance(const std::u16string& name)
{
    hModule = nullptr;
    CreateInstance = nullptr;
    const std::string soName = SharedObjectName(name);
    if (soName.empty()) return false;
    // A bare name: dlopen searches this object's run path ($ORIGIN) and the system
    // paths, never the current directory.
    hModule = dlopen(soName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hModule == nullptr) return false;
    CreateInstance = reinterpret_cast<TCreateInstance>(dlsym(hModule, "CreateInstance"));
    return CreateInstance != nullptr;
}
