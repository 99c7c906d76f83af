/*
 * Reads CLOCK_MONOTONIC_RAW and CLOCK_REALTIME into one THostTime, or calls an installed
 * replacement instead. HostNow copies the replacement's shared_ptr under the mutex, so a
 * concurrent SetHostClockSource cannot destroy the function while it runs.
 */
#include "HostClock.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <time.h>

namespace vexa {
namespace {

int64_t ReadNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

THostTime SystemHostNow() { return {ReadNs(CLOCK_MONOTONIC_RAW), ReadNs(CLOCK_REALTIME)}; }

// The flag keeps the common case (no replacement) to two clock reads, without the lock.
std::mutex gSourceMutex;
std::shared_ptr<std::function<THostTime()>> gSource;
std::atomic<bool> gReplaced{false};

}  // namespace

THostTime HostNow()
{
    if (!gReplaced.load(std::memory_order_acquire)) return SystemHostNow();
    std::shared_ptr<std::function<THostTime()>> source;
    {
        std::lock_guard lock(gSourceMutex);
        source = gSource;
    }
    // The pointer may already be reset after the flag was read; then the system clocks answer.
    return source ? (*source)() : SystemHostNow();
}

void SetHostClockSource(std::function<THostTime()> Source)
{
    std::lock_guard lock(gSourceMutex);
    if (Source) {
        gSource = std::make_shared<std::function<THostTime()>>(std::move(Source));
        // The release store comes after the pointer is set and pairs with HostNow's acquire load.
        gReplaced.store(true, std::memory_order_release);
    } else {
        gSource.reset();
        gReplaced.store(false, std::memory_order_release);
    }
}

}  // namespace vexa
