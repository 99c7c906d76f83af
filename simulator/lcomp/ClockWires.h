// Clock wires between devices: a leader's conversion clock out to followers' external clock
// inputs, and what one armed follower stream counts on its input.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ClockFeed.h"
#include "DeviceProfile.h"

namespace lcompsim {

/// Every clock wire of the simulator. Wires belong to slots: they stay while devices are
/// unplugged and plugged again. Each input keeps a log of feeds (a run of its leader over a
/// stretch of wire) that the streams armed on it count pulses from. Thread-safe.
class ClockWires {
public:
    /// Wires from's clock output to to's input at nowUs; a wire already there is cut first.
    void Wire(uint32_t from, uint32_t to, uint64_t nowUs);
    /// Cuts the wire into `to` at nowUs; false when there was none.
    bool Cut(uint32_t to, uint64_t nowUs);
    /// The slot whose clock output feeds `to`, if wired.
    std::optional<uint32_t> Source(uint32_t to) const;
    /// Removes every wire (no stream may be running).
    void Clear(uint64_t nowUs);

    /// A leader's stream with its clock output on started a run at nowUs; a run it still had ends.
    void BeginRun(const std::shared_ptr<ClockRun>& run, uint64_t nowUs);
    /// The run stops at nowUs, or later if a follower has counted its pulses further: no pulse
    /// after the returned time.
    uint64_t EndRun(const std::shared_ptr<ClockRun>& run, uint64_t nowUs);

private:
    friend class ClockFollower;

    struct Input {
        std::optional<uint32_t> from;
        std::shared_ptr<ClockFeed> open;  ///< feed of the present wire and its leader's present run
        std::deque<std::shared_ptr<ClockFeed>> feeds;
        uint64_t nextSeq = 0;
    };

    void OpenFeedLocked(Input& in, const std::shared_ptr<ClockRun>& run, uint64_t nowUs);
    static void CloseFeedLocked(Input& in, uint64_t nowUs);

    mutable std::mutex m_;  // guards every member below and the unshared fields of runs and feeds
    std::array<Input, kSlots> inputs_;
    std::array<std::shared_ptr<ClockRun>, kSlots> runs_;
};

/// The wired pulses of one armed stream with an external clock: how many of its conversions
/// are complete at a time, and when each was sampled. Owned by the stream's producer; the
/// conversions of the stream are numbered like its ticks: hand pulses and wired ones in the
/// order they came.
class ClockFollower {
public:
    /// The conversions of one feed in the stream's tick numbering.
    struct Span {
        std::shared_ptr<ClockFeed> feed;
        uint64_t lowPhase = 0;      ///< leader phase of the feed's first conversion here
        bool resolved = false;      ///< lowPhase known (the leader's TTL start came)
        bool placed = false;        ///< firstTick known: its first conversion is complete
        bool final = false;         ///< no more conversions to come
        bool noted = false;         ///< its timeline was handed to the device
        uint64_t firstTick = 0;
        uint64_t count = 0;
    };

    /// Counts the pulses reaching `slot`'s input from armUs on (the stream's start).
    void Arm(ClockWires& wires, uint32_t slot, uint64_t armUs);
    void Disarm();
    /// Wired conversions complete by tUs since arming, never fewer than before; `manual` is the
    /// number of hand pulses counted so far (a feed whose first conversion completes now starts
    /// after them).
    uint64_t CompleteBy(uint64_t tUs, uint64_t manual);
    /// Wired pulses that came before tUs (a TTL pulse already past): the index of the first
    /// conversion after it.
    uint64_t PulsesBefore(uint64_t tUs);
    /// When conversion `tick` was sampled, for a tick a wire paced (ticks only grow between
    /// calls): its span, or null for a hand-pulsed tick.
    Span* Place(uint64_t tick, double& timeUs);

private:
    /// Spans for the feeds the input gained since the last look.
    void TakeNewFeedsLocked();
    /// Settles what the leader's TTL start decided, under the wiring's lock.
    static bool ResolveLocked(Span& s, uint64_t armUs);
    static uint64_t CountLocked(const Span& s, uint64_t tUs);

    ClockWires* wires_ = nullptr;
    uint32_t slot_ = 0;
    uint64_t armUs_ = 0;
    uint64_t nextSeq_ = 0;
    std::vector<Span> spans_;
    size_t cursor_ = 0;
    uint64_t total_ = 0;
    uint64_t droppedTotal_ = 0;  // conversions of the spans dropped from the front
};

}  // namespace lcompsim
