// DAC settings: defaults, buffer sizes, step counts, stop levels, divider, coefficients, text form,
// and the marking of modified parameters that stops a running stream.
#include <gtest/gtest.h>

#include <climits>
#include <type_traits>

#include "DACTestSupport.h"
#include "Published.h"
#include "Streaming.h"

using namespace vexa;

// Only the E14-140 property can be constructed; the base TDACProperty keeps at least one pure
// virtual member.
TEST(DACSettings, BaseIsAbstractAndTheE140IsNot)
{
    EXPECT_TRUE(std::is_abstract_v<TDACProperty>);
    EXPECT_FALSE(std::is_abstract_v<TE140DACProperty>);
}

// Pins the state right after construction: both modified flags start true, so a set-up is still
// owed, and neither the buffer nor the position counter pointer is held yet.
TEST(DACSettings, NewObject)
{
    TTestE140DAC dac;
    EXPECT_EQ(dac.ClassName(), "TE140DACProperty");
    EXPECT_EQ(dac.SizeBuffer(), 8192u);
    EXPECT_EQ(dac.StepCount(), 2u);
    EXPECT_EQ(dac.FormatData(), TFormatData::V);
    EXPECT_EQ(dac.StopConstDAC0(), 0);
    EXPECT_EQ(dac.StopConstDAC1(), 0);
    EXPECT_EQ(dac.RealFrequency(), 0.0);
    EXPECT_EQ(dac.FrequencyDiv(), 8);
    EXPECT_TRUE(dac.ModifyDACParam());
    EXPECT_TRUE(dac.FModifySizeBuffer);
    EXPECT_EQ(dac.KoefDACCount(), 0);
    EXPECT_EQ(dac.FData, nullptr);
    EXPECT_EQ(dac.FSync, nullptr);
    EXPECT_EQ(dac.NumStepSwapping(), 0u);
}

// One row of the buffer-size table: the value passed to SetSizeBuffer and the size read back.
struct SizeCase {
    uint32_t written;
    uint32_t expected;
};

class DACSizeBuffer : public testing::TestWithParam<SizeCase> {};

// Both flags are cleared first so the checks show that the setter itself sets them. Sizes from
// 8192 up are rounded down to a multiple of 8192, e.g. 20000 / 8192 = 2 gives 16384; anything
// below 8192, 0 included, becomes 4096.
TEST_P(DACSizeBuffer, RoundsDownToMultiplesOf8192Or4096)
{
    TTestE140DAC dac;
    dac.SetModifyDACParam(false);
    dac.FModifySizeBuffer = false;
    dac.SetSizeBuffer(GetParam().written);
    EXPECT_EQ(dac.SizeBuffer(), GetParam().expected);
    EXPECT_TRUE(dac.ModifyDACParam());
    EXPECT_TRUE(dac.FModifySizeBuffer);
}

// UINT32_MAX rounds down without overflow to the last multiple of 8192 that fits.
INSTANTIATE_TEST_SUITE_P(Table, DACSizeBuffer,
                         testing::Values(SizeCase{0, 4096}, SizeCase{1, 4096}, SizeCase{4096, 4096},
                                         SizeCase{8191, 4096}, SizeCase{8192, 8192}, SizeCase{16383, 8192},
                                         SizeCase{20000, 16384}, SizeCase{65536, 65536},
                                         SizeCase{UINT32_MAX, UINT32_MAX / 8192 * 8192}));

// Buffer size written first, step count written next, step count expected afterwards.
struct StepCase {
    uint32_t sizeBuffer;
    uint32_t written;
    uint32_t expected;
};

class DACStepCount : public testing::TestWithParam<StepCase> {};

// ModifyDACParam is cleared after the buffer write so only the step write is observed. A count is
// kept only when it divides the buffer: 8192 % 3 != 0 leaves the default 2, while 24576 = 3 × 8192
// takes 3; 0 and counts larger than the buffer are refused.
TEST_P(DACStepCount, AcceptsOnlyDivisorsOfTheBuffer)
{
    TTestE140DAC dac;
    dac.SetSizeBuffer(GetParam().sizeBuffer);
    dac.SetModifyDACParam(false);
    dac.SetStepCount(GetParam().written);
    EXPECT_EQ(dac.StepCount(), GetParam().expected);
    // Accepted or not, a different value marks the parameters modified.
    EXPECT_EQ(dac.ModifyDACParam(), GetParam().written != 2);
}

// Every buffer size here is one SetSizeBuffer keeps as written, so each row tests the divisor rule
// alone.
INSTANTIATE_TEST_SUITE_P(Table, DACStepCount,
                         testing::Values(StepCase{8192, 3, 2}, StepCase{8192, 4, 4}, StepCase{8192, 0, 2},
                                         StepCase{8192, 2, 2}, StepCase{8192, 1, 1}, StepCase{8192, 8192, 8192},
                                         StepCase{8192, 8193, 2}, StepCase{8192, 16384, 2},
                                         StepCase{4096, 4096, 4096}, StepCase{4096, 8192, 2},
                                         StepCase{24576, 3, 3}, StepCase{24576, 6, 6}));

// The divisor rule is checked only when the step count is written, so shrinking the buffer
// afterwards leaves 16384 steps for 8192 words, a state the set-up in the device tests refuses.
TEST(DACSettings, StepCountIsNotCheckedAgainWhenTheBufferShrinks)
{
    TTestE140DAC dac;
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(16384);
    dac.SetSizeBuffer(8192);
    EXPECT_EQ(dac.StepCount(), 16384u);
}

// Value written to both stop levels and the value each must read back.
struct StopCase {
    int32_t written;
    int32_t expected;
};

class DACStopLevels : public testing::TestWithParam<StopCase> {};

// Both channels are clamped to the range -5000..5000, so INT32_MIN and INT32_MAX end at the bounds
// and values inside it, such as 1200, are kept.
TEST_P(DACStopLevels, AreLimitedToFiveVolts)
{
    TTestE140DAC dac;
    dac.SetStopConstDAC0(-7000);  // an out-of-range value first: the next one is still taken as it is
    dac.SetStopConstDAC1(6000);
    dac.SetModifyDACParam(false);
    dac.SetStopConstDAC0(GetParam().written);
    dac.SetStopConstDAC1(GetParam().written);
    EXPECT_EQ(dac.StopConstDAC0(), GetParam().expected);
    EXPECT_EQ(dac.StopConstDAC1(), GetParam().expected);
    EXPECT_FALSE(dac.ModifyDACParam()) << "stop levels are not stream settings";
}

INSTANTIATE_TEST_SUITE_P(Table, DACStopLevels,
                         testing::Values(StopCase{6000, 5000}, StopCase{-7000, -5000}, StopCase{1200, 1200},
                                         StopCase{5000, 5000}, StopCase{-5000, -5000}, StopCase{5001, 5000},
                                         StopCase{0, 0}, StopCase{INT32_MAX, 5000}, StopCase{INT32_MIN, -5000}));

// Divider written and divider read back.
struct DivCase {
    uint16_t written;
    uint16_t expected;
};

class DACFrequencyDiv : public testing::TestWithParam<DivCase> {};

// The divider is clamped to 1..8 (0 becomes 1, 9 and 65535 become 8), and every write marks the
// stream settings modified, even 8, which equals the default.
TEST_P(DACFrequencyDiv, IsLimitedToOneToEight)
{
    TTestE140DAC dac;
    dac.SetModifyDACParam(false);
    dac.SetFrequencyDiv(GetParam().written);
    EXPECT_EQ(dac.FrequencyDiv(), GetParam().expected);
    EXPECT_TRUE(dac.ModifyDACParam());
}

INSTANTIATE_TEST_SUITE_P(Table, DACFrequencyDiv,
                         testing::Values(DivCase{0, 1}, DivCase{1, 1}, DivCase{5, 5}, DivCase{8, 8}, DivCase{9, 8},
                                         DivCase{65535, 8}));

// The data format only chooses how later values are read; writing it never marks the stream
// settings modified, as the marks table also shows.
TEST(DACSettings, FormatDataIsAPlainField)
{
    TTestE140DAC dac;
    dac.SetModifyDACParam(false);
    dac.SetFormatData(TFormatData::Code);
    EXPECT_EQ(dac.FormatData(), TFormatData::Code);
    EXPECT_FALSE(dac.ModifyDACParam());
}

// Every stream setting stops a running stream of an attached device: stop request and bit 1 cleared.
struct MarkCase {
    // name becomes the test suffix through the name generator below, write makes one setter call,
    // and stops tells whether that call must stop the DAC stream.
    const char* name;
    void (*write)(TTestE140DAC&);
    bool stops;
};

class DACSettingMarks : public testing::TestWithParam<MarkCase> {};

// A stopping write must issue exactly one StopLDeviceEx(2), clear StatusDACRunning through the
// component's status procedure while StatusADCRunning stays, and leave ModifyDACParam true.
TEST_P(DACSettingMarks, StopsARunningStream)
{
    TFakeLDevice dev;
    TTestE140DAC dac;
    TComponentDouble component;
    component.Wire(dac);
    AttachConnected(dac, dev);
    dac.SetModifyDACParam(false);
    dac.FStatusVexa = StatusADCRunning | StatusDACRunning;

    GetParam().write(dac);

    EXPECT_EQ(dev.Count("StopLDeviceEx(2)"), GetParam().stops ? 1 : 0);
    EXPECT_EQ(dac.FStatusVexa, GetParam().stops ? StatusADCRunning : StatusADCRunning | StatusDACRunning);
    EXPECT_EQ(dac.ModifyDACParam(), GetParam().stops);
    EXPECT_EQ(dev.Count("StopLDeviceEx(1)"), 0) << "the ADC stream is not the DAC's";
}

// SizeBufferSame and StepCountRejected stop the stream although the stored value ends unchanged;
// among the stream settings only StepCountSame, writing the current count of 2, is skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, DACSettingMarks,
    testing::Values(MarkCase{"SizeBuffer", [](TTestE140DAC& d) { d.SetSizeBuffer(16384); }, true},
                    MarkCase{"SizeBufferSame", [](TTestE140DAC& d) { d.SetSizeBuffer(8192); }, true},
                    MarkCase{"StepCountAccepted", [](TTestE140DAC& d) { d.SetStepCount(4); }, true},
                    MarkCase{"StepCountRejected", [](TTestE140DAC& d) { d.SetStepCount(3); }, true},
                    MarkCase{"StepCountSame", [](TTestE140DAC& d) { d.SetStepCount(2); }, false},
                    MarkCase{"FrequencyDiv", [](TTestE140DAC& d) { d.SetFrequencyDiv(4); }, true},
                    MarkCase{"StopLevel", [](TTestE140DAC& d) { d.SetStopConstDAC0(100); }, false},
                    MarkCase{"FormatData", [](TTestE140DAC& d) { d.SetFormatData(TFormatData::mV); }, false}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// SetModifyDACParam acts only on a change from false to true with a device attached. It then stops
// the DAC stream and writes the status word with the DAC bit cleared; the word held only
// StatusDACRunning, so 0 is written.
TEST(DACModifyParam, SameValueOrNoDeviceSendsNothing)
{
    TFakeLDevice dev;
    TTestE140DAC dac;
    TComponentDouble component;
    component.Wire(dac);
    dac.FStatusVexa = StatusDACRunning;

    dac.SetModifyDACParam(true);  // already true after construction
    dac.SetModifyDACParam(false);
    dac.SetModifyDACParam(true);  // no device attached
    EXPECT_TRUE(component.StatusWrites.empty());

    AttachConnected(dac, dev);
    dac.SetModifyDACParam(false);
    EXPECT_TRUE(dev.Calls.empty()) << "marking as current sends nothing";
    dac.SetModifyDACParam(true);
    EXPECT_EQ(dev.Calls, std::vector<std::string>{"StopLDeviceEx(2)"});
    EXPECT_EQ(component.StatusWrites, std::vector<uint16_t>{0});
}

// KoefDAC reads 0 for any index outside FKoefDAC, and SetKoefDAC ignores such an index instead of
// growing the vector; the vector starts empty, so index 0 is outside it too.
TEST(DACKoef, OutsideTheArrayReadsZeroAndWritesNothing)
{
    TTestE140DAC dac;
    for (int i : {-1, 0, 3, 4}) EXPECT_EQ(dac.KoefDAC(i), 0.0f) << i;
    dac.SetKoefDAC(0, 5.0f);
    dac.SetKoefDAC(-1, 5.0f);
    EXPECT_EQ(dac.KoefDACCount(), 0);

    // With four entries assigned directly, 4 and INT_MIN are still refused and only index 3 is
    // written.
    dac.FKoefDAC.assign(4, 0.0f);
    dac.SetKoefDAC(4, 7.0f);
    dac.SetKoefDAC(INT_MIN, 7.0f);
    dac.SetKoefDAC(3, 1.5f);
    EXPECT_EQ(dac.FKoefDAC, (std::vector<float>{0, 0, 0, 1.5f}));
    EXPECT_EQ(dac.KoefDAC(3), 1.5f);
    EXPECT_EQ(dac.KoefDAC(4), 0.0f);
}

// rev goes into FRev; stored is what KoefDAC must read back after writing the value at index.
struct KoefCase {
    const char* rev;
    int index;
    float written;
    float stored;
};

class DACKoefRevision : public testing::TestWithParam<KoefCase> {};

TEST_P(DACKoefRevision, RevisionBOffsetsAreTimesSixteen)
{
    TTestE140DAC dac;
    dac.FRev = GetParam().rev;
    dac.FKoefDAC.assign(4, 0.0f);
    dac.SetKoefDAC(GetParam().index, GetParam().written);
    EXPECT_EQ(dac.KoefDAC(GetParam().index), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Table, DACKoefRevision,
                         testing::Values(KoefCase{"B", 0, 2.0f, 32.0f}, KoefCase{"B", 1, -1.5f, -24.0f},
                                         KoefCase{"B", 2, 1.01f, 1.01f}, KoefCase{"B", 3, 0.99f, 0.99f},
                                         KoefCase{"A", 0, 2.0f, 2.0f}, KoefCase{"A", 1, -1.5f, -1.5f},
                                         KoefCase{"C", 0, 2.0f, 2.0f}, KoefCase{"b", 0, 2.0f, 2.0f},
                                         KoefCase{"", 1, 3.0f, 3.0f}));

// SetNumStepSwapping calls FStepSwapping and stamps FTimeControlConnect with Now() only on a
// change of step. Writing 0 over the initial 0 does nothing, the repeated 1 keeps the first stamp,
// and the notices are 1 then 0; the clock moves 5 ms between writes so a new stamp shows.
TEST(DACStepSwapping, OneNoticePerChangeOfStep)
{
    TManualClock clock;
    TTestE140DAC dac;
    TComponentDouble component;
    component.Wire(dac);

    dac.SetNumStepSwapping(0);
    EXPECT_TRUE(component.Steps.empty());
    EXPECT_EQ(dac.FTimeControlConnect, 0.0);

    clock.AdvanceMs(5);
    dac.SetNumStepSwapping(1);
    const TDateTime first = dac.FTimeControlConnect;
    EXPECT_EQ(first, Now());
    clock.AdvanceMs(5);
    dac.SetNumStepSwapping(1);
    EXPECT_EQ(dac.FTimeControlConnect, first) << "no change of step, no new stamp";
    dac.SetNumStepSwapping(0);
    EXPECT_EQ(dac.FTimeControlConnect, Now());
    EXPECT_EQ(component.Steps, (std::vector<uint32_t>{1, 0}));

    dac.FStepSwapping = nullptr;  // the L-791 wires no notice
    // With no procedure wired the step number is still stored.
    dac.SetNumStepSwapping(7);
    EXPECT_EQ(dac.NumStepSwapping(), 7u);
}

// WriteProperties writes nothing for a property at its default and one indented "prefix + name =
// value" line for each other one. The values are those left by the setters, e.g. 20000 becomes
// 16384 and 6000 becomes 5000.
TEST(DACTextForm, DefaultsAreLeftOutOthersWritten)
{
    TTestE140DAC dac;
    std::string out;
    WriteProperties(out, dac, "  ", "DAC.");
    EXPECT_EQ(out, "");

    dac.SetSizeBuffer(20000);
    dac.SetFormatData(TFormatData::mV);
    dac.SetStopConstDAC0(-300);
    dac.SetStopConstDAC1(6000);
    dac.SetStepCount(4);
    dac.SetFrequencyDiv(3);
    out.clear();
    WriteProperties(out, dac, "  ", "DAC.");
    EXPECT_EQ(out,
              "  DAC.SizeBuffer = 16384\n"
              "  DAC.FormatData = mV\n"
              "  DAC.StopConstDAC0 = -300\n"
              "  DAC.StopConstDAC1 = 5000\n"
              "  DAC.StepCount = 4\n"
              "  DAC.FrequencyDiv = 3\n");

    // Reading the text back into a fresh object through SetPropertyText gives the same text again,
    // so the written form round-trips.
    TTestE140DAC back;
    SetPropertyText(back, "SizeBuffer", "16384");
    SetPropertyText(back, "FormatData", "mV");
    SetPropertyText(back, "StopConstDAC0", "-300");
    SetPropertyText(back, "StopConstDAC1", "5000");
    SetPropertyText(back, "StepCount", "4");
    SetPropertyText(back, "FrequencyDiv", "3");
    std::string again;
    WriteProperties(again, back, "  ", "DAC.");
    EXPECT_EQ(again, out);
}

// SetPropertyText goes through the same setters, so rounding, clamping and the divisor rule apply.
// 70000, beyond what the 16-bit divider holds, and the unknown unit kV throw EPropertyError
// instead.
TEST(DACTextForm, ReadingGoesThroughTheWriters)
{
    TTestE140DAC dac;
    SetPropertyText(dac, "SizeBuffer", "20000");
    SetPropertyText(dac, "FrequencyDiv", "0");
    SetPropertyText(dac, "StopConstDAC0", "-9000");
    SetPropertyText(dac, "StepCount", "3");
    EXPECT_EQ(dac.SizeBuffer(), 16384u);
    EXPECT_EQ(dac.FrequencyDiv(), 1);
    EXPECT_EQ(dac.StopConstDAC0(), -5000);
    EXPECT_EQ(dac.StepCount(), 2u);
    EXPECT_THROW(SetPropertyText(dac, "FrequencyDiv", "70000"), EPropertyError);
    EXPECT_THROW(SetPropertyText(dac, "FormatData", "kV"), EPropertyError);
}
