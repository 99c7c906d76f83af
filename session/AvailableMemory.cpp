/*
 * Estimates how many bytes the system can hand out, and formats byte counts for messages. The
 * estimate first reads MemAvailable from /proc/meminfo, then falls back to free physical pages
 * times the page size, and otherwise reports no limit.
 */
#include "AvailableMemory.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace vexa::session {

uint64_t AvailableMemoryBytes()
{
    const std::unique_ptr<FILE, int (*)(FILE*)> meminfo(std::fopen("/proc/meminfo", "r"), &std::fclose);
    if (meminfo) {
        char line[256];
        while (std::fgets(line, sizeof line, meminfo.get()) != nullptr) {
            uint64_t kib = 0;
            // The kB figure is scaled by 1024.
            if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &kib) == 1) return kib * 1024;
        }
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    return std::numeric_limits<uint64_t>::max();
}

std::string ByteCountText(uint64_t Bytes)
{
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(Bytes);
    size_t unit = 0;
    // Divides by 1000 until the value drops under 1000 or the unit reaches EB. For example, 1 500
    // 000 000 goes to 1.5e6, 1.5e3 and then 1.5, giving "1.5 GB".
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", value, units[unit]);
    return text;
}

}  // namespace vexa::session
