// Settings of the L-791 ADC and DAC without a device: defaults, writers and their limits, the
// synchronisation set, block lengths with averaging, channel words sent to the board, list
// clearing, DAC word halves and the published properties.
#include <gtest/gtest.h>

#include <vector>

#include "L791ADCProperty.h"
#include "L791DACProperty.h"

using namespace vexa;

namespace {

// Bit 24 marks a digital-input entry of the control table.
constexpr uint32_t kDin = 1u << 24;
// The averaging exponent sits from bit 9 up.
constexpr uint32_t Avg(uint32_t n) { return n << 9; }

// Opens the protected FCurMeasureCount so the block tests can read the word count that
// SetCurMeasureCount derives.
class TTestL791ADC : public TL791ADCProperty {
public:
    using TADCProperty::FCurMeasureCount;
};

TEST(L791ADCSettings, ANewObjectHasTheBoardsDefaultsAndNothingMarkedModified)
{
    TL791ADCProperty adc;
    EXPECT_EQ(adc.ClassName(), "TL791ADCProperty");
    EXPECT_EQ(adc.SizeBuffer(), 524288u);
    EXPECT_EQ(adc.Frequency(), 400.0);
    EXPECT_EQ(adc.SynchroParam(), TL791SynchroParam{L791NoSync});
    EXPECT_TRUE(adc.NoSync());
    EXPECT_FALSE(adc.ModifyADCParam());
    EXPECT_EQ(adc.FormatData(), TFormatData::V);
    EXPECT_EQ(adc.ADCSensors.size(), 32u);
    EXPECT_EQ(adc.ADCDiffSensors.size(), 16u);
    EXPECT_TRUE(adc.DINSensors.empty());
    EXPECT_FALSE(adc.StreamReadDigInput());
    ASSERT_EQ(adc.ControlTableLength(), 128);
    // The 128 default entries cycle through single-ended channels 0 to 31 with range 0 and no
    // averaging, since each entry is just i & 31.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(adc.ControlTableArray(i), static_cast<uint32_t>(i & 31)) << i;
}

struct TValueCase {
    double Value;
    double Expected;
};

class L791ADCFrequency : public ::testing::TestWithParam<TValueCase> {};

// Values above 400 and exactly 0 become 400, other values, negatives included, are kept, and every
// call marks the parameters, even writing 400 over the default 400.
TEST_P(L791ADCFrequency, AboveFourHundredOrZeroGivesFourHundredAndTheParametersAreMarked)
{
    TL791ADCProperty adc;
    adc.SetFrequency(GetParam().Value);
    EXPECT_EQ(adc.Frequency(), GetParam().Expected);
    EXPECT_TRUE(adc.ModifyADCParam());
}

INSTANTIATE_TEST_SUITE_P(Values, L791ADCFrequency,
                         ::testing::Values(TValueCase{450, 400}, TValueCase{0, 400}, TValueCase{400, 400},
                                           TValueCase{150, 150}, TValueCase{-5, -5}, TValueCase{400.5, 400}));

TEST(L791ADCSettings, SizeBufferIsRoundedDownToThirtyTwoAndTooSmallGivesTheDefault)
{
    // Values under 32, zero included, give the default 524288; others are rounded down to a
    // multiple of 32, so 100 becomes 96 and 70016 (2188 × 32) stays.
    const std::vector<std::pair<uint32_t, uint32_t>> cases{{20, 524288}, {31, 524288}, {0, 524288},
                                                           {32, 32},     {100, 96},     {70016, 70016}};
    for (const auto& [value, expected] : cases) {
        TL791ADCProperty adc;
        adc.SetSizeBuffer(value);
        EXPECT_EQ(adc.SizeBuffer(), expected) << value;
        EXPECT_TRUE(adc.ModifyADCParam()) << value;
    }
}

// The set in force, the set written, the set expected afterwards, and whether the write marks the
// parameters modified.
struct TSynchroCase {
    TL791SynchroParam Current;
    TL791SynchroParam Value;
    TL791SynchroParam Expected;
    bool Marks;
};

class L791Synchro : public ::testing::TestWithParam<TSynchroCase> {};

// ApplyL791SynchroParam keeps the current set when the written one brings nothing new; otherwise
// only the first new member remains, e.g. {NoSync} written with {NoSync, TTLKadrSync} gives
// {TTLKadrSync}.
TEST_P(L791Synchro, TheFirstMemberAddedBecomesTheOnlyOne)
{
    const TSynchroCase& c = GetParam();
    EXPECT_EQ(ApplyL791SynchroParam(c.Current, c.Value), c.Expected);

    TL791ADCProperty adc;
    // The object starts at {L791NoSync}; any other starting set is written first and the flag
    // cleared, so the later checks see only the call under test.
    if (!(c.Current == adc.SynchroParam())) {
        adc.SetSynchroParam(c.Current);
        ASSERT_EQ(adc.SynchroParam(), c.Current);
        adc.SetModifyADCParam(false);
    }
    adc.SetSynchroParam(c.Value);
    EXPECT_EQ(adc.SynchroParam(), c.Expected);
    // The parameters are marked whenever the written set differs from the current one, the empty
    // set included, even though it changes nothing.
    EXPECT_EQ(adc.ModifyADCParam(), c.Marks);
    EXPECT_EQ(adc.NoSync(), c.Expected.Contains(L791NoSync));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L791Synchro,
    ::testing::Values(
        // [] only removes: the set stays, the parameters are marked all the same.
        TSynchroCase{{L791NoSync}, {}, {L791NoSync}, true},
        TSynchroCase{{L791NoSync}, {L791NoSync, L791TTLKadrSync}, {L791TTLKadrSync}, true},
        TSynchroCase{{L791NoSync}, {L791TTLStartSync, L791TTLKadrSync}, {L791TTLStartSync}, true},
        TSynchroCase{{L791TTLKadrSync}, {L791NoSync, L791TTLKadrSync}, {L791NoSync}, true},
        TSynchroCase{{L791TTLStartSync}, {L791TTLKadrSync}, {L791TTLKadrSync}, true},
        TSynchroCase{{L791TTLKadrSync}, {L791TTLKadrSync}, {L791TTLKadrSync}, false}));

TEST(L791ADCSettings, SyncTypeCodesAreTwoForAStartAndThreeForFrames)
{
    EXPECT_EQ(L791SyncType({L791NoSync}), 0u);
    EXPECT_EQ(L791SyncType({L791TTLStartSync}), 2u);
    EXPECT_EQ(L791SyncType({L791TTLKadrSync}), 3u);
    EXPECT_EQ(L791SyncType({}), 0u);
}

// The averaging exponent of each entry, the frames requested and the words expected.
struct TBlockCase {
    std::vector<uint32_t> Exponents;
    uint32_t Frames;
    uint32_t Words;
};

class L791Block : public ::testing::TestWithParam<TBlockCase> {};

// The word count is the sum over entries of frames / 2^n rounded up: exponents {0, 3} over 100
// frames give 100 + ceil(100 / 8) = 113, and exponent 31 still gives one word for 1000 frames.
TEST_P(L791Block, EachEntryDeliversOneWordPerTwoToTheNFramesRoundedUp)
{
    const TBlockCase& c = GetParam();
    TTestL791ADC adc;
    for (size_t i = 0; i < c.Exponents.size(); ++i)
        adc.SetControlTableArray(static_cast<int>(i), static_cast<uint32_t>(i) | Avg(c.Exponents[i]));
    adc.SetADCControlCount(static_cast<uint32_t>(c.Exponents.size()));
    adc.SetCurMeasureCount(c.Frames);
    EXPECT_EQ(adc.FCurMeasureCount, c.Words);
}

INSTANTIATE_TEST_SUITE_P(Cases, L791Block,
                         ::testing::Values(TBlockCase{{0, 3}, 100, 113}, TBlockCase{{0}, 1, 1},
                                           TBlockCase{{5}, 100, 4}, TBlockCase{{1, 1, 2}, 7, 10},
                                           TBlockCase{{3}, 8, 1}, TBlockCase{{3}, 9, 2}, TBlockCase{{31}, 1000, 1},
                                           TBlockCase{{0, 0, 0}, 32, 96}));

// A control entry, the Calibration0 flag, and the 16-bit word expected to reach the board.
struct TChannelWordCase {
    uint32_t Control;
    bool Calibration0;
    uint32_t Sent;
};

class L791ChannelWords : public ::testing::TestWithParam<TChannelWordCase> {};

TEST_P(L791ChannelWords, TheBoardGetsTheLowSixteenBitsOrTheDigitalInputCode)
{
    // Analog entries are sent as their low 16 bits (0xAACD1234 gives 0x1234); digital-input
    // entries keep bits 8 to 15 and get 24 in the low byte, so kDin | 0x205 gives 0x218 = 536.
    // With Calibration0 set, both kinds shown become 16.
    EXPECT_EQ(L791ChannelWord(GetParam().Control, GetParam().Calibration0), GetParam().Sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L791ChannelWords,
    ::testing::Values(TChannelWordCase{kDin | 517, false, 536},  // exponent 1, channel 5
                      TChannelWordCase{kDin | 517, true, 16}, TChannelWordCase{0xAACD1234u, false, 0x1234},
                      TChannelWordCase{kDin | 0x3F05, false, 0x3F18}, TChannelWordCase{kDin | 0xFF, false, 24},
                      TChannelWordCase{197, false, 197}, TChannelWordCase{197, true, 16}));

TEST(L791ADCSettings, ClearingEmptiesTheListsTheTableFeedsTheDigitalInputListForItsEntries)
{
    TL791ADCProperty adc;
    // A digital-input entry with its differential bit set still feeds the digital-input list.
    adc.SetControlTable("0;" + std::to_string(kDin | 32 | 3) + ";34;");
    adc.SetADCControlCount(3);
    for (auto& l : adc.ADCSensors) l = {1.0};
    for (auto& l : adc.ADCDiffSensors) l = {1.0};
    adc.DINSensors = {7};
    // Only the lists the entries feed are emptied: single-ended 0, pair 2 and the digital-input
    // list; single-ended 2 and 3 and pair 3 keep their value, so the digital entry's channel bits
    // clear nothing.
    adc.ClearSensors();
    EXPECT_TRUE(adc.ADCSensors[0].empty());
    EXPECT_TRUE(adc.ADCDiffSensors[2].empty());
    EXPECT_TRUE(adc.DINSensors.empty());
    EXPECT_EQ(adc.ADCDiffSensors[3].size(), 1u);
    EXPECT_EQ(adc.ADCSensors[3].size(), 1u);
    EXPECT_EQ(adc.ADCSensors[2].size(), 1u);
}

TEST(L791ADCSettings, SynchroParamIsPublishedWithItsDefault)
{
    TL791ADCProperty adc;
    const TPropInfo* info = adc.FindProperty("SynchroParam");
    ASSERT_NE(info, nullptr);
    // The text form lists the set in brackets, and the property counts as default only while it
    // holds [L791NoSync].
    EXPECT_EQ(info->GetText(adc), "[L791NoSync]");
    EXPECT_TRUE(info->IsDefault(adc));
    info->SetText(adc, "[L791TTLStartSync]");
    EXPECT_EQ(adc.SynchroParam(), TL791SynchroParam{L791TTLStartSync});
    EXPECT_FALSE(info->IsDefault(adc));
    EXPECT_EQ(adc.FindProperty("SyncPorog"), nullptr);
    ASSERT_NE(adc.FindProperty("ControlTable"), nullptr);
}

TEST(L791DACSettings, ANewObjectOutputsAt125kHzWithTheBaseDefaults)
{
    TL791DACProperty dac;
    EXPECT_EQ(dac.ClassName(), "TL791DACProperty");
    EXPECT_EQ(dac.Frequency(), 125.0);
    EXPECT_EQ(dac.SizeBuffer(), 8192u);
    EXPECT_EQ(dac.StepCount(), 2u);
    EXPECT_EQ(dac.KoefDACCount(), 0);
    // No default: a form always stores the rate.
    const TPropInfo* info = dac.FindProperty("Frequency");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->IsDefault(dac));
    EXPECT_EQ(dac.FindProperty("FrequencyDiv"), nullptr);
}

class L791DACFrequency : public ::testing::TestWithParam<TValueCase> {};

TEST_P(L791DACFrequency, Above125OrZeroGives125AndTheStreamIsMarkedModified)
{
    TL791DACProperty dac;
    // The flag is cleared first, so the check shows that SetFrequency itself marks it.
    dac.SetModifyDACParam(false);
    dac.SetFrequency(GetParam().Value);
    // Above 125 or exactly 0 gives 125; other values, negatives included, are kept, e.g. -10 stays
    // -10.
    EXPECT_EQ(dac.Frequency(), GetParam().Expected);
    EXPECT_TRUE(dac.ModifyDACParam());
}

INSTANTIATE_TEST_SUITE_P(Values, L791DACFrequency,
                         ::testing::Values(TValueCase{200, 125}, TValueCase{0, 125}, TValueCase{50, 50},
                                           TValueCase{-10, -10}, TValueCase{125, 125}, TValueCase{125.1, 125}));

// A DAC code and the 16-bit half expected for it.
struct THalfCase {
    int32_t Code;
    uint16_t Half;
};

class L791DACHalves : public ::testing::TestWithParam<THalfCase> {};

TEST_P(L791DACHalves, TheCodeInTwelveBitsWithBitTwelveSet)
{
    // The half is the code clamped to -2048..2047, as a 16-bit two's-complement pattern with bit
    // 12 set: 1 gives 0x1001, -1 stays 0xFFFF since bit 12 is already set, and 6000 clamps to
    // 2047, giving 0x17FF.
    EXPECT_EQ(L791DACHalf(GetParam().Code), GetParam().Half) << GetParam().Code;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, L791DACHalves,
    ::testing::Values(THalfCase{2047, 0x17FF}, THalfCase{-2047, 0xF801}, THalfCase{0, 0x1000}, THalfCase{1, 0x1001},
                      THalfCase{-1, 0xFFFF}, THalfCase{-2048, 0xF800},
                      // Beyond the board's range the level saturates instead of wrapping round.
                      THalfCase{2048, 0x17FF}, THalfCase{6000, 0x17FF}, THalfCase{-3000, 0xF800},
                      THalfCase{INT32_MAX, 0x17FF}, THalfCase{INT32_MIN, 0xF800}));

}  // namespace
