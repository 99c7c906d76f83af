// The merger of several modules' blocks on the leader's frame index: every leader row once and in
// order, a module's loss as NaN and an absent mark in exactly its rows (never a neighbour moved
// in), followers resampled where both neighbours are present, and bad input refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "InstrumentTimeline.h"

using namespace vexa;

namespace {

/// Value of a module's frame and channel: tells module, frame and channel apart, so that a value
/// moved into another row or column shows.
double Pattern(size_t Module, uint64_t Frame, uint32_t Channel)
{
    return static_cast<double>(Module) * 1e7 + static_cast<double>(Frame) * 10.0 + Channel;
}

TTimelineModule Module(std::string Serial, uint32_t Channels, double FrameRateHz = 1000.0)
{
    TTimelineModule m;
    m.Serial = std::move(Serial);
    m.Channels = Channels;
    m.NominalFrameRateHz = FrameRateHz;
    m.ConversionPeriodNs = 1e9 / (FrameRateHz * Channels);
    return m;
}

/// One delivered block: its first frame index, frames delivered, losses before and inside.
struct TBlockPlan {
    TBlockPlan(size_t M, uint64_t F, uint64_t N, uint64_t Lost = 0, std::vector<TBlockGap> G = {})
        : Module(M), First(F), Frames(N), LostSamplesBefore(Lost), Gaps(std::move(G))
    {
    }
    size_t Module = 0;
    uint64_t First = 0;
    uint64_t Frames = 0;
    uint64_t LostSamplesBefore = 0;
    std::vector<TBlockGap> Gaps;
};

TBlockInfo InfoOf(const TBlockPlan& b)
{
    TBlockInfo info;
    info.FirstFrame = b.First;
    info.Frames = b.Frames;
    info.LostSamplesBefore = b.LostSamplesBefore;
    info.Gaps = b.Gaps;
    return info;
}

/// The block's values in the pattern, at the frame indexes the block info gives.
std::vector<double> ValuesOf(const TBlockPlan& b, uint32_t Channels)
{
    const TBlockInfo info = InfoOf(b);
    std::vector<double> v;
    for (uint64_t i = 0; i < b.Frames; ++i)
        for (uint32_t c = 0; c < Channels; ++c) v.push_back(Pattern(b.Module, info.FrameIndex(i), c));
    return v;
}

/// Half-open ranges of frames.
using TRanges = std::vector<std::pair<uint64_t, uint64_t>>;

bool InRanges(const TRanges& r, uint64_t Frame)
{
    for (const auto& [lo, hi] : r)
        if (Frame >= lo && Frame < hi) return true;
    return false;
}

/// Everything the merger gave, row by row.
struct TMerged {
    uint64_t Rows = 0;
    std::vector<double> Values;
    std::vector<uint8_t> Present;
};

void Append(TMerged& all, const TMergedBlock& b, size_t Modules)
{
    EXPECT_EQ(b.FirstFrame, all.Rows) << "rows once and in order";
    ASSERT_EQ(b.Values.size(), b.Frames * b.Channels);
    ASSERT_EQ(b.Present.size(), b.Frames * Modules);
    ASSERT_EQ(b.Alignment.size(), Modules);
    all.Rows += b.Frames;
    all.Values.insert(all.Values.end(), b.Values.begin(), b.Values.end());
    all.Present.insert(all.Present.end(), b.Present.begin(), b.Present.end());
}

/// A clock-mode case: three modules' blocks in arrival order, the rows each module lacks, and
/// the rows the whole run has.
struct TClockCase {
    std::string Name;
    std::vector<TBlockPlan> Blocks;
    std::vector<TRanges> Missing;  // per module
    uint64_t Rows = 0;
};

void PrintTo(const TClockCase& c, std::ostream* os) { *os << c.Name; }

const std::vector<uint32_t> kChannels{2, 3, 1};

std::vector<TClockCase> ClockCases()
{
    std::vector<TClockCase> cases;
    cases.push_back({"Identity",
                     {{0, 0, 100}, {1, 0, 100}, {2, 0, 100}, {0, 100, 100}, {1, 100, 100}, {2, 100, 100}},
                     {TRanges{}, TRanges{}, TRanges{}},
                     200});
    // Module 1 loses 30 frames (90 samples) between its blocks.
    cases.push_back({"LossBetweenBlocks",
                     {{0, 0, 200}, {1, 0, 100}, {2, 0, 200}, {1, 130, 70, 90}},
                     {TRanges{}, TRanges{{100, 130}}, TRanges{}},
                     200});
    // Module 2 loses 10 frames after its 50th and 5 after its 120th delivered frame, and the
    // leader 3 frames at the very end of its first block.
    cases.push_back({"GapsInsideBlocks",
                     {{2, 0, 185, 0, {{50, 10}, {120, 5}}}, {0, 0, 97, 0, {{97, 3}}}, {1, 0, 200}, {0, 100, 100}},
                     {TRanges{{97, 100}}, TRanges{}, TRanges{{50, 60}, {130, 135}}},
                     200});
    // Blocks of 7, 64 and 33 frames, arriving in an order that keeps every module ahead in turn.
    {
        TClockCase c{"UnevenBlocksAndOrder", {}, {TRanges{}, TRanges{}, TRanges{}}, 462};
        const uint64_t sizes[3] = {7, 64, 33};
        uint64_t next[3] = {0, 0, 0};
        const size_t order[] = {1, 1, 2, 0, 0, 0, 2, 1, 0, 2, 2, 2};
        for (int round = 0; round < 20; ++round)
            for (size_t m : order) {
                const uint64_t n = std::min<uint64_t>(sizes[m], 462 - next[m]);
                if (n == 0) continue;
                c.Blocks.push_back({m, next[m], n});
                next[m] += n;
            }
        for (uint64_t n : next) EXPECT_EQ(n, 462u);
        cases.push_back(c);
    }
    // A block given twice, and one overlapping what came: frames already covered are not taken
    // again.
    cases.push_back({"RepeatedFramesIgnored",
                     {{0, 0, 150}, {1, 0, 100}, {1, 0, 100}, {2, 0, 150}, {1, 50, 100}},
                     {TRanges{}, TRanges{}, TRanges{}},
                     150});
    // The leader loses rows; the followers' rows there stay, marked present.
    cases.push_back({"LeaderLoss",
                     {{1, 0, 300}, {2, 0, 300}, {0, 0, 50}, {0, 80, 220, 60}},
                     {TRanges{{50, 80}}, TRanges{}, TRanges{}},
                     300});
    return cases;
}

class ClockMerge : public testing::TestWithParam<TClockCase> {};

TEST_P(ClockMerge, EveryRowOnceWithLossesMarkedInPlace)
{
    const TClockCase& c = GetParam();
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", kChannels[0]), Module("B", kChannels[1]), Module("C", kChannels[2])});
    ASSERT_EQ(merger.Channels(), 6u);
    TMerged all;
    uint64_t covered[3] = {0, 0, 0};
    for (const TBlockPlan& b : c.Blocks) {
        merger.Add(b.Module, InfoOf(b), ValuesOf(b, kChannels[b.Module]));
        covered[b.Module] = std::max(covered[b.Module], InfoOf(b).EndFrame());
        if (auto block = merger.Take()) Append(all, *block, 3);
        // Nothing is merged that some module has not covered yet.
        EXPECT_LE(all.Rows, std::min({covered[0], covered[1], covered[2]}));
    }
    // Every module has covered everything: Take already gave it all.
    EXPECT_EQ(all.Rows, c.Rows);
    EXPECT_FALSE(merger.Finish().has_value());

    for (uint64_t row = 0; row < all.Rows; ++row) {
        size_t column = 0;
        for (size_t m = 0; m < 3; ++m) {
            const bool missing = InRanges(c.Missing[m], row);
            EXPECT_EQ(all.Present[row * 3 + m], missing ? 0 : 1) << "row " << row << " module " << m;
            for (uint32_t ch = 0; ch < kChannels[m]; ++ch) {
                const double v = all.Values[row * 6 + column + ch];
                if (missing)
                    EXPECT_TRUE(std::isnan(v)) << "row " << row << " module " << m << " holds " << v;
                else
                    EXPECT_EQ(v, Pattern(m, row, ch)) << "row " << row << " module " << m << " channel " << ch;
            }
            column += kChannels[m];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockMerge, testing::ValuesIn(ClockCases()),
                         [](const testing::TestParamInfo<TClockCase>& info) { return info.param.Name; });

TEST(TimelineMerger, ClockAlignmentIsExactAndOffsetsPerChannelReported)
{
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", 4, 12500.0), Module("B", 2, 12500.0)});
    for (size_t m = 0; m < 2; ++m) {
        const TModuleAlignment a = merger.Alignment(m);
        EXPECT_TRUE(a.Valid);
        EXPECT_EQ(a.OffsetFrames, 0.0);
        EXPECT_EQ(a.RateRatio, 1.0);
        EXPECT_EQ(a.UncertaintyNs, 0.0);
    }
    // 50 kS/s on A (20 us a conversion), 25 kS/s on B (40 us).
    EXPECT_EQ(merger.ChannelOffsetsNs(), (std::vector<double>{0.0, 20e3, 40e3, 60e3, 0.0, 40e3}));
}

TEST(TimelineMerger, FinishGivesTheLeaderRowsTheFollowersDidNotCover)
{
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", 1), Module("B", 2)});
    EXPECT_FALSE(merger.Finish().has_value()) << "nothing delivered";
    const TBlockPlan leader{0, 0, 300}, follower{1, 0, 250};
    merger.Add(0, InfoOf(leader), ValuesOf(leader, 1));
    merger.Add(1, InfoOf(follower), ValuesOf(follower, 2));
    TMerged all;
    auto taken = merger.Take();
    ASSERT_TRUE(taken.has_value());
    Append(all, *taken, 2);
    EXPECT_EQ(all.Rows, 250u);
    EXPECT_FALSE(merger.Take().has_value()) << "rows given once";
    auto rest = merger.Finish();
    ASSERT_TRUE(rest.has_value());
    Append(all, *rest, 2);
    EXPECT_EQ(all.Rows, 300u);
    for (uint64_t row = 0; row < 300; ++row) {
        EXPECT_EQ(all.Present[row * 2], 1);
        EXPECT_EQ(all.Values[row * 3], Pattern(0, row, 0));
        EXPECT_EQ(all.Present[row * 2 + 1], row < 250 ? 1 : 0) << row;
        EXPECT_EQ(std::isnan(all.Values[row * 3 + 2]), row >= 250) << row;
    }
    EXPECT_FALSE(merger.Finish().has_value()) << "nothing remains";
}

TEST(TimelineMerger, AModuleFarBehindNoLongerHoldsTheOthers)
{
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", 1), Module("B", 1)});
    merger.SetMaxLagFrames(1000);
    TMerged all;
    for (uint64_t first = 0; first < 5000; first += 500) {
        const TBlockPlan b{0, first, 500};
        merger.Add(0, InfoOf(b), ValuesOf(b, 1));
        if (auto block = merger.Take()) Append(all, *block, 2);
    }
    // The follower never came: everything but the last 1000 rows is merged without it.
    EXPECT_EQ(all.Rows, 4000u);
    // It comes late: rows already merged keep it absent, the rest get its data.
    const TBlockPlan late{1, 0, 5000};
    merger.Add(1, InfoOf(late), ValuesOf(late, 1));
    if (auto block = merger.Take()) Append(all, *block, 2);
    ASSERT_EQ(all.Rows, 5000u);
    for (uint64_t row = 0; row < 5000; ++row) {
        EXPECT_EQ(all.Present[row * 2 + 1], row < 4000 ? 0 : 1) << row;
        if (row >= 4000) {
            EXPECT_EQ(all.Values[row * 2 + 1], Pattern(1, row, 0));
        }
    }
}

TEST(TimelineMerger, HeldRowsWaitForFinish)
{
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", 1), Module("B", 1)});
    merger.SetHoldFrames(100);
    TMerged all;
    for (uint64_t first = 0; first < 300; first += 50) {
        for (size_t m = 0; m < 2; ++m) {
            const TBlockPlan b{m, first, 50};
            merger.Add(m, InfoOf(b), ValuesOf(b, 1));
        }
        if (auto block = merger.Take()) Append(all, *block, 2);
        EXPECT_EQ(all.Rows, first + 50 > 100 ? first + 50 - 100 : 0);
    }
    auto rest = merger.Finish();
    ASSERT_TRUE(rest.has_value());
    Append(all, *rest, 2);
    ASSERT_EQ(all.Rows, 300u);
    for (uint64_t row = 0; row < 300; ++row)
        for (size_t m = 0; m < 2; ++m) EXPECT_EQ(all.Values[row * 2 + m], Pattern(m, row, 0)) << row;
}

// --- Resampling of a follower on its own clock ---------------------------------------------------

TRateEstimate Estimate(double RateHz, double NominalHz, int64_t T0Ns, double PpmUncertainty, double T0UncertaintyNs)
{
    TRateEstimate e;
    e.Valid = true;
    e.RateHz = RateHz;
    e.NominalRateHz = NominalHz;
    e.Ppm = (RateHz / NominalHz - 1.0) * 1e6;
    e.PpmUncertainty = PpmUncertainty;
    e.T0MonotonicNs = T0Ns;
    e.T0UncertaintyNs = T0UncertaintyNs;
    return e;
}

/// A follower whose channel carries its own frames' true times (a ramp in time): resampled onto
/// the leader, it must read the leader's row times wherever it is present.
TEST(TimelineMerger, TtlStartResamplesBetweenPresentNeighboursOnly)
{
    constexpr double kNominal = 1000.0;
    constexpr double kFollowerRate = kNominal * (1.0 + 250e-6);
    constexpr double kLatencyNs = 50e3;  // the follower starts 50 us after the leader
    TTimelineModule leader = Module("L", 1), follower = Module("F", 1);
    leader.StartLatencyNs = 0.0;
    follower.StartLatencyNs = kLatencyNs;
    TTimelineMerger merger(TSyncMode::TtlStart, {leader, follower});
    EXPECT_FALSE(merger.Alignment(1).Valid) << "no rate measured yet";

    const uint64_t frames = 4000;
    const TRanges lost{{1000, 1003}, {2500, 2501}};
    TBlockInfo li;
    li.Frames = frames;
    li.Rate = Estimate(kNominal, kNominal, 0, 0.01, 100.0);
    std::vector<double> lv(frames);
    for (uint64_t n = 0; n < frames; ++n) lv[n] = static_cast<double>(n) * 1e9 / kNominal;
    TBlockInfo fi;
    fi.Frames = frames - 4;
    fi.Gaps = {{1000, 3}, {2497, 1}};
    fi.Rate = Estimate(kFollowerRate, kNominal, 0, 0.01, 100.0);
    std::vector<double> fv;
    for (uint64_t i = 0; i < fi.Frames; ++i) fv.push_back(kLatencyNs + static_cast<double>(fi.FrameIndex(i)) * 1e9 / kFollowerRate);
    ASSERT_EQ(fi.EndFrame(), frames);

    merger.Add(1, fi, fv);
    EXPECT_FALSE(merger.Take().has_value()) << "the leader has delivered nothing";
    merger.Add(0, li, lv);
    TMerged all;
    if (auto b = merger.Take()) {
        Append(all, *b, 2);
        EXPECT_TRUE(b->TimeValid);
        EXPECT_DOUBLE_EQ(b->DtNs, 1e6);
        const TModuleAlignment& a = b->Alignment[1];
        EXPECT_TRUE(a.Valid);
        EXPECT_DOUBLE_EQ(a.RateRatio, kFollowerRate / kNominal);
        EXPECT_DOUBLE_EQ(a.OffsetNs, kLatencyNs);
        EXPECT_NEAR(a.OffsetFrames, -kLatencyNs * 1e-9 * kFollowerRate, 1e-12);
        // The start's conversion grid plus both rates' errors over the rows merged.
        const double elapsed = static_cast<double>(b->FirstFrame + b->Frames - 1) * 1e6;
        EXPECT_NEAR(a.UncertaintyNs, 1e6 + elapsed * 0.02e-6, 1e-6);
    }
    if (auto b = merger.Finish()) Append(all, *b, 2);
    ASSERT_EQ(all.Rows, frames);

    for (uint64_t n = 0; n < frames; ++n) {
        const double p = -kLatencyNs * 1e-9 * kFollowerRate + static_cast<double>(n) * kFollowerRate / kNominal;
        const auto lo = static_cast<int64_t>(std::floor(p));
        const auto usable = [&](int64_t f) { return f >= 0 && f < static_cast<int64_t>(frames) && !InRanges(lost, static_cast<uint64_t>(f)); };
        const bool expected = usable(lo) && usable(lo + 1);
        ASSERT_EQ(all.Present[n * 2 + 1], expected ? 1 : 0) << "row " << n << " at follower frame " << p;
        if (expected)
            EXPECT_NEAR(all.Values[n * 2 + 1], lv[n], 1e-3) << "row " << n;
        else
            EXPECT_TRUE(std::isnan(all.Values[n * 2 + 1])) << "row " << n;
    }
    // Frame 0 of the follower lies after the leader's row 0; the ramp crosses into the losses.
    EXPECT_EQ(all.Present[1], 0);
}

struct TLatencyCase {
    std::string Name;
    std::optional<double> Leader, Follower;
    double OffsetNs, SpreadNs;  // expected centre and half-width before the grid and drift terms
};

void PrintTo(const TLatencyCase& c, std::ostream* os) { *os << c.Name; }

class TtlStartLatency : public testing::TestWithParam<TLatencyCase> {};

TEST_P(TtlStartLatency, UnknownLatencyCountsWithItsWholeRange)
{
    const TLatencyCase& c = GetParam();
    TTimelineModule leader = Module("L", 2), follower = Module("F", 2);  // 500 us a conversion
    leader.StartLatencyNs = c.Leader;
    follower.StartLatencyNs = c.Follower;
    leader.StartLatencyBoundNs = 200e3;
    TTimelineMerger merger(TSyncMode::TtlStart, {leader, follower});
    TBlockInfo info;
    info.Rate = Estimate(1000.0, 1000.0, 0, 0.5, 0.0);
    merger.Add(0, info, {});
    merger.Add(1, info, {});
    const TModuleAlignment a = merger.Alignment(1);
    ASSERT_TRUE(a.Valid);
    EXPECT_DOUBLE_EQ(a.OffsetNs, c.OffsetNs);
    EXPECT_DOUBLE_EQ(a.UncertaintyNs, c.SpreadNs + 500e3);
}

INSTANTIATE_TEST_SUITE_P(Cases, TtlStartLatency,
                         testing::Values(TLatencyCase{"BothKnown", 40e3, 250e3, 210e3, 0.0},
                                         TLatencyCase{"LeaderUnknown", std::nullopt, 250e3, 150e3, 100e3},
                                         TLatencyCase{"FollowerUnknown", 40e3, std::nullopt, 110e3, 150e3},
                                         TLatencyCase{"BothUnknown", std::nullopt, std::nullopt, 50e3, 250e3}),
                         [](const testing::TestParamInfo<TLatencyCase>& info) { return info.param.Name; });

TEST(TimelineMerger, NoneTakesTheOffsetFromTheEstimatesWithTheirUncertainty)
{
    TTimelineModule leader = Module("L", 1), follower = Module("F", 1);
    TTimelineMerger merger(TSyncMode::None, {leader, follower});
    TBlockInfo li, fi;
    li.Frames = fi.Frames = 2000;
    li.Rate = Estimate(1000.0, 1000.0, 5'000'000'000, 2.0, 30e3);
    fi.Rate = Estimate(1000.1, 1000.0, 5'000'700'000, 3.0, 50e3);
    merger.Add(0, li, std::vector<double>(2000, 1.0));
    merger.Add(1, fi, std::vector<double>(2000, 2.0));
    const TModuleAlignment a = merger.Alignment(1);
    ASSERT_TRUE(a.Valid);
    EXPECT_DOUBLE_EQ(a.OffsetNs, 700e3);
    EXPECT_DOUBLE_EQ(a.RateRatio, 1000.1 / 1000.0);
    // Both frame-0 uncertainties, and both rates' over the two seconds merged so far.
    EXPECT_NEAR(a.UncertaintyNs, 80e3 + 2e9 * 5e-6, 1e-6);
    auto b = merger.Take();
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->TimeValid);
    EXPECT_EQ(b->T0Ns, 5'000'000'000 + 1'000'000) << "frame 0 at channel 0: the estimate plus a conversion";
}

// --- Refused input ------------------------------------------------------------------------------

struct TRefusedCase {
    std::string Name;
    TSyncMode Mode;
    std::vector<TTimelineModule> Modules;
    size_t Leader;
};

void PrintTo(const TRefusedCase& c, std::ostream* os) { *os << c.Name; }

class RefusedConstruction : public testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedConstruction, Throws)
{
    const TRefusedCase& c = GetParam();
    EXPECT_THROW(TTimelineMerger(c.Mode, c.Modules, c.Leader), std::invalid_argument);
}

std::vector<TRefusedCase> RefusedCases()
{
    TTimelineModule noChannels = Module("X", 1);
    noChannels.Channels = 0;
    TTimelineModule noRate = Module("X", 1);
    noRate.NominalFrameRateHz = 0.0;
    TTimelineModule nanRate = Module("X", 1);
    nanRate.NominalFrameRateHz = std::nan("");
    TTimelineModule negativeLatency = Module("X", 1);
    negativeLatency.StartLatencyNs = -1.0;
    TTimelineModule negativeConversion = Module("X", 1);
    negativeConversion.ConversionPeriodNs = -1.0;
    const TTimelineModule a = Module("A", 1);
    return {
        {"NoModule", TSyncMode::None, {}, 0},
        {"LeaderOutOfRange", TSyncMode::None, {a, a}, 2},
        {"NoChannels", TSyncMode::TtlStart, {a, noChannels}, 0},
        {"NoRate", TSyncMode::TtlStart, {a, noRate}, 0},
        {"RateNotANumber", TSyncMode::None, {nanRate}, 0},
        {"NegativeLatency", TSyncMode::TtlStart, {a, negativeLatency}, 0},
        {"NegativeConversionPeriod", TSyncMode::None, {a, negativeConversion}, 0},
        {"ClockWithUnequalRates", TSyncMode::Clock, {a, Module("B", 1, 1000.5)}, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedConstruction, testing::ValuesIn(RefusedCases()),
                         [](const testing::TestParamInfo<TRefusedCase>& info) { return info.param.Name; });

TEST(TimelineMerger, UnequalRatesAreFineWithoutASharedClock)
{
    EXPECT_NO_THROW(TTimelineMerger(TSyncMode::TtlStart, {Module("A", 1), Module("B", 1, 1000.5)}));
}

TEST(TimelineMerger, RefusesABlockOfAnotherShape)
{
    TTimelineMerger merger(TSyncMode::Clock, {Module("A", 2), Module("B", 3)});
    TBlockInfo info;
    info.Frames = 4;
    EXPECT_THROW(merger.Add(2, info, std::vector<double>(8)), std::invalid_argument);
    EXPECT_THROW(merger.Add(0, info, std::vector<double>(7)), std::invalid_argument);
    EXPECT_THROW(merger.Add(1, info, std::vector<double>(8)), std::invalid_argument);
    EXPECT_NO_THROW(merger.Add(1, info, std::vector<double>(12)));
    EXPECT_THROW((void)merger.Alignment(2), std::invalid_argument);
}

}  // namespace
