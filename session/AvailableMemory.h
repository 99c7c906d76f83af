// How much memory a result may take: what the system can hand out without swapping.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::session {

/// Bytes the system can allocate without swapping: MemAvailable of /proc/meminfo, else the free
/// physical pages (sysconf), else no limit (UINT64_MAX).
uint64_t AvailableMemoryBytes();

/// A byte count for messages: "134 MB", "1.5 GB" (powers of 1000, three significant digits).
std::string ByteCountText(uint64_t Bytes);

}  // namespace vexa::session
