#include "DateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

namespace vexa {
namespace {

// Wall time once at start-up plus a steady clock since then: the supervision step
// measures intervals with Now(), which must not jump when the system time is set.
TDateTime SystemNow()
{
    using namespace std::chrono;
    static const auto steadyStart = steady_clock::now();
    static const double wallStartDays = [] {
        const auto sinceUnix = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
        constexpr double unixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
        return unixEpochDays + sinceUnix / MSecsPerDay;
    }();
    const double elapsedMs = duration<double, std::milli>(steady_clock::now() - steadyStart).count();
    return wallStartDays + elapsedMs / MSecsPerDay;
}

std::mutex gSourceMutex;
std::shared_ptr<std::function<TDateTime()>> gSource;
std::atomic<bool> gReplaced{false};

}  // namespace

TDateTime Now()
{
    if (!gReplaced.load(std::memory_order_acquire)) return SystemNow();
    std::shared_ptr<std::function<TDateTime()>> source;
    {
        std::lock_guard lock(gSourceMutex);
        source = gSource;
    }
    return source ? (*source)() : SystemNow();
}

void SetNowSource(std::function<TDateTime()> source)
{
    std::lock_guard lock(gSourceMutex);
    if (source) {
        gSource = std::make_shared<std::function<TDateTime()>>(std::move(source));
        gReplaced.store(true, std::memory_order_release);
    } else {
        gSource.reset();
        gReplaced.store(false, std::memory_order_release);
    }
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b)
{
    // Days near 46000 resolve to about 1 us; a 1 us allowance keeps exact millisecond
    // steps from truncating one short.
    return static_cast<int64_t>(std::floor(std::fabs(a - b) * MSecsPerDay + 1e-3));
}

struct TManualClock::State {
    std::mutex Mutex;
    double Ms;  // kept in milliseconds so that steps add up exactly
    double BaseDays;
};

TManualClock::TManualClock(TDateTime start) : FState(std::make_shared<State>())
{
    FState->Ms = 0.0;
    FState->BaseDays = start;
    std::shared_ptr<State> state = FState;
    SetNowSource([state] {
        std::lock_guard lock(state->Mutex);
        return state->BaseDays + state->Ms / MSecsPerDay;
    });
}

TManualClock::~TManualClock()
{
    SetNowSource({});
}

void TManualClock::AdvanceMs(double ms)
{
    std::lock_guard lock(FState->Mutex);
    FState->Ms += ms;
}

TDateTime TManualClock::Current() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->BaseDays + FState->Ms / MSecsPerDay;
}

}  // namespace vexa
