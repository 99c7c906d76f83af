// Date-time as days (the component model's TDateTime) with one replaceable clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vexa {

/// Days since 1899-12-30, fractional part = time of day.
using TDateTime = double;

inline constexpr double MSecsPerDay = 86400000.0;

/// The current date-time from the process clock (monotonic between calls unless replaced).
TDateTime Now();

/// Replaces the clock for the whole process (tests); an empty function restores the system clock.
void SetNowSource(std::function<TDateTime()> source);

/// Whole milliseconds between two date-times (absolute value, truncated).
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);

/// A clock that moves only when told to; installs itself while it lives.
class TManualClock {
public:
    explicit TManualClock(TDateTime start = 46000.0);
    ~TManualClock();
    TManualClock(const TManualClock&) = delete;
    TManualClock& operator=(const TManualClock&) = delete;

    void AdvanceMs(double ms);
    TDateTime Current() const;

private:
    struct State;
    std::shared_ptr<State> FState;
};

}  // namespace vexa
