/*
 * Turns one delivered block into one or more headers, each covering consecutive frames, numbered
 * on from the previous block. Losses inside the block become cuts; a loss at frame 0 is added to
 * the first header, and a loss at or after the last frame is kept in FCarriedLostFrames for the
 * next call's first header. FNextSequence and FEndFrame persist across calls, so numbering and the
 * GapBefore test continue from block to block.
 */
#include "BlockSequencer.h"

#include <algorithm>
#include <limits>

namespace vexa {

std::vector<TBlockSegment> TBlockSequencer::Next(const TBlockInfo& Info)
{
    std::vector<TBlockSegment> segments;
    // A block without frames uses no sequence number, its gaps are dropped, and any carried loss
    // waits for the next block.
    if (Info.Frames == 0) return segments;

    // Where the runs of consecutive frames start: the block's start and every loss inside it.
    struct TCut {
        uint64_t Offset;
        uint64_t LostFrames;
    };
    std::vector<TCut> cuts;
    uint64_t lostAtStart = 0;
    uint64_t lostAfterEnd = 0;
    for (const TBlockGap& gap : Info.Gaps) {
        if (gap.LostFrames == 0) continue;
        if (gap.Frame == 0)
            lostAtStart += gap.LostFrames;
        else if (gap.Frame >= Info.Frames)
            lostAfterEnd += gap.LostFrames;  // after the last frame: named by the next block
        else
            cuts.push_back({gap.Frame, gap.LostFrames});
    }
    // After sorting, equal offsets are merged: losses of 3 and 2 frames at frame 10 become one cut
    // at 10 that loses 5 frames.
    std::sort(cuts.begin(), cuts.end(), [](const TCut& a, const TCut& b) { return a.Offset < b.Offset; });
    // Two losses at the same frame are one cut.
    size_t kept = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (kept != 0 && cuts[kept - 1].Offset == cuts[i].Offset)
            cuts[kept - 1].LostFrames += cuts[i].LostFrames;
        else
            cuts[kept++] = cuts[i];
    }
    cuts.resize(kept);

    TBlockHeader h = FTemplate;
    h.Flags = 0;
    if (Info.HostTimeValid) {
        h.Flags |= BlockFlags::HostTimeValid;
        h.HostMonotonicNs = Info.HostMonotonicRawNs;
        h.HostRealtimeNs = Info.HostRealtimeNs;
    } else {
        h.HostMonotonicNs = h.HostRealtimeNs = 0;
    }
    const TRateEstimate& rate = Info.Rate;
    if (rate.Valid) {
        h.Flags |= BlockFlags::RateValid;
        h.RateHz = rate.RateHz;
        h.Ppm = rate.Ppm;
        h.PpmUncertainty = rate.PpmUncertainty;
        h.T0MonotonicNs = rate.T0MonotonicNs;
        h.T0RealtimeNs = rate.T0RealtimeNs;
        h.T0UncertaintyNs = rate.T0UncertaintyNs;
    } else {
        h.RateHz = h.Ppm = h.PpmUncertainty = h.T0UncertaintyNs = 0.0;
        h.T0MonotonicNs = h.T0RealtimeNs = 0;
    }
    const uint32_t baseFlags = h.Flags;

    const uint64_t channels = FTemplate.Channels;
    uint64_t offset = 0;
    uint64_t frame = Info.FirstFrame + lostAtStart;
    // For example, with 2 frames lost at the start, 1 frame carried over and 4 channels, the first
    // header names 12 lost samples (plus LostSamplesBefore) and starts 2 frames after FirstFrame.
    uint64_t lostSamples = Info.LostSamplesBefore + (lostAtStart + FCarriedLostFrames) * channels;
    FCarriedLostFrames = lostAfterEnd;
    size_t nextCut = 0;
    while (offset < Info.Frames) {
        const uint64_t runEnd = nextCut < cuts.size() ? cuts[nextCut].Offset : Info.Frames;
        // A run longer than a uint32 can count is cut at that limit. Such a split keeps frame
        // continuous, so the next piece gets no GapBefore.
        const uint64_t frames =
            std::min<uint64_t>(runEnd - offset, std::numeric_limits<uint32_t>::max());
        TBlockSegment& s = segments.emplace_back();
        s.FrameOffset = offset;
        s.Header = h;
        s.Header.Sequence = FNextSequence++;
        s.Header.FirstFrame = frame;
        s.Header.Frames = static_cast<uint32_t>(frames);
        s.Header.LostSamplesBefore = lostSamples;
        s.Header.Flags = baseFlags;
        if (frame != FEndFrame) s.Header.Flags |= BlockFlags::GapBefore;
        if (lostSamples != 0) s.Header.Flags |= BlockFlags::Overrun;
        offset += frames;
        frame += frames;
        FEndFrame = frame;
        lostSamples = 0;
        // offset equals runEnd only when the run reached a real cut rather than the 32-bit limit.
        // The jump then gives the next header GapBefore and, because its lost samples are
        // non-zero, Overrun.
        if (offset == runEnd && nextCut < cuts.size()) {
            frame += cuts[nextCut].LostFrames;
            lostSamples = cuts[nextCut].LostFrames * channels;
            ++nextCut;
        }
    }
    return segments;
}

}  // namespace vexa
