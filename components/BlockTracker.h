// The bookkeeping behind the block info: frames taken and lost since the measurement's start,
// the host time of the scan step, and the rate estimator fed by the steps.
#pragma once

#include <cstdint>
#include <vector>

#include "BlockInfo.h"
#include "HostClock.h"
#include "RateEstimator.h"

namespace vexa {

/// Follows one measurement in frames for an ADC sub-object and describes each delivered block.
/// Positions are given as frame counts since the start (the caller converts its ring units).
class TBlockTracker {
public:
    /// A measurement starts at frame 0; a nominal frame rate of 0 leaves the rate unmeasured (a
    /// stream on an external clock, or one frame per pulse).
    void Start(double NominalFrameRateHz);
    /// A scan step found the first VisibleFrames frames published when the host clocks read Now.
    void Arrival(uint64_t VisibleFrames, const THostTime& Now);
    /// The frames before FramesEnd went into the lists (none new still opens the block there).
    void Taken(uint64_t FramesEnd);
    /// The frames before FramesEnd, Samples samples, were lost.
    void Lost(uint64_t FramesEnd, uint64_t Samples);
    /// Describes the block delivered now and begins the next one.
    void Deliver(TBlockInfo& Info);
    /// Describes a replayed file of Frames frames: no host time, no rate.
    static void DescribeReplay(TBlockInfo& Info, uint64_t Frames);

private:
    TRateEstimator FEstimator;
    bool FMeasureRate = false;
    double FNominalFrameRateHz = 0.0;
    THostTime FStepTime;
    bool FHasStepTime = false;
    uint64_t FNextFrame = 0;
    bool FBlockOpen = false;
    uint64_t FBlockFirst = 0;
    uint64_t FBlockFrames = 0;
    uint64_t FLostBefore = 0;
    std::vector<TBlockGap> FGaps;
};

}  // namespace vexa
