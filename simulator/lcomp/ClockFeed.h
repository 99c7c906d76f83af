// A leader's clock output as it reaches one follower's external clock input.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "CrystalClock.h"

namespace lcompsim {

class DeviceModel;

/// A time that has not come: a run not stopped, a wire not cut.
inline constexpr uint64_t kNeverUs = std::numeric_limits<uint64_t>::max();

/// One ADC run of a leader with its clock output on: a pulse at the sampling instant of each
/// conversion. Conversion k of the run is sampled at phase firstTick + k of the crystal and is
/// complete one period later. The run ends at the leader's stop; conversions complete by then
/// are the last pulses. Fields without atomics belong to the wiring's lock.
struct ClockRun {
    ClockRun(const CrystalClock& c, uint32_t s) : crystal(c), slot(s) {}

    const CrystalClock crystal;
    const uint32_t slot;
    std::atomic<uint64_t> endUs{kNeverUs};
    /// A TTL start decides firstTick: the first pulse at the leader after afterSeq.
    bool waitTtl = false;
    uint64_t afterSeq = 0;
    std::weak_ptr<DeviceModel> leader;
    uint64_t firstTick = 0;
    /// Latest time a follower counted pulses of this run at: a stop never takes them back.
    uint64_t seenUs = 0;

    /// Phases below this have been (or will be) converted by the leader: every phase when running.
    uint64_t DonePhaseCap() const
    {
        const uint64_t end = endUs.load(std::memory_order_acquire);
        return end == kNeverUs ? std::numeric_limits<uint64_t>::max() : crystal.TicksAt(end);
    }
};

/// The pulses of one run that reach one input over one stretch of wire: the run's conversions
/// sampled from fromUs on, before toUs (the cut or the rewiring) and before the run's end.
struct ClockFeed {
    ClockFeed(std::shared_ptr<ClockRun> r, uint64_t from, uint64_t s) : run(std::move(r)), fromUs(from), seq(s) {}

    const std::shared_ptr<ClockRun> run;
    const uint64_t fromUs;
    const uint64_t seq;  ///< 0, 1, ... per input
    std::atomic<uint64_t> toUs{kNeverUs};
    uint64_t seenUs = 0;  ///< latest time a follower counted this feed at (wiring's lock)

    /// Leader phases at and beyond this never reach the input over this feed.
    uint64_t PhaseCap() const
    {
        const uint64_t to = toUs.load(std::memory_order_acquire);
        const uint64_t edges = to == kNeverUs ? std::numeric_limits<uint64_t>::max() : run->crystal.EdgesBefore(to);
        return std::min(edges, run->DonePhaseCap());
    }
};

}  // namespace lcompsim
