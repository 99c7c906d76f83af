// The true timeline of an ADC run, as the simulator took it: what tests check estimates against.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "ClockFeed.h"
#include "CrystalClock.h"

namespace lcompsim {

/// Conversions of one run follow its crystal from `firstTick` on: conversion j (counted from
/// the stream's initialisation, j >= firstConversion) is sampled at phase
/// firstTick + j - firstConversion and complete one period later. A frame is `channels`
/// conversions; it is taken when its last one is complete. A stream on a wired external clock
/// follows its leader's crystal: its conversions are the leader's phases the feed brought, and
/// none beyond the feed's end (the cut, the leader's stop).
struct AdcTimeline {
    bool timed = true;  ///< false when pulses, not the clock, pace the frames (frame per pulse, hand-fed clock)
    CrystalClock crystal;
    uint64_t firstTick = 0;
    uint64_t firstConversion = 0;
    uint32_t channels = 1;
    uint64_t startUs = 0;                    ///< StartLDeviceEx of the stream
    std::shared_ptr<const ClockFeed> feed;   ///< the wire that paces a follower, else null

    /// First frame whose last conversion belongs to the run (0 unless the stream was resumed).
    uint64_t FirstFrame() const { return firstConversion / channels; }
    /// When frame `frame` is taken (ns); false for a frame of an earlier run or an untimed run.
    bool FrameTakenNs(uint64_t frame, long double& tNs) const
    {
        if (!timed || frame >= std::numeric_limits<uint64_t>::max() / channels) return false;
        const uint64_t last = (frame + 1) * channels - 1;
        if (last < firstConversion) return false;
        const uint64_t phase = firstTick + (last - firstConversion);
        if (feed && phase >= feed->PhaseCap()) return false;
        tNs = crystal.TimeOfPhaseNs(static_cast<long double>(phase + 1));
        return true;
    }
    /// When the run's first conversion is sampled (ns).
    long double FirstSampleNs() const { return crystal.TimeOfPhaseNs(static_cast<long double>(firstTick)); }
};

}  // namespace lcompsim
