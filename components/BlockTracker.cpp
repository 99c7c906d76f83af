/*
 * Turns a measurement's frame positions into block descriptions. Start resets everything; each
 * scan step then calls Arrival with the host time, and Taken or Lost as frames advance; Deliver
 * closes the current block and opens the next. FNextFrame only moves forward and counts lost
 * frames too.
 */
#include "BlockTracker.h"

#include <cmath>

namespace vexa {

void TBlockTracker::Start(double NominalFrameRateHz)
{
    // A zero, negative or non-finite rate turns estimation off, and Deliver then leaves Rate at
    // its default.
    FMeasureRate = NominalFrameRateHz > 0.0 && std::isfinite(NominalFrameRateHz);
    FNominalFrameRateHz = FMeasureRate ? NominalFrameRateHz : 0.0;
    FEstimator.Reset(FNominalFrameRateHz);
    FStepTime = {};
    FHasStepTime = false;
    FNextFrame = 0;
    FBlockOpen = false;
    FBlockFirst = 0;
    FBlockFrames = 0;
    FLostBefore = 0;
    FGaps.clear();
}

void TBlockTracker::Arrival(uint64_t VisibleFrames, const THostTime& Now)
{
    FStepTime = Now;
    FHasStepTime = true;
    if (FMeasureRate) FEstimator.Add(VisibleFrames, Now.MonotonicRawNs);
}

void TBlockTracker::Taken(uint64_t FramesEnd)
{
    if (!FBlockOpen) {
        FBlockOpen = true;
        FBlockFirst = FNextFrame;
    }
    if (FramesEnd <= FNextFrame) return;
    FBlockFrames += FramesEnd - FNextFrame;
    FNextFrame = FramesEnd;
}

void TBlockTracker::Lost(uint64_t FramesEnd, uint64_t Samples)
{
    // A loss before the block's first taken frame counts as samples lost before the block. Inside
    // the block it becomes a gap at the frames taken so far, and a second loss at the same spot
    // joins that gap. Example: 10 frames taken, FNextFrame 12, lost up to 15 gives the gap {10,
    // 3}.
    const uint64_t frames = FramesEnd > FNextFrame ? FramesEnd - FNextFrame : 0;
    FNextFrame += frames;
    if (!FBlockOpen) {
        FLostBefore += Samples;
        return;
    }
    if (frames == 0) return;
    if (!FGaps.empty() && FGaps.back().Frame == FBlockFrames)
        FGaps.back().LostFrames += frames;
    else
        FGaps.push_back({FBlockFrames, frames});
}

void TBlockTracker::Deliver(TBlockInfo& Info)
{
    Info.FirstFrame = FBlockOpen ? FBlockFirst : FNextFrame;
    Info.Frames = FBlockFrames;
    Info.LostSamplesBefore = FLostBefore;
    // The info's gap list becomes the next block's, emptied: no allocation while nothing is lost.
    Info.Gaps.swap(FGaps);
    FGaps.clear();
    Info.HostTimeValid = FHasStepTime;
    Info.HostMonotonicRawNs = FStepTime.MonotonicRawNs;
    Info.HostRealtimeNs = FStepTime.RealtimeNs;
    if (FMeasureRate) {
        Info.Rate = FEstimator.Estimate();
        // Frame 0's wall-clock time shifts the monotonic estimate by this step's
        // realtime-minus-monotonic offset.
        if (Info.Rate.Valid)
            Info.Rate.T0RealtimeNs = Info.Rate.T0MonotonicNs + (FStepTime.RealtimeNs - FStepTime.MonotonicRawNs);
    } else {
        Info.Rate = TRateEstimate{};
    }
    FBlockOpen = false;
    FBlockFrames = 0;
    FLostBefore = 0;
}

void TBlockTracker::DescribeReplay(TBlockInfo& Info, uint64_t Frames)
{
    Info = TBlockInfo{};
    Info.Frames = Frames;
}

}  // namespace vexa
