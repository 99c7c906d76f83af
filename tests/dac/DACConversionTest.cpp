// Conversion of volts, millivolts and codes into calibrated DAC codes: ranges of both revisions,
// calibration of each channel, ties to even, missing coefficients, saturation.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "DACProperty.h"

using namespace vexa;

struct RoundCase {
    double x;
    double expected;
};

class DACRoundHalfEven : public testing::TestWithParam<RoundCase> {};

// Exact equality is intended: each expected value is an integer a double holds exactly, so any
// slip in tie handling shows.
TEST_P(DACRoundHalfEven, TiesGoToTheEvenNeighbour)
{
    EXPECT_EQ(RoundHalfEven(GetParam().x), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DACRoundHalfEven,
                         testing::Values(RoundCase{0.5, 0}, RoundCase{1.5, 2}, RoundCase{2.5, 2}, RoundCase{-0.5, 0},
                                         RoundCase{-1.5, -2}, RoundCase{-2.5, -2}, RoundCase{1023.5, 1024},
                                         RoundCase{1022.5, 1022}, RoundCase{409.4, 409}, RoundCase{409.6, 410},
                                         RoundCase{-409.6, -410}, RoundCase{0.49999999999999994, 0},
                                         RoundCase{4503599627370497.0, 4503599627370497.0}));

// The result must not follow the floating-point environment: under upward rounding 2.5 still gives
// 2, and under downward rounding 3.5 still gives 4. The saved mode is restored right after the two
// calls, so later tests run in the mode they started with.
TEST(DACRoundHalfEven, DoesNotDependOnTheRoundingMode)
{
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const double up = RoundHalfEven(2.5);
    std::fesetround(FE_DOWNWARD);
    const double down = RoundHalfEven(3.5);
    std::fesetround(saved);
    EXPECT_EQ(up, 2.0);
    EXPECT_EQ(down, 4.0);
}

// One conversion: the value in the given format, the full-scale code, the calibration array and
// the channel index, with the code DACValueToCode must return.
struct CodeCase {
    const char* name;
    TFormatData format;
    double value;
    uint16_t range;
    // As the Calibration and MissingCoefficients rows use it, the first half holds one offset per
    // channel and the second half one scale per channel, so a two-entry array calibrates only
    // channel 0.
    std::vector<float> koef;
    int channel;
    int32_t expected;
};

class DACCodeConversion : public testing::TestWithParam<CodeCase> {};

TEST_P(DACCodeConversion, MatchesTheCalibratedFormula)
{
    const CodeCase& c = GetParam();
    EXPECT_EQ(DACValueToCode(c.format, c.value, c.range, c.koef, c.channel), c.expected);
}

// Offsets 0 and scales 1 for two channels, so values convert uncalibrated.
const std::vector<float> Plain{0, 0, 1, 1};

// Revision A's full scale is 2047 at 5 V: volts are multiplied by 2047 / 5 and millivolts by 2047
// / 5000. One volt gives 409.4, so 409, and 2.5 V gives the tie 1023.5, so 1024. Code input is
// only rounded, and its coefficients are ignored.
INSTANTIATE_TEST_SUITE_P(
    RevisionA, DACCodeConversion,
    testing::Values(CodeCase{"Plus5V", TFormatData::V, 5.0, 2047, Plain, 0, 2047},
                    CodeCase{"Minus5V", TFormatData::V, -5.0, 2047, Plain, 1, -2047},
                    CodeCase{"Half5VTieToEven", TFormatData::V, 2.5, 2047, Plain, 0, 1024},
                    CodeCase{"MinusHalf5VTieToEven", TFormatData::V, -2.5, 2047, Plain, 1, -1024},
                    CodeCase{"Zero", TFormatData::V, 0.0, 2047, Plain, 0, 0},
                    CodeCase{"OneVolt", TFormatData::V, 1.0, 2047, Plain, 0, 409},
                    CodeCase{"Thousand_mV", TFormatData::mV, 1000.0, 2047, Plain, 0, 409},
                    CodeCase{"Plus5000_mV", TFormatData::mV, 5000.0, 2047, Plain, 1, 2047},
                    CodeCase{"Minus2500_mVTie", TFormatData::mV, -2500.0, 2047, Plain, 0, -1024},
                    CodeCase{"CodeTieDown", TFormatData::Code, 1022.5, 2047, Plain, 0, 1022},
                    CodeCase{"CodeTieUp", TFormatData::Code, 1023.5, 2047, Plain, 0, 1024},
                    CodeCase{"CodeIgnoresCalibration", TFormatData::Code, -300.0, 2047, {50, 50, 2, 2}, 0, -300}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Revision B's full scale is 32767: 1 V gives 6553.4, so 6553, and 1 mV gives 6.5534, so 7.
INSTANTIATE_TEST_SUITE_P(
    RevisionB, DACCodeConversion,
    testing::Values(CodeCase{"Plus5V", TFormatData::V, 5.0, 32767, Plain, 0, 32767},
                    CodeCase{"Minus5V", TFormatData::V, -5.0, 32767, Plain, 1, -32767},
                    CodeCase{"Half5VTieToEven", TFormatData::V, 2.5, 32767, Plain, 0, 16384},
                    CodeCase{"OneVolt", TFormatData::V, 1.0, 32767, Plain, 1, 6553},
                    CodeCase{"One_mV", TFormatData::mV, 1.0, 32767, Plain, 0, 7},
                    CodeCase{"Minus5000_mV", TFormatData::mV, -5000.0, 32767, Plain, 0, -32767}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Offsets 32 and -16 (revision B descriptor offsets 2 and -1, stored × 16), scales 0.5 and 2.
const std::vector<float> Calibrated{32, -16, 0.5f, 2.0f};

// Each channel's code is scale × (range × volts / 5 + offset), rounded half to even.
INSTANTIATE_TEST_SUITE_P(
    Calibration, DACCodeConversion,
    testing::Values(
        // 0.5 × (32767 × 1 / 5 + 32) = 0.5 × 6585.4 = 3292.7
        CodeCase{"Channel0Volts", TFormatData::V, 1.0, 32767, Calibrated, 0, 3293},
        // 2 × (32767 × 1 / 5 − 16) = 2 × 6537.4 = 13074.8
        CodeCase{"Channel1Volts", TFormatData::V, 1.0, 32767, Calibrated, 1, 13075},
        // 0.5 × (32 + 32767 × 1000 / 5000) = 0.5 × 6585.4
        CodeCase{"Channel0Millivolts", TFormatData::mV, 1000.0, 32767, Calibrated, 0, 3293},
        // Zero volts give the offset, scaled: 0.5 × 32 and 2 × −16.
        CodeCase{"Channel0ZeroIsOffset", TFormatData::V, 0.0, 32767, Calibrated, 0, 16},
        CodeCase{"Channel1ZeroIsOffset", TFormatData::mV, 0.0, 32767, Calibrated, 1, -32},
        // Ties reached through the offset: 1 × (0 + 0.5) and 1 × (0 + 1.5).
        CodeCase{"OffsetTieDown", TFormatData::V, 0.0, 2047, {0.5f, 0, 1, 1}, 0, 0},
        CodeCase{"OffsetTieUp", TFormatData::mV, 0.0, 2047, {0, 1.5f, 1, 1}, 1, 2}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Empty arrays, channels beyond the calibrated count and negative channels fall back to the
// uncalibrated formula. With {100, 2}, channel 0 gets offset 100 and scale 2, so 0 V gives 2 × 100
// = 200, while channel 1 stays plain.
INSTANTIATE_TEST_SUITE_P(
    MissingCoefficients, DACCodeConversion,
    testing::Values(CodeCase{"EmptyArray", TFormatData::V, 5.0, 2047, {}, 0, 2047},
                    CodeCase{"EmptyArrayChannel1", TFormatData::mV, -1000.0, 2047, {}, 1, -409},
                    CodeCase{"OnePairOnlyChannel1", TFormatData::V, 5.0, 2047, {100, 2}, 1, 2047},
                    CodeCase{"OnePairChannel0", TFormatData::V, 0.0, 2047, {100, 2}, 0, 200},
                    CodeCase{"ChannelOutOfRange", TFormatData::V, 5.0, 2047, Calibrated, 2, 2047},
                    CodeCase{"NegativeChannel", TFormatData::V, 5.0, 2047, Calibrated, -1, 2047}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Saturation, DACCodeConversion,
    testing::Values(CodeCase{"HugeCode", TFormatData::Code, 1e12, 2047, Plain, 0, INT32_MAX},
                    CodeCase{"HugeNegative", TFormatData::Code, -1e12, 2047, Plain, 0, INT32_MIN},
                    CodeCase{"Infinity", TFormatData::V, std::numeric_limits<double>::infinity(), 2047, Plain, 0,
                             INT32_MAX},
                    CodeCase{"NaN", TFormatData::V, std::numeric_limits<double>::quiet_NaN(), 2047, Plain, 0, 0},
                    CodeCase{"JustInside", TFormatData::Code, 2147483646.6, 2047, Plain, 0, INT32_MAX}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Codes outside the 16-bit range clamp to 32767 or -32768 instead of keeping their low bits.
// Keeping them would turn 32768 into -32768 and 40000 into a negative word.
TEST(DACWord16, SaturatesInsteadOfWrapping)
{
    EXPECT_EQ(DACCodeToWord16(32767), 32767);
    EXPECT_EQ(DACCodeToWord16(32768), 32767);
    EXPECT_EQ(DACCodeToWord16(40000), 32767);
    EXPECT_EQ(DACCodeToWord16(-32768), -32768);
    EXPECT_EQ(DACCodeToWord16(-40000), -32768);
    EXPECT_EQ(DACCodeToWord16(-2047), -2047);
    EXPECT_EQ(DACCodeToWord16(INT32_MIN), -32768);
}
