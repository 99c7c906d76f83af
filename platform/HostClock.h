// The host's two clocks read together, with one replaceable source: streams stamp their data
// with them, and tests on a simulated clock put that clock in their place.
#pragma once

#include <cstdint>
#include <functional>

namespace vexa {

/// One moment on the host: CLOCK_MONOTONIC_RAW (never slewed or set, the timeline rates are
/// measured against) and CLOCK_REALTIME (wall time, for dates), both in nanoseconds.
struct THostTime {
    int64_t MonotonicRawNs = 0;
    int64_t RealtimeNs = 0;
};

/// The host clocks now (or the replacement's idea of now).
THostTime HostNow();

/// Replaces the host clocks for the whole process (tests); an empty function restores them.
void SetHostClockSource(std::function<THostTime()> Source);

}  // namespace vexa
