#include "DynLib.h"

#include <dlfcn.h>
#include <unistd.h>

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

namespace {

// Folder of the object this code is linked into (the program or the package library).
std::string OwnOrigin()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnOrigin), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    if (path.find('/') == std::string::npos) {
        // The main program may be named as typed on the command line: ask the kernel.
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return {};
        path.assign(exe, static_cast<size_t>(n));
    }
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void* LoadLibraryW(const std::u16string& name)
{
    const std::string soName = SharedObjectName(name);
    if (soName.empty()) return nullptr;
    // $ORIGIN first, spelled out: when a sanitizer intercepts dlopen, the loader takes the
    // sanitizer's runtime as the caller and would not search this object's run path.
    const std::string origin = OwnOrigin();
    if (!origin.empty()) {
        if (void* handle = ::dlopen((origin + "/" + soName).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return ::dlopen(soName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* module, const char* symbol)
{
    return module != nullptr ? ::dlsym(module, symbol) : nullptr;
}

}  // namespace vexa
