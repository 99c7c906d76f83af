// Time source of the simulated streams: real time, or a manual clock for deterministic tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lcompsim {

/// Clock shared by every producer thread. In manual mode time moves only through
/// Advance(), which returns once every joined producer has caught up.
class SimClock {
public:
    /// A producer thread the manual clock waits for.
    struct Participant {
        uint64_t settledSeq = 0;  ///< last event number the producer has fully processed
    };

    /// Consistent view of the event number and the time.
    struct State {
        uint64_t seq;
        uint64_t nowUs;
    };

    SimClock();

    /// Current time in microseconds; never goes backwards.
    uint64_t NowUs();
    /// Time and event number read together.
    State Snapshot();
    /// True while the manual clock is active.
    bool Manual();
    /// Switches between real time and the manual clock, keeping time continuous.
    void SetManual(bool manual);
    /// Manual clock: adds us and waits until every participant has settled; false on
    /// timeout or when the clock is not manual.
    bool Advance(uint64_t us, std::chrono::milliseconds timeout);
    /// Wakes waiting producers (trigger, clock pulse, stop) without moving time.
    void Kick();

    /// Registers a producer; Advance waits for it from now on.
    void Join(Participant* p);
    /// Unregisters a producer.
    void Leave(Participant* p);
    /// Records that a producer has processed everything up to event seq.
    void Settle(Participant* p, uint64_t seq);
    /// Blocks until the event number differs from lastSeq or stop is set; in real time
    /// at most realWaitUs.
    void WaitNext(uint64_t lastSeq, const std::atomic<bool>& stop, uint64_t realWaitUs);

private:
    uint64_t NowLocked() const;

    std::mutex m_;  // guards every member below
    std::condition_variable cv_;
    bool manual_ = false;
    uint64_t manualNow_ = 0;
    uint64_t realOffset_ = 0;  // added to the real elapsed time so that time stays continuous
    std::chrono::steady_clock::time_point base_;
    uint64_t seq_ = 1;
    std::vector<Participant*> participants_;
};

}  // namespace lcompsim
