// Shared pieces of the fuzz targets: a check that stops the run, and a scratch file per process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexafuzz {

/// A broken invariant is a finding: report it and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

/// A file name of this process for measurement files, on a memory file system where there is one.
inline const std::string& ScratchFile(const char* tag)
{
    static const std::string path = [tag] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/vexa-fuzz-" + tag + "-" + std::to_string(getpid()) + ".bin";
    }();
    return path;
}

/// Writes bytes to a file, replacing it; false on failure.
inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace vexafuzz
