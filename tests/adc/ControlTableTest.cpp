// Control words, their decodings and the table's text form, alone and through the ADC object.
#include <gtest/gtest.h>

#include "ControlTable.h"
#include "E140ADCProperty.h"
#include "Published.h"
#include "Streaming.h"

using namespace vexa;

// Each of the first Count entries is written as an unsigned decimal followed by ';', and the count
// is capped at the table's length. So {3,4} with Count 5 yields "3;4;", and 0xFFFFFFFF prints as
// 4294967295.
TEST(ControlTableText, WritesEntriesUpToTheCount)
{
    struct Case {
        std::vector<uint32_t> Words;
        uint32_t Count;
        const char* Text;
    };
    const Case cases[] = {
        {{32, 1, 7}, 2, "32;1;"},
        {{32, 1}, 0, ""},
        {{0xFFFFFFFFu}, 1, "4294967295;"},
        {{0, 5}, 2, "0;5;"},
        {{3, 4}, 5, "3;4;"},  // a count beyond the table writes only what exists
    };
    for (const Case& c : cases) EXPECT_EQ(ControlTableToText(c.Words, c.Count), c.Text) << c.Text;
}

// Expected quirks: empty or non-numeric fields and "+-5" store 0. "-1" stores its 32-bit pattern,
// while "4294967295" stores 0. A text whose last field lacks ';', as in "32;1", keeps 32 in entry
// 0 and clears every entry from 1 on.
TEST(ControlTableText, ReadsFieldsWithTheirOddCases)
{
    struct Case {
        const char* Text;
        std::vector<std::pair<int, uint32_t>> Expected;  // entries checked; the others keep i AND 31
        int ZeroFrom;                                     // entries from here on must be 0 (-1: none)
    };
    const Case cases[] = {
        {"5;6;7;", {{0, 5}, {1, 6}, {2, 7}}, -1},
        {"32;1", {{0, 32}}, 1},
        {"x;;7;", {{0, 0}, {1, 0}, {2, 7}}, -1},
        {"", {{0, 0}}, -1},
        {"4294967295;", {{0, 0}}, -1},
        {"-1;2147483647;", {{0, 0xFFFFFFFFu}, {1, 2147483647u}}, -1},
        {"12;;", {{0, 12}, {1, 0}}, -1},
        {"+-5;+7;", {{0, 0}, {1, 7}}, -1},  // one sign at most
    };
    for (const Case& c : cases) {
        // Starting from the default table makes untouched entries visible, because each one still
        // holds i AND 31.
        TControlTableArray table = DefaultControlTable(128);
        ControlTableFromText(c.Text, table);
        std::vector<uint32_t> expected = DefaultControlTable(128);
        for (auto [i, v] : c.Expected) expected[static_cast<size_t>(i)] = v;
        // Only cases like "32;1" clear the tail, so the other cases prove that reading leaves
        // unmentioned entries alone.
        if (c.ZeroFrom >= 0)
            for (size_t i = static_cast<size_t>(c.ZeroFrom); i < expected.size(); ++i) expected[i] = 0;
        EXPECT_EQ(table, expected) << '"' << c.Text << '"';
    }
}

// With 200 fields and 128 slots, the table keeps its size, and the last slot gets field 127, which
// is 1000 + 127 = 1127.
TEST(ControlTableText, NeverReadsMoreFieldsThanTheTableHolds)
{
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::to_string(1000 + i) + ";";
    TControlTableArray table = DefaultControlTable(128);
    ControlTableFromText(text, table);
    ASSERT_EQ(table.size(), 128u);
    EXPECT_EQ(table.front(), 1000u);
    EXPECT_EQ(table.back(), 1127u);
}

// The first case traces the layout: bits 0 and 2 give physical 5, bit 5 differential, bits 6 and 7
// range 3, and bit 24 DIN. 517 = 512 + 5 puts averaging 1 at bit 9, and an all-ones word reads 31
// in the 5-bit fields and 7 in the range field.
TEST(ControlWordDecoding, ExtractsEachField)
{
    struct Case {
        uint32_t Word;
        uint16_t Physical;
        bool Differential;
        uint16_t Range;
        bool DIN;
        uint16_t Averaging;
    };
    const Case cases[] = {
        {(1u << 0) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 24), 5, true, 3, true, 0},
        {32, 0, true, 0, false, 0},
        {31, 31, false, 0, false, 0},
        {0x1C0, 0, false, 7, false, 0},
        {517, 5, false, 0, false, 1},
        {0xFFFFFFFFu, 31, true, 7, true, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlWordPhysical(c.Word), c.Physical) << c.Word;
        EXPECT_EQ(ControlWordDifferential(c.Word), c.Differential) << c.Word;
        EXPECT_EQ(ControlWordRange(c.Word), c.Range) << c.Word;
        EXPECT_EQ(ControlWordDIN(c.Word), c.DIN) << c.Word;
        EXPECT_EQ(ControlWordAveraging(c.Word), c.Averaging) << c.Word;
    }
}

// Entry 40 was never set, so it still reads 40 AND 31 = 8.
TEST(ControlTableProperty, IndexedAccessDecodesAndIgnoresPositionsOutsideTheTable)
{
    TE140ADCProperty adc;
    ASSERT_EQ(adc.ControlTableLength(), 128);
    adc.SetControlTableArray(4, (1u << 0) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 24));
    EXPECT_EQ(adc.PhysicalChannel(4), 5);
    EXPECT_TRUE(adc.DifferentialChannel(4));
    EXPECT_EQ(adc.VoltageRangeChannel(4), 3);
    EXPECT_TRUE(adc.DINChannel(4));
    EXPECT_EQ(adc.ControlTableArray(40), 40u & 31u);

    // Indices outside 0..127 are dropped on write and read as 0 or false, both past the end and
    // negative.
    adc.SetControlTableArray(128, 7);
    adc.SetControlTableArray(-1, 7);
    EXPECT_EQ(adc.ControlTableArray(128), 0u);
    EXPECT_EQ(adc.ControlTableArray(-1), 0u);
    EXPECT_FALSE(adc.DifferentialChannel(1000));
    EXPECT_EQ(adc.PhysicalChannel(-5), 0);
}

// The text form follows ADCControlCount: a count of 0 gives "" even though entries 0 and 1 hold
// values.
TEST(ControlTableProperty, TextFollowsTheCountAndReadingChangesNeitherCountNorModifiedFlag)
{
    TE140ADCProperty adc;
    adc.SetControlTableArray(0, 32);
    adc.SetControlTableArray(1, 1);
    adc.SetADCControlCount(2);
    EXPECT_EQ(adc.ControlTable(), "32;1;");
    adc.SetADCControlCount(0);
    EXPECT_EQ(adc.ControlTable(), "");

    adc.SetModifyADCParam(false);
    adc.SetADCControlCount(3);
    // Reading four fields while the count is 3 stores all four, as entry 3 = 10 shows. Yet neither
    // the count nor the modified flag changes, so the text still stops after three fields.
    adc.SetControlTable("7;8;9;10;");
    EXPECT_EQ(adc.ADCControlCount(), 3u);
    EXPECT_FALSE(adc.ModifyADCParam());
    EXPECT_EQ(adc.ControlTable(), "7;8;9;");
    EXPECT_EQ(adc.ControlTableArray(3), 10u);
}

// ControlTable, ADCControlCount, Cycle and Frequency are always written. FormatData, SyncPorog and
// SynchroParam appear only after they change, and the written set then lists every member,
// including those already present.
TEST(ADCTextForm, StoresPropertiesWithoutDefaultAlwaysAndOthersOnlyWhenChanged)
{
    TE140ADCProperty adc;
    std::string text;
    WriteProperties(text, adc, "", "ADC.");
    EXPECT_EQ(text,
              "ADC.ControlTable = ''\n"
              "ADC.ADCControlCount = 0\n"
              "ADC.Cycle = False\n"
              "ADC.Frequency = 200.0\n");

    adc.SetADCControlCount(2);
    adc.SetControlTableArray(0, 32);
    adc.SetControlTableArray(1, 1);
    adc.SetFormatData(TFormatData::mV);
    adc.SetSyncPorog(-150);
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140AnalogSync});
    text.clear();
    WriteProperties(text, adc, "", "ADC.");
    EXPECT_EQ(text,
              "ADC.ControlTable = '32;1;'\n"
              "ADC.ADCControlCount = 2\n"
              "ADC.Cycle = False\n"
              "ADC.Frequency = 200.0\n"
              "ADC.FormatData = mV\n"
              "ADC.SyncPorog = -150\n"
              "ADC.SynchroParam = [E140AnalogSync, E140HigherLevelDownToUp, E140LevelSens]\n");
}

// The table text is given quoted, as WriteProperties writes it. The set's ToBits places
// E140TTLStartSync at bit 1, E140LowerLevelTopToDown at bit 7 and E140TransitionSens at bit 9.
TEST(ADCTextForm, ReadingTheTextRestoresTheSettings)
{
    TE140ADCProperty adc;
    SetPropertyText(adc, "ControlTable", "'33;2;64;'");
    SetPropertyText(adc, "ADCControlCount", "3");
    SetPropertyText(adc, "Cycle", "True");
    SetPropertyText(adc, "Frequency", "150.5");
    SetPropertyText(adc, "FormatData", "Code");
    SetPropertyText(adc, "SyncPorog", "250");
    SetPropertyText(adc, "SynchroParam", "[E140TTLStartSync, E140LowerLevelTopToDown, E140TransitionSens]");
    EXPECT_EQ(adc.ControlTable(), "33;2;64;");
    EXPECT_EQ(adc.ADCControlCount(), 3u);
    EXPECT_TRUE(adc.Cycle());
    EXPECT_DOUBLE_EQ(adc.Frequency(), 150.5);
    EXPECT_EQ(adc.FormatData(), TFormatData::Code);
    EXPECT_EQ(adc.SyncPorog(), 250);
    EXPECT_EQ(adc.SynchroParam().ToBits(), (1u << 1) | (1u << 7) | (1u << 9));
    // An unknown set member and a negative count both raise EPropertyError instead of being
    // stored.
    EXPECT_THROW(SetPropertyText(adc, "SynchroParam", "[E140Bogus]"), EPropertyError);
    EXPECT_THROW(SetPropertyText(adc, "ADCControlCount", "-1"), EPropertyError);
}
