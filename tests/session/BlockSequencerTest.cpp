// A module's delivered blocks as headers: numbered in order, one header per run of consecutive
// frames, flags and losses where the module lost frames, host times and the rate when known.
#include <gtest/gtest.h>

#include "BlockSequencer.h"

using namespace vexa;

namespace {

// Tests TBlockSequencer, which turns each delivered TBlockInfo into one or more TBlockSegment
// headers built on a template header. The first test feeds each case's blocks, in order, to a
// fresh sequencer. It checks every header's frame offset into the block, sequence number, first
// frame, frame count, lost samples and flags, and that the template fields come through unchanged.
// The second test reuses one sequencer across three blocks to check that host times and the rate
// reach the header, and set their flags, only when the block marks them valid.
TBlockHeader Template()
{
    TBlockHeader t;
    t.Serial = "1D356895";
    t.Channels = 4;
    t.TableHash = 77;
    t.SyncMode = TSyncMode::Clock;
    return t;
}

TBlockInfo Block(uint64_t first, uint64_t frames, uint64_t lostSamples = 0, std::vector<TBlockGap> gaps = {})
{
    TBlockInfo info;
    info.FirstFrame = first;
    info.Frames = frames;
    info.LostSamplesBefore = lostSamples;
    info.Gaps = std::move(gaps);
    return info;
}

/// What one header should say.
struct TExpected {
    uint64_t Offset, Sequence, FirstFrame, Frames, Lost;
    uint32_t Flags;
};

constexpr uint32_t Gap = BlockFlags::GapBefore;
constexpr uint32_t Over = BlockFlags::Overrun;

TEST(BlockSequencer, HeadersOfDeliveredBlocks)
{
    struct TCase {
        const char* Name;
        std::vector<TBlockInfo> Blocks;
        std::vector<TExpected> Headers;
    };
    // Each expected header reads {offset into the block, sequence, first frame, frames, lost
    // samples, flags}. Lost counts samples of 4 channels, so 3 lost frames give 12. In "two losses
    // inside", the gaps {7,1},{2,3} are applied in frame order: 2 frames, then 3 lost so frame 5
    // starts at offset 2 for 5 frames, then 1 lost so frame 11 starts at offset 7. A gap at a
    // block's start makes no empty header. A gap past a block's end goes on the next block's
    // header. An empty block yields no header.
    const TCase cases[] = {
        {"consecutive", {Block(0, 10), Block(10, 5)}, {{0, 0, 0, 10, 0, 0}, {0, 1, 10, 5, 0, 0}}},
        {"loss between", {Block(0, 10), Block(13, 5, 12)}, {{0, 0, 0, 10, 0, 0}, {0, 1, 13, 5, 12, Gap | Over}}},
        {"loss before the first", {Block(7, 3, 28)}, {{0, 0, 7, 3, 28, Gap | Over}}},
        {"words lost, no frame", {Block(0, 10), Block(10, 5, 3)}, {{0, 0, 0, 10, 0, 0}, {0, 1, 10, 5, 3, Over}}},
        {"loss inside", {Block(0, 10, 0, {{4, 2}})}, {{0, 0, 0, 4, 0, 0}, {4, 1, 6, 6, 8, Gap | Over}}},
        {"two losses inside, out of order",
         {Block(0, 10, 0, {{7, 1}, {2, 3}})},
         {{0, 0, 0, 2, 0, 0}, {2, 1, 5, 5, 12, Gap | Over}, {7, 2, 11, 3, 4, Gap | Over}}},
        {"two losses at one frame", {Block(0, 6, 0, {{3, 1}, {3, 2}})}, {{0, 0, 0, 3, 0, 0}, {3, 1, 6, 3, 12, Gap | Over}}},
        {"loss at the block's start", {Block(0, 4), Block(4, 4, 0, {{0, 2}})}, {{0, 0, 0, 4, 0, 0}, {0, 1, 6, 4, 8, Gap | Over}}},
        {"loss after the block's end", {Block(0, 4, 0, {{4, 2}}), Block(6, 3)}, {{0, 0, 0, 4, 0, 0}, {0, 1, 6, 3, 8, Gap | Over}}},
        {"empty block", {Block(0, 4), Block(4, 0), Block(4, 1)}, {{0, 0, 0, 4, 0, 0}, {0, 1, 4, 1, 0, 0}}},
    };
    for (const TCase& c : cases) {
        TBlockSequencer sequencer(Template());
        std::vector<TBlockSegment> got;
        for (const TBlockInfo& b : c.Blocks)
            for (TBlockSegment& s : sequencer.Next(b)) got.push_back(s);
        ASSERT_EQ(got.size(), c.Headers.size()) << c.Name;
        for (size_t i = 0; i < got.size(); ++i) {
            const TBlockHeader& h = got[i].Header;
            const TExpected& e = c.Headers[i];
            SCOPED_TRACE(std::string(c.Name) + ", header " + std::to_string(i));
            EXPECT_EQ(got[i].FrameOffset, e.Offset);
            EXPECT_EQ(h.Sequence, e.Sequence);
            EXPECT_EQ(h.FirstFrame, e.FirstFrame);
            EXPECT_EQ(h.Frames, e.Frames);
            EXPECT_EQ(h.LostSamplesBefore, e.Lost);
            EXPECT_EQ(h.Flags, e.Flags);
            EXPECT_EQ(h.Serial, "1D356895");
            EXPECT_EQ(h.TableHash, 77u);
            EXPECT_EQ(h.SyncMode, TSyncMode::Clock);
        }
        // Sequence numbers count headers, not blocks: a split block takes several numbers and an
        // empty block takes none.
        EXPECT_EQ(sequencer.NextSequence(), c.Headers.size()) << c.Name;
    }
}

TEST(BlockSequencer, HostTimeAndRateOnlyWhenKnown)
{
    TBlockSequencer sequencer(Template());
    TBlockInfo replay = Block(0, 5);
    // This block sets neither HostTimeValid nor Rate.Valid, so both the flags and the time and
    // rate fields stay zero.
    const TBlockHeader r = sequencer.Next(replay).front().Header;
    EXPECT_EQ(r.Flags, 0u);
    EXPECT_EQ(r.HostMonotonicNs, 0);
    EXPECT_EQ(r.RateHz, 0.0);

    TBlockInfo live = Block(5, 5);
    live.HostTimeValid = true;
    live.HostMonotonicRawNs = 11;
    live.HostRealtimeNs = 22;
    live.Rate = TRateEstimate{true, 12500.5, 12500.0, 40.0, 1.5, 33, 44.0, 55};
    const TBlockHeader l = sequencer.Next(live).front().Header;
    // With both valid, both flags are set and no gap flag is added, since frame 5 follows the
    // first block directly.
    EXPECT_EQ(l.Flags, BlockFlags::HostTimeValid | BlockFlags::RateValid);
    EXPECT_EQ(l.HostMonotonicNs, 11);
    EXPECT_EQ(l.HostRealtimeNs, 22);
    EXPECT_EQ(l.RateHz, 12500.5);
    EXPECT_EQ(l.Ppm, 40.0);
    EXPECT_EQ(l.PpmUncertainty, 1.5);
    EXPECT_EQ(l.T0MonotonicNs, 33);
    EXPECT_EQ(l.T0UncertaintyNs, 44.0);
    EXPECT_EQ(l.T0RealtimeNs, 55);

    // Frame 10 keeps the third block consecutive, so the only change is the rate: its flag drops
    // and RateHz reads zero again.
    live.Rate.Valid = false;
    live.FirstFrame = 10;
    const TBlockHeader n = sequencer.Next(live).front().Header;
    EXPECT_EQ(n.Flags, BlockFlags::HostTimeValid);
    EXPECT_EQ(n.RateHz, 0.0);
}

}  // namespace
