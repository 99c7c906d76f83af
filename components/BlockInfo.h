// What a delivered block is: where its frames lie in the measurement, when the host read them,
// and the module's measured timeline that dates every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "RateEstimator.h"

namespace vexa {

/// Frames lost inside a block: an overrun while a long block (or a timed delivery) was filling.
struct TBlockGap {
    uint64_t Frame = 0;       ///< frames of the block delivered before the gap
    uint64_t LostFrames = 0;  ///< frames missing there
    friend bool operator==(const TBlockGap&, const TBlockGap&) = default;
};

/// The block OnReadData delivered. Frame indexes count from the measurement's start (the start
/// of the stream, or its trigger) and count lost frames too, so a loss shows as a jump. (The
/// L-791's ring positions cannot show a writer that lapped the reader: what it overwrote is
/// neither seen nor counted there.)
struct TBlockInfo {
    /// Index of the block's first frame.
    uint64_t FirstFrame = 0;
    /// Frames taken since the previous delivery: what the lists hold once the handler hands them
    /// back each time (StopScanADCData false; by time in Cycle mode the lists otherwise keep the
    /// earlier frames too). On the L-791 a frame whose words a block end splits counts in the
    /// next block, and averaged entries hold one value per 2^n frames.
    uint64_t Frames = 0;
    /// Samples lost after the previous block and before this one: FirstFrame jumps by as many
    /// frames. Words of the L-791 ring that name no list are counted in LostSampleCount only.
    uint64_t LostSamplesBefore = 0;
    /// Losses between the block's frames, in order; usually none.
    std::vector<TBlockGap> Gaps;
    /// False for a replay: no host read these frames.
    bool HostTimeValid = false;
    /// CLOCK_MONOTONIC_RAW, ns, when the scan took the block's last sample (the supervision step
    /// that read it; the blocks of one step share it).
    int64_t HostMonotonicRawNs = 0;
    /// CLOCK_REALTIME, ns, at the same moment.
    int64_t HostRealtimeNs = 0;
    /// The module's rate and frame 0 as measured up to this block.
    TRateEstimate Rate;

    /// Frame index of the block's Offset-th delivered frame, gaps counted.
    uint64_t FrameIndex(uint64_t Offset) const
    {
        uint64_t index = FirstFrame + Offset;
        for (const TBlockGap& gap : Gaps)
            if (gap.Frame <= Offset) index += gap.LostFrames;
        return index;
    }
    /// Index of the frame after the block's last: the next block starts here unless frames were
    /// lost in between.
    uint64_t EndFrame() const
    {
        uint64_t end = FirstFrame + Frames;
        for (const TBlockGap& gap : Gaps) end += gap.LostFrames;
        return end;
    }
};

}  // namespace vexa
