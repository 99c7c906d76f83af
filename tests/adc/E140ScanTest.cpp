// The ring consumer on hand-built rings: per-position table, conversion, distribution, wrap, overrun.
#include <gtest/gtest.h>

#include <random>

#include "E140Scan.h"

using namespace vexa;

namespace {

using TLists = std::vector<std::vector<double>>;

// Result lists plus the resolved target pointers for one table.
struct TListSet {
    // One list per single-ended input, 32 of them, indexed by physical number; ResolveScanLists
    // looks targets up here by that index.
    TLists Sensors = TLists(32);
    // One list per differential pair; a pair number of 16 or more, as with word 48 below, has no
    // list here.
    TLists Diff = TLists(16);
    // Filled by ResolveScanLists, with nullptr where a target's list index is out of range, as
    // ListsThatNoLongerExistAreSkipped shows; the pointers are into Sensors and Diff, so those
    // must not be resized afterwards.
    std::vector<std::vector<double>*> Ptrs;
    void Resolve(const TScanTable& table) { ResolveScanLists(table, Sensors, Diff, Ptrs); }
};

// Offsets come first and scales follow, so range r finds its offset at r and its scale at size / 2
// + r, the layout Reference reads.
std::vector<float> Koef(std::initializer_list<float> offsets, std::initializer_list<float> scales)
{
    std::vector<float> k(offsets);
    k.insert(k.end(), scales);
    return k;
}

// The conversion as the module's documentation states it, one sample at a time.
double Reference(int16_t c, uint32_t word, TFormatData format, const std::vector<float>& koef)
{
    // Codes pass through unchanged, with no offset or scale applied.
    if (format == TFormatData::Code) return c;
    // The range bits of the control word pick both the coefficient pair and the entry of
    // E140VoltageList.
    const size_t r = ControlWordRange(word);
    const size_t half = koef.size() / 2;
    // The offset is added before scaling: code 100 with offset 10 and scale 0.5 gives t = 55.
    const double t = (c + static_cast<double>(koef[r])) * static_cast<double>(koef[half + r]);
    // 8000 codes stand for the range's full voltage, so on the 10 V range code 4000 gives 5 V.
    const double v = E140VoltageList[r] * t / 8000.0;
    // Millivolts are recomputed from t times 1000 instead of reusing v.
    return format == TFormatData::mV ? E140VoltageList[r] * t * 1000.0 / 8000.0 : v;
}

}  // namespace

// Expected values follow Reference with 10, 2.5, 0.625 and 0.15625 V for range codes 0 to 3; e.g.
// range 1 code -8000 gives -2.5 V, and range 3 code 8000 in mV gives 8000 * 0.15625 * 1000 / 8000
// = 156.25.
TEST(E140ScanConversion, CodeVoltsAndMillivoltsOfOneSample)
{
    struct Case {
        TFormatData Format;
        int16_t Code;
        uint32_t Word;
        double Expected;
    };
    // Only range 2 gets a non-trivial pair, offset 10 and scale 0.5; the other ranges have offset
    // 0 and scale 1.
    const std::vector<float> k = Koef({0, 0, 10, 0}, {1, 1, 0.5f, 1});
    const Case cases[] = {
        {TFormatData::V, 4000, 0, 5.0},
        {TFormatData::mV, 4000, 0, 5000.0},
        {TFormatData::Code, 4000, 0, 4000.0},
        {TFormatData::V, -8000, 1u << 6, -2.5},
        {TFormatData::V, 100, 2u << 6, 110 * 0.5 * 0.625 / 8000},
        {TFormatData::Code, -123, 2u << 6, -123.0},  // no offset or scale for codes
        {TFormatData::mV, 8000, 3u << 6, 156.25},
    };
    for (const Case& c : cases) {
        const uint32_t table[] = {c.Word};
        const TScanTable scan = BuildScanTable(table, 1, c.Format, k, E140ADCModel);
        TListSet lists;
        lists.Resolve(scan);
        const int16_t sample[] = {c.Code};
        // In a one-word frame the next position after one sample wraps back to 0.
        EXPECT_EQ(ConvertRun(sample, 0, scan, lists.Ptrs), 0u);
        std::vector<double>& list = lists.Sensors[ControlWordPhysical(c.Word)];
        ASSERT_EQ(list.size(), 1u);
        EXPECT_DOUBLE_EQ(list[0], c.Expected) << c.Code << " word " << c.Word;
    }
}

TEST(E140ScanConversion, WithoutCoefficientsOffsetIsZeroAndScaleOne)
{
    const uint32_t table[] = {2u << 6};
    // With an empty coefficient vector, range 2 code 8000 converts as if offset were 0 and scale
    // 1, giving the full 0.625 V.
    const TScanTable scan = BuildScanTable(table, 1, TFormatData::V, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    const int16_t sample[] = {8000};
    ConvertRun(sample, 0, scan, lists.Ptrs);
    ASSERT_EQ(lists.Sensors[0].size(), 1u);
    EXPECT_DOUBLE_EQ(lists.Sensors[0][0], 0.625);
}

TEST(E140ScanDistribution, FramesGoToTheirListsStartingAtAnyPosition)
{
    // Word 32 lands in Diff[0] and word 1 in Sensors[1], as the expectations below show.
    const uint32_t table[] = {32, 1};
    const TScanTable scan = BuildScanTable(table, 2, TFormatData::Code, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    const int16_t run[] = {10, 11, 12, 13, 14};
    // From position 1, samples 10, 12 and 14 fall on position 1 and 11 and 13 on position 0; the
    // return is the next position, (1 + 5) % 2 = 0.
    EXPECT_EQ(ConvertRun(run, 1, scan, lists.Ptrs), 0u);  // starts on position 1
    EXPECT_EQ(lists.Sensors[1], (std::vector<double>{10, 12, 14}));
    EXPECT_EQ(lists.Diff[0], (std::vector<double>{11, 13}));
    // Start 7 is not reduced modulo the frame: conversion restarts at position 0, so 10, 12 and 14
    // now go to Diff[0] and the return is 5 % 2 = 1.
    EXPECT_EQ(ConvertRun(run, 7, scan, lists.Ptrs), 1u);  // beyond the frame: from position 0
    EXPECT_EQ(lists.Diff[0], (std::vector<double>{11, 13, 10, 12, 14}));
}

TEST(E140ScanDistribution, AChannelAtSeveralPositionsGetsItsValuesInTimeOrder)
{
    // Words 3 and 35 both name input 3, but 35 carries 32 and so targets Diff[3]; positions 0 and
    // 2 share Sensors[3], which leaves three distinct targets.
    const uint32_t table[] = {3, 5, 3, 35};
    const TScanTable scan = BuildScanTable(table, 4, TFormatData::Code, {}, E140ADCModel);
    ASSERT_EQ(scan.Targets.size(), 3u);
    TListSet lists;
    lists.Resolve(scan);
    std::vector<int16_t> run(10003);
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<int16_t>(i);
    // 10003 samples from position 2 leave the next sample on position (2 + 10003) % 4 = 1.
    EXPECT_EQ(ConvertRun(run, 2, scan, lists.Ptrs), (2 + 10003) % 4u);
    std::vector<double> three, five, pair3;
    for (size_t i = 0; i < run.size(); ++i) {
        // Values at positions 0 and 2 must interleave in Sensors[3] in the order they were
        // sampled.
        const size_t pos = (2 + i) % 4;
        (pos == 1 ? five : pos == 3 ? pair3 : three).push_back(static_cast<double>(i));
    }
    EXPECT_EQ(lists.Sensors[3], three);
    EXPECT_EQ(lists.Sensors[5], five);
    EXPECT_EQ(lists.Diff[3], pair3);
}

TEST(E140ScanDistribution, ManyChannelsOverManyBlocksMatchTheSampleBySampleConversion)
{
    std::mt19937 random(7);
    const std::vector<float> k = Koef({1.5f, -2, 3, 0.25f}, {1.01f, 0.99f, 1.002f, 0.5f});
    for (TFormatData format : {TFormatData::V, TFormatData::mV, TFormatData::Code}) {
        std::vector<uint32_t> table(16);
        // Step 7 spreads the physical numbers over all 16, range codes cycle 0 to 3, and every
        // third word carries 32 for the differential lists.
        for (uint32_t i = 0; i < 16; ++i) table[i] = (i * 7 % 16) | ((i % 4) << 6) | (i % 3 == 0 ? 32u : 0u);
        // Position 9 repeats position 2's word, so that list receives two values per frame.
        table[9] = table[2];  // one channel twice
        const TScanTable scan = BuildScanTable(table, 16, format, k, E140ADCModel);
        TListSet lists;
        lists.Resolve(scan);
        std::uniform_int_distribution<int> codes(-8192, 8191);
        // Five samples beyond whole frames make the run end mid-frame.
        std::vector<int16_t> run(16 * 1000 + 5);
        for (int16_t& c : run) c = static_cast<int16_t>(codes(random));
        const uint32_t start = 11;
        ConvertRun(run, start, scan, lists.Ptrs);

        // Expected lists are built sample by sample through Reference, following the table
        // position of each sample from start.
        TLists sensors(32), diff(16);
        for (size_t i = 0; i < run.size(); ++i) {
            const uint32_t word = table[(start + i) % 16];
            (ControlWordDifferential(word) ? diff : sensors)[ControlWordPhysical(word)].push_back(
                Reference(run[i], word, format, k));
        }
        for (size_t ch = 0; ch < 32; ++ch) {
            ASSERT_EQ(lists.Sensors[ch].size(), sensors[ch].size()) << ch;
            for (size_t i = 0; i < sensors[ch].size(); ++i)
                ASSERT_NEAR(lists.Sensors[ch][i], sensors[ch][i], 1e-12 * (1 + std::fabs(sensors[ch][i]))) << ch;
        }
        for (size_t ch = 0; ch < 16; ++ch) {
            ASSERT_EQ(lists.Diff[ch].size(), diff[ch].size()) << ch;
            for (size_t i = 0; i < diff[ch].size(); ++i)
                ASSERT_NEAR(lists.Diff[ch][i], diff[ch][i], 1e-12 * (1 + std::fabs(diff[ch][i]))) << ch;
        }
    }
}

TEST(E140ScanDistribution, WordsOutsideTheModelAndPositionsBeyondTheTableDropTheirValues)
{
    // Pair 16 and range 4 lie outside what the model accepts, so positions 0 and 1 get no target
    // and only word 2 remains.
    std::vector<uint32_t> table = {48 /* pair 16 */, 4u << 6 /* range 4 */, 2};
    // Positions 3 and 4 have no word at all, so their samples are dropped too.
    const TScanTable scan = BuildScanTable(table, 5 /* beyond the 3 words */, TFormatData::V, {}, E140ADCModel);
    ASSERT_EQ(scan.Targets.size(), 1u);
    TListSet lists;
    lists.Resolve(scan);
    const int16_t run[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten samples over a five-position frame bring the next position back to 0.
    EXPECT_EQ(ConvertRun(run, 0, scan, lists.Ptrs), 0u);
    ASSERT_EQ(lists.Sensors[2].size(), 2u);
    // Position 2 receives samples 3 and 8; on the 10 V range with no coefficients, 8 converts to 8
    // * 10 / 8000.
    EXPECT_DOUBLE_EQ(lists.Sensors[2][1], 8 * 10.0 / 8000);
    for (size_t ch = 0; ch < 32; ++ch) {
        if (ch != 2) {
            EXPECT_TRUE(lists.Sensors[ch].empty()) << ch;
        }
    }
    for (const auto& list : lists.Diff) EXPECT_TRUE(list.empty());
}

TEST(E140ScanDistribution, ListsThatNoLongerExistAreSkipped)
{
    const uint32_t table[] = {31, 47};
    const TScanTable scan = BuildScanTable(table, 2, TFormatData::Code, {}, E140ADCModel);
    // Only four input lists, so word 31 finds none; word 47 is 15 plus 32 and finds diff[15] among
    // twenty.
    TLists sensors(4), diff(20);
    std::vector<std::vector<double>*> ptrs;
    ResolveScanLists(scan, sensors, diff, ptrs);
    ASSERT_EQ(ptrs.size(), 2u);
    // A missing list resolves to nullptr, and ConvertRun skips that position's samples instead of
    // writing them.
    EXPECT_EQ(ptrs[0], nullptr);
    const int16_t run[] = {1, 2, 3, 4};
    ConvertRun(run, 0, scan, ptrs);
    EXPECT_EQ(diff[15], (std::vector<double>{2, 4}));
}

TEST(E140ScanDistribution, AnEmptyFrameConsumesNothing)
{
    // A zero-length frame makes ConvertRun return 0 whatever start position it is given.
    const TScanTable scan = BuildScanTable({}, 0, TFormatData::V, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    const int16_t run[] = {1, 2};
    EXPECT_EQ(ConvertRun(run, 3, scan, lists.Ptrs), 0u);
}

TEST(E140ScanRing, ACopyWrapsAtTheRingsEndAndKeepsTheOrder)
{
    std::vector<int16_t> ring(10);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<int16_t>(100 + i);
    std::vector<int16_t> out(6);
    // The copy runs from index 7 to the end and then on from 0; the return is the next read index,
    // (7 + 6) % 10 = 3.
    EXPECT_EQ(CopyRing(ring, 7, out), 3u);
    EXPECT_EQ(out, (std::vector<int16_t>{107, 108, 109, 100, 101, 102}));
    std::vector<int16_t> whole(10);
    // Copying exactly one ring length returns to the start index.
    EXPECT_EQ(CopyRing(ring, 0, whole), 0u);
    EXPECT_EQ(whole, ring);
    // An empty ring copies nothing and returns 0.
    EXPECT_EQ(CopyRing({}, 3, out), 0u);

    // A copied run that starts inside a frame keeps each value on its table position.
    const uint32_t table[] = {0, 1, 2};
    const TScanTable scan = BuildScanTable(table, 3, TFormatData::Code, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    // out begins with 107, taken at table position 1, so conversion starts there; six samples
    // leave the next one at (1 + 6) % 3 = 1.
    EXPECT_EQ(ConvertRun(out, 1, scan, lists.Ptrs), 1u);
    EXPECT_EQ(lists.Sensors[1], (std::vector<double>{107, 100}));
    EXPECT_EQ(lists.Sensors[2], (std::vector<double>{108, 101}));
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{109, 102}));
}

TEST(E140ScanRing, EmptiedListsKeepTheirCapacityAndAreRefilledWithoutReallocation)
{
    const uint32_t table[] = {0, 1};
    const TScanTable scan = BuildScanTable(table, 2, TFormatData::V, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    // 4096 samples over a two-position frame put 2048 into each list.
    std::vector<int16_t> ring(4096, 5);
    ConvertRun(ring, 0, scan, lists.Ptrs);
    const double* storage = lists.Sensors[0].data();
    // clear() keeps the vector's capacity, which is what lets the second run append into the same
    // storage checked below.
    lists.Sensors[0].clear();
    lists.Sensors[1].clear();
    ConvertRun(ring, 0, scan, lists.Ptrs);
    EXPECT_EQ(lists.Sensors[0].data(), storage);
    EXPECT_EQ(lists.Sensors[0].size(), 2048u);
}

TEST(E140ScanRing, ValuesOfSamplesFoundOverwrittenAreTakenBackInTimeOrder)
{
    // Input 0 at two positions of a three-sample frame, input 1 at one; the ring wraps mid-run.
    const uint32_t table[] = {0, 1, 0};
    const TScanTable scan = BuildScanTable(table, 3, TFormatData::Code, {}, E140ADCModel);
    TListSet lists;
    lists.Resolve(scan);
    // This value precedes the sizes recorded in before, so DropLeadingValues must keep it.
    lists.Sensors[0] = {-1};  // from an earlier stretch: stays
    std::vector<int16_t> ring(8);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<int16_t>(10 + i);
    std::vector<size_t> before;
    // These sizes mark where this stretch's values begin in each target list.
    for (const auto* list : lists.Ptrs) before.push_back(list->size());
    // Nine samples from index 5: 15 16 17 | 10 11 12 | 13 14 15.
    EXPECT_EQ(ConvertRing(ring, 5, 9, 0, scan, lists.Ptrs), 0u);
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{-1, 15, 17, 10, 12, 13, 15}));
    EXPECT_EQ(lists.Sensors[1], (std::vector<double>{16, 11, 14}));
    // Removes the values of the six samples counted from frame position 0: four from Sensors[0],
    // which takes two positions per frame, and two from Sensors[1], while everything before the
    // recorded sizes stays.
    DropLeadingValues(scan, lists.Ptrs, before, 0, 6);  // the first two frames were overwritten
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{-1, 13, 15}));
    EXPECT_EQ(lists.Sensors[1], (std::vector<double>{14}));
}

TEST(E140ScanRing, TheWriterMarginLeavesAtLeastOneFrameReadable)
{
    struct Case {
        uint32_t Ring, Frame, Margin;
    };
    // Where the ring exceeds the frame, each expected margin is one sixteenth of the ring rounded
    // down, e.g. 136 / 16 gives 8 and leaves exactly 128 readable; a ring no longer than the frame
    // gets 0.
    const Case cases[] = {
        {65536, 2, 4096}, {65536, 128, 4096}, {4096, 3, 256}, {640, 128, 40}, {160, 128, 10}, {136, 128, 8},
        {128, 128, 0},    {32, 1, 2},         {64, 128, 0},
    };
    for (const Case& c : cases) {
        const uint32_t margin = WriterMargin(c.Ring, c.Frame);
        EXPECT_EQ(margin, c.Margin) << c.Ring << '/' << c.Frame;
        // At least one readable frame is only required when the ring holds more than one frame.
        if (c.Ring > c.Frame) {
            EXPECT_GE(c.Ring - margin, c.Frame);
        }
    }
}

TEST(E140Overrun, SkipsTheLostSamplesInWholeFrames)
{
    struct Case {
        uint32_t Backlog, Ring, Frame, Skip;
    };
    // Nothing is skipped while the backlog fits the ring; otherwise the excess is rounded up to
    // whole frames, 50 over with frame 3 becoming 51 and 1 over with frame 16 becoming 16, while
    // frame 0 skips the raw excess.
    const Case cases[] = {
        {0, 100, 2, 0},      {100, 100, 2, 0},   {150, 100, 2, 50},   {150, 100, 3, 51},   {150, 100, 0, 50},
        {1001, 1000, 16, 16}, {0xFFFFFFFFu, 65536, 2, 0xFFFFFFFFu - 65536 + 1},
        {200, 64, 128, 128},  // a ring shorter than a frame: whole frames of the backlog
    };
    for (const Case& c : cases) {
        const uint32_t skip = OverrunSkip(c.Backlog, c.Ring, c.Frame);
        EXPECT_EQ(skip, c.Skip) << c.Backlog << '/' << c.Ring << '/' << c.Frame;
        if (c.Backlog > c.Ring && c.Frame != 0) {
            EXPECT_EQ(skip % c.Frame, 0u);
        }
        // In the {200, 64, 128} case, rounding the excess 136 up to 256 would pass the backlog of
        // 200, so the expected skip is 128, the whole frames the backlog holds.
        EXPECT_LE(skip, c.Backlog);
    }
}
