// The true timeline of an ADC run, as the simulator took it: what tests check estimates against.
#pragma once

#include <cstdint>
#include <limits>

#include "CrystalClock.h"

namespace lcompsim {

/// Conversions of one run follow its crystal from `firstTick` on: conversion j (counted from
/// the stream's initialisation, j >= firstConversion) is sampled at phase
/// firstTick + j - firstConversion and complete one period later. A frame is `channels`
/// conversions; it is taken when its last one is complete.
struct AdcTimeline {
    bool timed = true;  ///< false when pulses, not the clock, pace the frames (frame per pulse, external clock)
    CrystalClock crystal;
    uint64_t firstTick = 0;
    uint64_t firstConversion = 0;
    uint32_t channels = 1;

    /// First frame whose last conversion belongs to the run (0 unless the stream was resumed).
    uint64_t FirstFrame() const { return firstConversion / channels; }
    /// When frame `frame` is taken (ns); false for a frame of an earlier run or an untimed run.
    bool FrameTakenNs(uint64_t frame, long double& tNs) const
    {
        if (!timed || frame >= std::numeric_limits<uint64_t>::max() / channels) return false;
        const uint64_t last = (frame + 1) * channels - 1;
        if (last < firstConversion) return false;
        tNs = crystal.TimeOfPhaseNs(static_cast<long double>(firstTick + (last - firstConversion) + 1));
        return true;
    }
    /// When the run's first conversion is sampled (ns).
    long double FirstSampleNs() const { return crystal.TimeOfPhaseNs(static_cast<long double>(firstTick)); }
};

}  // namespace lcompsim
