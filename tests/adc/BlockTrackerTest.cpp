// The bookkeeping behind the block info, driven by hand: frames taken and lost, where each block
// starts, the gaps inside a block, the host time of the step and the rate's validity.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BlockTracker.h"

using namespace vexa;

namespace {

// One event of a scan as the ADC reports it, in frames since the start.
struct TEvent {
    enum TKind { Take, Lose, Deliver } Kind;
    uint64_t FramesEnd = 0;
    uint64_t Samples = 0;  ///< of a loss
};

struct TExpected {
    uint64_t FirstFrame;
    uint64_t Frames;
    uint64_t LostSamplesBefore;
    std::vector<TBlockGap> Gaps;
};

}  // namespace

// Blocks follow one another without a gap, a loss between blocks moves the next block's first
// frame on by exactly the lost frames, and a loss inside a block is a gap at its place.
TEST(BlockTracker, FirstFramesContinueAndJumpByExactlyTheLostFrames)
{
    struct TCase {
        const char* Name;
        std::vector<TEvent> Events;
        std::vector<TExpected> Blocks;
    };
    const TCase cases[] = {
        {"blocks of 10 frames in steps of 4",
         {{TEvent::Take, 4}, {TEvent::Take, 8}, {TEvent::Take, 10}, {TEvent::Deliver},
          {TEvent::Take, 14}, {TEvent::Take, 20}, {TEvent::Deliver}},
         {{0, 10, 0, {}}, {10, 10, 0, {}}}},
        {"frames lost before a block (3 channels)",
         {{TEvent::Take, 10}, {TEvent::Deliver}, {TEvent::Lose, 17, 21}, {TEvent::Take, 27}, {TEvent::Deliver}},
         {{0, 10, 0, {}}, {17, 10, 21, {}}}},
        {"a loss inside a block and one before the next",
         {{TEvent::Take, 5}, {TEvent::Lose, 9, 4}, {TEvent::Take, 12}, {TEvent::Lose, 13, 1}, {TEvent::Lose, 14, 1},
          {TEvent::Take, 15}, {TEvent::Deliver}, {TEvent::Lose, 20, 5}, {TEvent::Take, 21}, {TEvent::Deliver}},
         {{0, 9, 0, {{5, 4}, {8, 2}}}, {20, 1, 5, {}}}},
        {"a block with nothing new starts where the last ended (a split L-791 frame)",
         {{TEvent::Take, 3}, {TEvent::Deliver}, {TEvent::Take, 3}, {TEvent::Take, 5}, {TEvent::Deliver}},
         {{0, 3, 0, {}}, {3, 2, 0, {}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBlockTracker tracker;
        tracker.Start(1000.0);
        std::vector<TBlockInfo> got;
        for (const TEvent& e : c.Events) {
            if (e.Kind == TEvent::Take) tracker.Taken(e.FramesEnd);
            if (e.Kind == TEvent::Lose) tracker.Lost(e.FramesEnd, e.Samples);
            if (e.Kind == TEvent::Deliver) tracker.Deliver(got.emplace_back());
        }
        ASSERT_EQ(got.size(), c.Blocks.size());
        for (size_t b = 0; b < got.size(); ++b) {
            SCOPED_TRACE("block " + std::to_string(b));
            EXPECT_EQ(got[b].FirstFrame, c.Blocks[b].FirstFrame);
            EXPECT_EQ(got[b].Frames, c.Blocks[b].Frames);
            EXPECT_EQ(got[b].LostSamplesBefore, c.Blocks[b].LostSamplesBefore);
            EXPECT_EQ(got[b].Gaps, c.Blocks[b].Gaps);
            if (b + 1 < got.size() && got[b + 1].LostSamplesBefore == 0) {
                EXPECT_EQ(got[b].EndFrame(), got[b + 1].FirstFrame);
            }
        }
    }
}

TEST(BlockTracker, FrameIndexCountsTheGapsBeforeAFrame)
{
    TBlockInfo info;
    info.FirstFrame = 100;
    info.Frames = 9;
    info.Gaps = {{5, 4}, {8, 2}};
    const uint64_t expected[] = {100, 101, 102, 103, 104, 109, 110, 111, 114};
    for (uint64_t i = 0; i < info.Frames; ++i) EXPECT_EQ(info.FrameIndex(i), expected[i]) << i;
    EXPECT_EQ(info.EndFrame(), 115u);
}

// The block carries the host time of the step that read it, the rate only on the module's own
// clock, and a replay neither.
TEST(BlockTracker, HostTimeAndRateAsTheStreamAllows)
{
    TBlockTracker tracker;
    tracker.Start(1000.0);
    TBlockInfo info;
    // Four 10 ms windows of 1 kHz frames, 10 us late, each polled every millisecond.
    for (uint64_t f = 1; f <= 41; ++f) {
        tracker.Arrival(f, THostTime{5'000'000'000 + static_cast<int64_t>(f) * 1'000'000 + 10'000,
                                     1'700'000'000'000'000'000 + static_cast<int64_t>(f) * 1'000'000});
        tracker.Taken(f);
    }
    tracker.Deliver(info);
    EXPECT_TRUE(info.HostTimeValid);
    EXPECT_EQ(info.HostMonotonicRawNs, 5'041'010'000);
    EXPECT_EQ(info.HostRealtimeNs, 1'700'000'000'041'000'000);
    ASSERT_TRUE(info.Rate.Valid);
    EXPECT_NEAR(info.Rate.Ppm, 0.0, 1e-6);
    EXPECT_EQ(info.Rate.T0MonotonicNs, 5'000'010'000);
    EXPECT_EQ(info.Rate.T0RealtimeNs, 1'700'000'000'000'000'000)
        << "frame 0 on the wall clock, through the offset between the clocks at the step";

    tracker.Start(0.0);  // an external clock: frames, host times, but no rate of the module's
    for (uint64_t f = 1; f <= 41; ++f) {
        tracker.Arrival(f, THostTime{static_cast<int64_t>(f) * 1'000'000, 0});
        tracker.Taken(f);
    }
    tracker.Deliver(info);
    EXPECT_EQ(info.FirstFrame, 0u) << "a new measurement counts from 0 again";
    EXPECT_EQ(info.Frames, 41u);
    EXPECT_TRUE(info.HostTimeValid);
    EXPECT_FALSE(info.Rate.Valid);
    EXPECT_EQ(info.Rate.NominalRateHz, 0.0);

    TBlockTracker::DescribeReplay(info, 77);
    EXPECT_EQ(info.FirstFrame, 0u);
    EXPECT_EQ(info.Frames, 77u);
    EXPECT_FALSE(info.HostTimeValid);
    EXPECT_EQ(info.HostMonotonicRawNs, 0);
    EXPECT_FALSE(info.Rate.Valid);
}
