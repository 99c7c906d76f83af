// The L-791 ring consumer on hand-built words: per-position table, conversion with the board's
// ranges and full scale 8191, digital-input words, words outside the frame, block limits and
// the wrap of the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "L791ADCProperty.h"
#include "L791FakeDevice.h"
#include "L791Scan.h"

using namespace vexa;
using l791test::TFakeL791Device;

namespace {

// Builds a ring word from a 16-bit sample and the table position it names, through the fake
// device's encoder, so each test can spell its input words inline.
uint32_t W(int16_t data, uint32_t position) { return TFakeL791Device::Word(data, position); }

// Bit 24 of a control-table entry marks a digital-input entry; such entries feed the digital-input
// list whatever their channel or differential bits say.
constexpr uint32_t kDin = 1u << 24;
// The range index sits in bits 6 to 8, just below the averaging field, so Range(7) is 448; the low
// five bits hold the channel, and bit 5 (value 32) selects the differential list of that number.
constexpr uint32_t Range(uint32_t r) { return r << 6; }
// The averaging exponent n starts at bit 9; an entry with exponent n delivers one word per 2^n
// frames.
constexpr uint32_t Avg(uint32_t n) { return n << 9; }

// Holds 32 single-ended lists, 16 differential lists and one digital-input list, plus the pointers
// that the scan table's list references resolve to.
struct TLists {
    std::vector<std::vector<double>> Sensors = std::vector<std::vector<double>>(32);
    std::vector<std::vector<double>> Diff = std::vector<std::vector<double>>(16);
    std::vector<uint16_t> Din;
    std::vector<std::vector<double>*> Resolved;

    // Resolves the table's list references against this object's own vectors on every call, so
    // Resolved never points into another TLists, then converts; the default limit ~0ull leaves the
    // delivered count unbounded in practice.
    TL791ScanCount Convert(const TL791ScanTable& table, const std::vector<uint32_t>& words, uint64_t limit = ~0ull)
    {
        ResolveL791ScanLists(table, Sensors, Diff, Resolved);
        return ConvertL791Words(words, limit, table, Resolved, Din);
    }
};

TEST(L791ScanTable, PositionsFeedTheirListsDigitalInputsTheirOwnAndWordsOutsideTheModelNothing)
{
    // Single-ended 3, pair 2, digital input (its channel bits do not matter), single-ended 3
    // again, pair 20 (no such list), and a digital input with the differential bit set.
    const std::vector<uint32_t> table{3, 32 | 2, kDin | 7, Range(7) | 3, 32 | 20, kDin | 32 | 5};
    // Six positions with a frame count of 6: pair 20 lies beyond the 16 differential lists and
    // becomes Drop, while the digital entry with bit 5 set still becomes Digital.
    const TL791ScanTable scan = BuildL791ScanTable(table, 6, TFormatData::V, {}, L791ADCModel);
    ASSERT_EQ(scan.Slots.size(), 6u);
    EXPECT_EQ(scan.Slots[0].Kind, TL791ScanSlot::Analog);
    EXPECT_EQ(scan.Slots[1].Kind, TL791ScanSlot::Analog);
    EXPECT_EQ(scan.Slots[2].Kind, TL791ScanSlot::Digital);
    EXPECT_EQ(scan.Slots[3].Kind, TL791ScanSlot::Analog);
    EXPECT_EQ(scan.Slots[4].Kind, TL791ScanSlot::Drop);
    EXPECT_EQ(scan.Slots[5].Kind, TL791ScanSlot::Digital);
    // Positions 0 and 3 feed the same list.
    EXPECT_EQ(scan.Slots[0].Target, scan.Slots[3].Target);
    // Lists holds one reference per distinct analog list, so the repeated single-ended 3, the
    // dropped pair and the digital entries add none: two in all.
    ASSERT_EQ(scan.Lists.size(), 2u);
    EXPECT_EQ(scan.Lists[scan.Slots[0].Target], (TScanListRef{false, 3}));
    EXPECT_EQ(scan.Lists[scan.Slots[1].Target], (TScanListRef{true, 2}));
}

TEST(L791ScanTable, ATableShorterThanTheCountHasOnlyItsPositions)
{
    const std::vector<uint32_t> table{1, 2};
    // The slot count is the smaller of the table's length and the requested count: 2 here, not 5.
    EXPECT_EQ(BuildL791ScanTable(table, 5, TFormatData::V, {}, L791ADCModel).Slots.size(), 2u);
}

// One conversion case: the range index in the entry, the raw code, the output unit, and the offset
// and scale written into that range's calibration slots.
struct TConversionCase {
    const char* What;
    uint32_t Range;
    int16_t Code;
    TFormatData Format;
    float Offset;
    float Scale;
    double Expected;
};

class L791Conversion : public ::testing::TestWithParam<TConversionCase> {};

TEST_P(L791Conversion, CodeBecomesRangeTimesCorrectedCodeOver8191)
{
    const TConversionCase& c = GetParam();
    // The calibration holds 16 floats: the offset for range r at index r and its scale at index 8
    // + r.
    std::vector<float> koef(16, 0.0f);
    // Every range gets scale 1 and offset 0 first, so only the range under test carries a
    // correction.
    for (int r = 0; r < 8; ++r) koef[static_cast<size_t>(8 + r)] = 1.0f;
    koef[c.Range] = c.Offset;
    koef[8 + c.Range] = c.Scale;
    // Single-ended channel 4 with the case's range, so the result lands in Sensors[4].
    const std::vector<uint32_t> table{Range(c.Range) | 4};
    const TL791ScanTable scan = BuildL791ScanTable(table, 1, c.Format, koef, L791ADCModel);
    TLists lists;
    // The count reads {consumed, delivered, dropped}: one word read, one delivered, none dropped.
    EXPECT_EQ(lists.Convert(scan, {W(c.Code, 0)}), (TL791ScanCount{1, 1, 0}));
    ASSERT_EQ(lists.Sensors[4].size(), 1u);
    // The value is range × (code + offset) × scale / 8191, times 1000 in mV; for "offset then
    // scale" that is 5 × (4095 + 0.5) × 2 / 8191 = 5.0. In Code the raw code passes through and
    // the calibration is ignored.
    EXPECT_DOUBLE_EQ(lists.Sensors[4][0], c.Expected) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    RangesAndUnits, L791Conversion,
    ::testing::Values(
        TConversionCase{"full scale on 10 V", 0, 8191, TFormatData::V, 0, 1, 10.0},
        TConversionCase{"full scale on 5 V", 1, 8191, TFormatData::V, 0, 1, 5.0},
        TConversionCase{"negative full scale on 2.5 V in mV", 2, -8191, TFormatData::mV, 0, 1, -2500.0},
        TConversionCase{"1.25 V range", 3, 8191, TFormatData::V, 0, 1, 1.25},
        TConversionCase{"0.625 V range", 4, 8191, TFormatData::V, 0, 1, 0.625},
        // The last three ranges are the decimal values 0.312, 0.156 and 0.078.
        TConversionCase{"0.312 V range, not 0.3125", 5, 8191, TFormatData::V, 0, 1, 0.312},
        TConversionCase{"0.156 V range in mV, not 156.25", 6, -8191, TFormatData::mV, 0, 1, -156.0},
        TConversionCase{"0.078 V range, not 0.078125", 7, 8191, TFormatData::V, 0, 1, 0.078},
        TConversionCase{"offset then scale", 1, 4095, TFormatData::V, 0.5f, 2.0f, 5.0},
        TConversionCase{"Code ignores the calibration", 1, -1234, TFormatData::Code, 7.0f, 3.0f, -1234.0}));

TEST(L791Words, DigitalInputWordsReachTheirListUnchangedInEveryUnit)
{
    // Position 0 is a plain analog entry that receives no words; position 1 is a digital entry
    // whose channel bits (517 & 31 = 5) name single-ended 5, which must stay empty.
    const std::vector<uint32_t> table{0, kDin | Avg(2) | 517};
    for (const TFormatData format : {TFormatData::V, TFormatData::mV, TFormatData::Code}) {
        // Every calibration value is 3, so any correction applied to the digital words would show
        // in the list.
        std::vector<float> koef(16, 3.0f);
        const TL791ScanTable scan = BuildL791ScanTable(table, 2, format, koef, L791ADCModel);
        TLists lists;
        // The samples come back as unsigned 16-bit patterns: 0xBEEF stays 0xBEEF and -1 becomes
        // 0xFFFF.
        lists.Convert(scan, {W(static_cast<int16_t>(0xBEEF), 1), W(-1, 1), W(0x0005, 1)});
        EXPECT_EQ(lists.Din, (std::vector<uint16_t>{0xBEEF, 0xFFFF, 0x0005}));
        EXPECT_TRUE(lists.Sensors[5].empty());
        EXPECT_TRUE(lists.Sensors[0].empty());
    }
}

TEST(L791Words, EachWordGoesWhereItsOwnPositionSaysInWhateverOrder)
{
    // Positions 0 and 2 feed single-ended 1, and position 1 feeds pair 1.
    const std::vector<uint32_t> table{1, 32 | 1, 1};
    const TL791ScanTable scan = BuildL791ScanTable(table, 3, TFormatData::Code, {}, L791ADCModel);
    TLists lists;
    // Words arrive out of position order and with repeats; each goes to its own position's list in
    // arrival order, so single-ended 1 gets 10, 30, 40, 50.
    lists.Convert(scan, {W(10, 2), W(20, 1), W(30, 0), W(40, 0), W(50, 2)});
    EXPECT_EQ(lists.Sensors[1], (std::vector<double>{10, 30, 40, 50}));
    EXPECT_EQ(lists.Diff[1], (std::vector<double>{20}));
}

TEST(L791Words, WordsNamingAPositionOutsideTheFrameOrFeedingNothingAreDroppedAndCounted)
{
    // The table holds more than the frame: position 2 lies outside a frame of 2 all the same.
    const std::vector<uint32_t> table{0, 32 | 20, 5, 6};
    // Frame of 2: position 1 is pair 20, which feeds nothing, and positions 2 and 255 lie outside
    // the frame.
    const TL791ScanTable scan = BuildL791ScanTable(table, 2, TFormatData::Code, {}, L791ADCModel);
    TLists lists;
    const TL791ScanCount n = lists.Convert(scan, {W(1, 0), W(2, 2), W(3, 1), W(4, 255), W(5, 0)});
    // Five words read; only the two at position 0 are delivered, and the words at positions 2, 1
    // and 255 are dropped.
    EXPECT_EQ(n, (TL791ScanCount{5, 2, 3}));
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{1, 5}));
    EXPECT_TRUE(lists.Sensors[5].empty());
}

TEST(L791Words, ConversionStopsRightAfterTheLimitOfDeliveredWords)
{
    const std::vector<uint32_t> table{0};
    const TL791ScanTable scan = BuildL791ScanTable(table, 1, TFormatData::Code, {}, L791ADCModel);
    TLists lists;
    // Dropped words before the limit are consumed but do not count towards it.
    const TL791ScanCount n = lists.Convert(scan, {W(1, 0), W(9, 7), W(2, 0), W(3, 0), W(4, 0)}, 2);
    // With a limit of 2, the first word is delivered, position 7 is dropped, the third word
    // reaches the limit and conversion stops: three consumed, and the last two are left untouched.
    EXPECT_EQ(n, (TL791ScanCount{3, 2, 1}));
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{1, 2}));
}

TEST(L791Ring, ScanWrapsAtTheEndShowsEachRunAndAdvancesTheIndex)
{
    const std::vector<uint32_t> table{0, 1};
    const TL791ScanTable scan = BuildL791ScanTable(table, 2, TFormatData::Code, {}, L791ADCModel);
    // A ring of 3000 words read from index 2500 for 1500 words: runs of 500 (up to the end)
    // and 1000, each cut into blocks of at most 1024 words.
    std::vector<uint32_t> ring(3000);
    // Word i carries sample i at position i % 2, so even samples go to single-ended 0 and odd ones
    // to single-ended 1.
    for (uint32_t i = 0; i < ring.size(); ++i) ring[i] = W(static_cast<int16_t>(i), i % 2);
    TLists lists;
    ResolveL791ScanLists(scan, lists.Sensors, lists.Diff, lists.Resolved);
    std::vector<uint32_t> seen;
    // The start 2500 plus 1500 words wraps, so the index must end at (2500 + 1500) % 3000 = 1000.
    uint32_t index = 2500;
    const TL791ScanCount n =
        ScanL791Ring(ring, index, 1500, ~0ull, scan, lists.Resolved, lists.Din,
                     [&](std::span<const uint32_t> run) { seen.insert(seen.end(), run.begin(), run.end()); });
    EXPECT_EQ(n, (TL791ScanCount{1500, 1500, 0}));
    EXPECT_EQ(index, 1000u);
    ASSERT_EQ(seen.size(), 1500u);
    for (uint32_t k = 0; k < 1500; ++k) ASSERT_EQ(seen[k], ring[(2500 + k) % 3000]) << k;
    // 1500 words split evenly over two positions give 750 each; the last even sample before index
    // 1000 is 998 and the last odd one is 999.
    ASSERT_EQ(lists.Sensors[0].size(), 750u);
    EXPECT_EQ(lists.Sensors[0].front(), 2500.0);
    EXPECT_EQ(lists.Sensors[0].back(), 998.0);
    EXPECT_EQ(lists.Sensors[1].back(), 999.0);
}

TEST(L791Ring, ABlockEndInsideTheAvailableWordsLeavesTheRestForLater)
{
    const std::vector<uint32_t> table{0};
    const TL791ScanTable scan = BuildL791ScanTable(table, 1, TFormatData::Code, {}, L791ADCModel);
    std::vector<uint32_t> ring(64);
    for (uint32_t i = 0; i < ring.size(); ++i) ring[i] = W(static_cast<int16_t>(i), 0);
    TLists lists;
    ResolveL791ScanLists(scan, lists.Sensors, lists.Diff, lists.Resolved);
    std::vector<uint32_t> recorded;
    uint32_t index = 60;
    // 20 words are available but the limit is 6: samples 60 to 63 and then 0 and 1 are delivered,
    // the index stops at 2, and the other 14 words wait for a later scan.
    const TL791ScanCount n =
        ScanL791Ring(ring, index, 20, 6, scan, lists.Resolved, lists.Din,
                     [&](std::span<const uint32_t> run) { recorded.insert(recorded.end(), run.begin(), run.end()); });
    EXPECT_EQ(n, (TL791ScanCount{6, 6, 0}));
    EXPECT_EQ(index, 2u);
    // The callback sees only the words actually consumed, not all 20 available.
    EXPECT_EQ(recorded.size(), 6u);
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{60, 61, 62, 63, 0, 1}));
}

TEST(L791Ring, AnIndexOutsideTheRingIsTakenModuloItsSize)
{
    const std::vector<uint32_t> table{0};
    const TL791ScanTable scan = BuildL791ScanTable(table, 1, TFormatData::Code, {}, L791ADCModel);
    std::vector<uint32_t> ring{W(7, 0), W(8, 0)};
    TLists lists;
    ResolveL791ScanLists(scan, lists.Sensors, lists.Diff, lists.Resolved);
    uint32_t index = 5;
    // Index 5 on a ring of 2 starts at 5 % 2 = 1, reads sample 8 and wraps the index to 0; no
    // callback is passed here.
    ScanL791Ring(ring, index, 1, ~0ull, scan, lists.Resolved, lists.Din);
    EXPECT_EQ(lists.Sensors[0], (std::vector<double>{8}));
    EXPECT_EQ(index, 0u);
}

TEST(L791MeasureRec, TheRecordIsTheRingWordByteForByte)
{
    const uint32_t word = TFakeL791Device::Word(-2, 17, 0xA5);
    TL791MeasureRec rec{};
    // Copies the word's bytes into the record, whose Data, NumChannel and CountAndErrors fields
    // must then match the three values the word was built from.
    std::memcpy(&rec, &word, sizeof rec);
    EXPECT_EQ(rec.Data, -2);
    EXPECT_EQ(rec.NumChannel, 17);
    EXPECT_EQ(rec.CountAndErrors, 0xA5);
    EXPECT_EQ(L791WordPosition(word), 17u);
    // L791WordData returns the sample as an unsigned 16-bit value, so -2 reads 0xFFFE.
    EXPECT_EQ(L791WordData(word), 0xFFFEu);
}

}  // namespace

// Frames follow from ring words through the table's averaging: checked against the board's own
// order (an entry with exponent n delivers at frames 2^n - 1, 2 x 2^n - 1, ..., in table order),
// word by word, for plain, mixed and wholly averaged tables.
TEST(L791FrameCount, EveryWordBelongsToTheFrameTheCountNames)
{
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Table;
    };
    const TCase cases[] = {
        {"three plain entries", {0, 1, 2}},
        {"plain, averaged 2 and 8, digital input", {0, 1 | Avg(1), 2 | Avg(3), kDin}},
        {"every entry averaged", {0 | Avg(2), 1 | Avg(2), 2 | Avg(5)}},
        {"one entry averaged over 64 frames", {5 | Avg(6)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Built from the table and its entry count; WordsAfter(k) gives the words delivered by k
        // frames, and FramesWithin(w) gives the frame that 0-based word w falls in.
        const TL791FrameCount count(c.Table, static_cast<uint32_t>(c.Table.size()));
        // The frame of each word the board writes over 300 frames.
        std::vector<uint64_t> frameOfWord;
        for (uint64_t f = 0; f < 300; ++f) {
            for (const uint32_t word : c.Table) {
                // Simulates the board: an entry with exponent n writes in frame f when f + 1 is a
                // multiple of 2^n, so exponent 3 writes in frames 7, 15, 23 and so on.
                const uint64_t span = uint64_t{1} << ControlWordAveraging(word);
                if ((f + 1) % span == 0) frameOfWord.push_back(f);
            }
            EXPECT_EQ(count.WordsAfter(f + 1), frameOfWord.size()) << "after frame " << f;
        }
        for (uint64_t w = 0; w < frameOfWord.size(); ++w) {
            EXPECT_EQ(count.FramesWithin(w), frameOfWord[w]) << "word " << w;
            // Stops checking words once any failure is recorded, so one wrong count does not flood
            // the output.
            if (HasFailure()) break;
        }
    }
    EXPECT_EQ(TL791FrameCount().FramesWithin(100), 0u) << "an empty table has no frames";
    // Two plain entries give two words per frame, so word 1,000,000,000,001 falls in frame
    // 500,000,000,000.
    EXPECT_EQ(TL791FrameCount(std::vector<uint32_t>{0, 1}, 2).FramesWithin(1'000'000'000'001), 500'000'000'000u);
    // Far into a long run the search still lands on the exact frame.
    const TL791FrameCount mixed(std::vector<uint32_t>{0, 1 | Avg(1), 2 | Avg(13)}, 3);
    const uint64_t far = 123'456'789'012;
    // The frame F found for word far must satisfy WordsAfter(F) ≤ far < WordsAfter(F + 1): the
    // frames before F hold at most far words, and F itself reaches past it.
    EXPECT_LE(mixed.WordsAfter(mixed.FramesWithin(far)), far);
    EXPECT_GT(mixed.WordsAfter(mixed.FramesWithin(far) + 1), far);
}
