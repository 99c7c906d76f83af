// Defaults and writers of the E14-140 ADC settings, the synchronisation set and the threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AdcSide.h"
#include "E140ADCProperty.h"
#include "FakeLDevice.h"
#include "Published.h"

using namespace vexa;
using TComponentSide = vexatest::TAdcSide;
using adctest::TFakeLDevice;

namespace {

// Builds a set from an inline member list so cases can be written in one line.
TE140SynchroParam Set(std::initializer_list<TE140SynchroOption> members) { return TE140SynchroParam(members); }

}  // namespace

TEST(E140ADCDefaults, ConstructorSetsTheFactorySettings)
{
    // Default-constructed property, with no device and no side attached.
    TE140ADCProperty adc;
    EXPECT_EQ(adc.ClassName(), "TE140ADCProperty");
    // The qualified call checks that the base class still reports its own name, apart from the
    // derived one.
    EXPECT_EQ(adc.TADCProperty::ClassName(), "TADCProperty");
    EXPECT_EQ(adc.SizeBuffer(), 65536u);
    EXPECT_EQ(adc.SynchroParam().ToBits(), 321u);
    EXPECT_EQ(adc.SynchroParam(), Set({E140NoSync, E140HigherLevelDownToUp, E140LevelSens}));
    EXPECT_TRUE(adc.NoSync());
    EXPECT_DOUBLE_EQ(adc.Frequency(), 200.0);
    EXPECT_EQ(adc.FormatData(), TFormatData::V);
    EXPECT_EQ(adc.SyncPorog(), 0);
    EXPECT_EQ(adc.SyncLogicalChannel(), 0u);
    EXPECT_TRUE(adc.ModifyADCParam());
    EXPECT_EQ(adc.ADCControlCount(), 0u);
    EXPECT_EQ(adc.KoefADCCount(), 0);
    EXPECT_FALSE(adc.Cycle());
    EXPECT_FALSE(adc.StopScanADCData());
    ASSERT_EQ(adc.ADCSensors.size(), 32u);
    ASSERT_EQ(adc.ADCDiffSensors.size(), 16u);
    ASSERT_EQ(adc.ControlTableLength(), 128);
    // The default control table walks inputs 0 to 31 four times over its 128 positions.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(adc.ControlTableArray(i), static_cast<uint32_t>(i & 31)) << i;
}

TEST(E140ADCWriters, FrequencyIsLimitedTo200AndZeroMeansTheMaximum)
{
    // Values above 200 and zero read back as 200; every other case, including -5 and 0.5, is
    // stored as written.
    const std::pair<double, double> cases[] = {{250, 200}, {0, 200}, {150, 150}, {-5, -5}, {200, 200}, {200.001, 200}, {0.5, 0.5}};
    for (auto [written, read] : cases) {
        TE140ADCProperty adc;
        adc.SetFrequency(written);
        EXPECT_DOUBLE_EQ(adc.Frequency(), read) << written;
    }
}

TEST(E140ADCWriters, SizeBufferIsRoundedDownTo32AndTooSmallMeansTheDefault)
{
    // Values are rounded down to a multiple of 32, e.g. 100 to 96 and 65537 to 65536; anything
    // under 32 falls back to 65536, and 70016 stays as written.
    const std::pair<uint32_t, uint32_t> cases[] = {{100, 96}, {31, 65536}, {0, 65536}, {32, 32}, {65537, 65536}, {70016, 70016}};
    for (auto [written, read] : cases) {
        TE140ADCProperty adc;
        adc.SetSizeBuffer(written);
        EXPECT_EQ(adc.SizeBuffer(), read) << written;
    }
}

TEST(E140ADCWriters, SyncLogicalChannelBuildsTheWordWithBit5SetWhenNotDifferential)
{
    struct Case {
        uint16_t PhysCh, VoltageCoef;
        bool DiffMode;
        uint32_t Word;
    };
    // The physical number keeps its low five bits and the voltage code its low two bits shifted by
    // six, with 32 added when not differential: (35, 7, false) gives 3 | 3 << 6 | 32.
    const Case cases[] = {{3, 1, false, 99}, {3, 1, true, 67}, {35, 7, false, 3 | 192 | 32}, {0, 0, true, 0}, {31, 3, true, 31 | 192}};
    for (const Case& c : cases) {
        TE140ADCProperty adc;
        adc.SetSyncLogicalChannel(c.PhysCh, c.VoltageCoef, c.DiffMode);
        EXPECT_EQ(adc.SyncLogicalChannel(), c.Word) << c.PhysCh << ',' << c.VoltageCoef << ',' << c.DiffMode;
    }
}

TEST(E140ADCWriters, StreamSettingsStopARunningStreamOnlyOnTheFirstChange)
{
    TE140ADCProperty adc;
    TFakeLDevice dev;
    TComponentSide side(adc);
    side.Open(dev.Dev(), dev.DevEx());
    adc.SetModifyADCParam(false);
    // The side's status and the property's mirror of it are set together, showing the ADC running
    // and waiting for sync beside a running DAC.
    side.Status = StatusADCRunning | StatusADCWaitSync | StatusDACRunning;
    adc.SetStatusVexaMirror(side.Status);

    // The first change while the modified flag is clear stops the stream once, removes both ADC
    // bits but keeps the DAC bit, and sets the flag.
    adc.SetFrequency(100);
    EXPECT_EQ(dev.StopCalls, 1);
    EXPECT_EQ(side.Status, StatusDACRunning);
    EXPECT_TRUE(adc.ModifyADCParam());
    adc.SetSizeBuffer(1024);
    adc.SetSyncPorog(5);
    adc.SetControlTableArray(0, 3);
    adc.SetCalibration0(true);
    // With the flag already set, the later stream settings call stop no more.
    EXPECT_EQ(dev.StopCalls, 1);

    // Each writer marks the parameters modified on its own.
    const std::function<void(TE140ADCProperty&)> writers[] = {
        [](TE140ADCProperty& a) { a.SetFrequency(50); },
        [](TE140ADCProperty& a) { a.SetSizeBuffer(64); },
        [](TE140ADCProperty& a) { a.SetSyncPorog(a.SyncPorog()); },  // even unchanged
        [](TE140ADCProperty& a) { a.SetControlTableArray(1, 1); },
        [](TE140ADCProperty& a) { a.SetCalibration0(!a.Calibration0()); },
        [](TE140ADCProperty& a) { a.SetSyncLogicalChannel(1, 1, true); },
        [](TE140ADCProperty& a) { a.SetSynchroParam(a.SynchroParam() + TE140SynchroParam{E140ExtClock}); },
        [](TE140ADCProperty& a) { a.StopADCStream(); },
    };
    // Clearing the flag before each writer makes every one a first change again, so each is
    // expected to call stop even though the status no longer shows the ADC running.
    for (size_t i = 0; i < std::size(writers); ++i) {
        adc.SetModifyADCParam(false);
        const int stops = dev.StopCalls;
        writers[i](adc);
        EXPECT_TRUE(adc.ModifyADCParam()) << i;
        EXPECT_GT(dev.StopCalls, stops) << i;
    }
}

TEST(E140ADCWriters, UnchangedCalibration0AndSettingsWithoutSideEffectDoNotStopTheStream)
{
    TE140ADCProperty adc;
    TFakeLDevice dev;
    TComponentSide side(adc);
    side.Open(dev.Dev(), dev.DevEx());
    adc.SetModifyADCParam(false);
    // Writing the value Calibration0 already holds is no change.
    adc.SetCalibration0(false);
    adc.SetCycle(true);
    adc.SetADCControlCount(4);
    adc.SetFormatData(TFormatData::mV);
    adc.SetControlTable("1;2;3;4;");
    adc.SetKoefADCCount(8);
    adc.SetKoefADC(0, 1.5f);
    // Cycle mode, channel count, format, control table text and coefficients are not stream
    // settings: no stop, and the flag stays clear.
    EXPECT_EQ(dev.StopCalls, 0);
    EXPECT_FALSE(adc.ModifyADCParam());
}

TEST(E140ADCWriters, WithoutADeviceNothingIsStartedOrStopped)
{
    TE140ADCProperty adc;
    // The side is constructed but never opened, so the property has no device.
    TComponentSide side(adc);
    adc.SetADCControlCount(2);
    adc.SetADCMeasuringCount(10);
    // Without a device the measuring count is not kept and reads 0.
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    adc.StopADCStream();
    EXPECT_TRUE(side.StatusReports.empty());
    // Exactly one lock was taken over these calls, and it was released again.
    EXPECT_EQ(side.Locks, 1);
    EXPECT_EQ(side.LockDepth, 0);
}

TEST(E140ADCWriters, MeasuringTimeWithoutChannelsStoresTheTimeAndStartsNothing)
{
    TE140ADCProperty adc;
    TFakeLDevice dev;
    TComponentSide side(adc);
    side.Open(dev.Dev(), dev.DevEx());
    // With no channel count set, the time is kept but yields no measuring count, and nothing on
    // the device is stopped or filled.
    adc.SetADCMeasuringTime(1000);
    EXPECT_EQ(adc.ADCMeasuringTime(), 1000u);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    EXPECT_EQ(dev.StopCalls, 0);
    EXPECT_EQ(dev.FillCalls, 0);
}

TEST(E140ADCWriters, KoefADCOutsideTheArrayReadsZeroAndWritesNothing)
{
    TE140ADCProperty adc;
    // With zero coefficients every read returns 0 and every write is ignored.
    EXPECT_EQ(adc.KoefADC(0), 0.0f);
    adc.SetKoefADC(0, 3.0f);
    EXPECT_EQ(adc.KoefADCCount(), 0);
    adc.SetKoefADCCount(8);
    for (int i = 0; i < 8; ++i) adc.SetKoefADC(i, static_cast<float>(i) + 0.5f);
    // Index 8 is one past the last and -1 lies before the first; both writes are dropped.
    adc.SetKoefADC(8, 99.0f);
    adc.SetKoefADC(-1, 99.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(adc.KoefADC(i), static_cast<float>(i) + 0.5f);
    EXPECT_EQ(adc.KoefADC(8), 0.0f);
    EXPECT_EQ(adc.KoefADC(-1), 0.0f);
}

TEST(E140ADCWriters, StopScanADCDataFalseEmptiesTheTablesListsOnlyInCycleMode)
{
    TE140ADCProperty adc;
    // Table positions 0 and 1 name pair 0 and input 1; Sensors[5] lies outside the table.
    adc.SetControlTable("32;1;");
    adc.SetADCControlCount(2);
    adc.ADCDiffSensors[0] = {1.0, 2.0};
    adc.ADCSensors[1] = {3.0};
    adc.ADCSensors[5] = {4.0};

    // Outside cycle mode, writing false reads back true and the data is kept.
    adc.SetStopScanADCData(false);
    EXPECT_TRUE(adc.StopScanADCData());
    EXPECT_EQ(adc.ADCDiffSensors[0].size(), 2u);

    adc.SetCycle(true);
    adc.SetStopScanADCData(true);
    EXPECT_TRUE(adc.StopScanADCData());
    const size_t capacity = adc.ADCDiffSensors[0].capacity();
    // In cycle mode, writing false empties the lists of the table's positions through clear(), so
    // their capacity survives.
    adc.SetStopScanADCData(false);
    EXPECT_FALSE(adc.StopScanADCData());
    EXPECT_TRUE(adc.ADCDiffSensors[0].empty());
    EXPECT_TRUE(adc.ADCSensors[1].empty());
    EXPECT_EQ(adc.ADCSensors[5].size(), 1u);  // not in the table
    EXPECT_EQ(adc.ADCDiffSensors[0].capacity(), capacity);
}

TEST(E140ADCWriters, ClearSensorsIgnoresPositionsWhoseListDoesNotExist)
{
    TE140ADCProperty adc;
    // Word 48 names pair 16, beyond the sixteen differential lists, and the count of 200 reaches
    // past the two words written.
    adc.SetControlTable("48;2;");  // pair 16 has no list
    adc.SetADCControlCount(200);
    adc.ADCSensors[2] = {1.0};
    // ClearSensors has to pass over the missing list and still empty Sensors[2] for position 1.
    adc.ClearSensors();
    EXPECT_TRUE(adc.ADCSensors[2].empty());
}

TEST(E140ADCWriters, FileSwitchesExcludeEachOther)
{
    TE140ADCProperty adc;
    TComponentSide side(adc);
    adc.SetFlagReStoreMeasureFromFile(true);
    // With no channel count, restoring from a file is refused and no status is reported.
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());  // no channels: refused
    EXPECT_TRUE(side.StatusReports.empty());

    adc.SetADCControlCount(1);
    adc.SetFlagStoreMeasureToFile(true);
    adc.ADCSensors[7] = {1.0};
    adc.ADCDiffSensors[15] = {2.0};
    adc.SetStopScanADCData(true);
    // Turning restore on switches storing off, empties every list, clears StopScanADCData and
    // reports the ADC as running.
    adc.SetFlagReStoreMeasureFromFile(true);
    EXPECT_TRUE(adc.FlagReStoreMeasureFromFile());
    EXPECT_FALSE(adc.FlagStoreMeasureToFile());
    EXPECT_TRUE(adc.ADCSensors[7].empty());  // all lists, not only the table's
    EXPECT_TRUE(adc.ADCDiffSensors[15].empty());
    EXPECT_FALSE(adc.StopScanADCData());
    EXPECT_EQ(side.Status, StatusADCRunning);

    // The reverse also holds: turning storing on switches restore off.
    adc.SetFlagStoreMeasureToFile(true);
    EXPECT_TRUE(adc.FlagStoreMeasureToFile());
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
}

TEST(E140SynchroParam, TheFirstAddedMemberReplacesTheRestOfItsGroup)
{
    const TE140SynchroParam def = E140DefaultSynchroParam;
    struct Case {
        const char* Name;
        TE140SynchroParam From, Assigned, Expected;
    };
    // Members form groups: sync kind (NoSync, AnalogSync, TTLStartSync, TTLKadrSync), clock
    // (ExtClock, ClockTrans), edge (rising, falling) and sensitivity (level, transition). An added
    // member replaces the rest of its group, ExtClock blocks ClockTrans and drops it when added,
    // only one of several additions is applied, removals that come with an addition are undone,
    // and a pure removal is taken as written, down to an empty set.
    const Case cases[] = {
        {"analog from default", def, def + Set({E140AnalogSync}),
         Set({E140AnalogSync, E140HigherLevelDownToUp, E140LevelSens})},
        {"no sync back", Set({E140TTLKadrSync, E140LevelSens}), Set({E140TTLKadrSync, E140LevelSens, E140NoSync}),
         Set({E140NoSync, E140LevelSens})},
        {"TTL start", def, def + Set({E140TTLStartSync}), Set({E140TTLStartSync, E140HigherLevelDownToUp, E140LevelSens})},
        {"TTL frame", def, def + Set({E140TTLKadrSync}), Set({E140TTLKadrSync, E140HigherLevelDownToUp, E140LevelSens})},
        {"clock out blocked by external clock", Set({E140NoSync, E140ExtClock}),
         Set({E140NoSync, E140ExtClock, E140ClockTrans}), Set({E140NoSync, E140ExtClock})},
        {"clock out", def, def + Set({E140ClockTrans}), def + Set({E140ClockTrans})},
        {"external clock drops clock out", Set({E140NoSync, E140ClockTrans}),
         Set({E140NoSync, E140ClockTrans, E140ExtClock}), Set({E140NoSync, E140ExtClock})},
        {"falling", def, def + Set({E140LowerLevelTopToDown}), Set({E140NoSync, E140LowerLevelTopToDown, E140LevelSens})},
        {"rising", Set({E140LowerLevelTopToDown}), Set({E140LowerLevelTopToDown, E140HigherLevelDownToUp}),
         Set({E140HigherLevelDownToUp})},
        {"transition", def, def + Set({E140TransitionSens}),
         Set({E140NoSync, E140HigherLevelDownToUp, E140TransitionSens})},
        {"level", Set({E140TransitionSens}), Set({E140TransitionSens, E140LevelSens}), Set({E140LevelSens})},
        {"only the first added member", def, def + Set({E140TTLStartSync, E140ExtClock}),
         Set({E140TTLStartSync, E140HigherLevelDownToUp, E140LevelSens})},
        {"removals beside an addition are ignored", def, Set({E140AnalogSync}),
         Set({E140AnalogSync, E140HigherLevelDownToUp, E140LevelSens})},
        {"removal only is taken as it is", def, def - Set({E140NoSync}), Set({E140HigherLevelDownToUp, E140LevelSens})},
        {"empty set", def, Set({}), Set({})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplySynchroParam(c.From, c.Assigned).ToBits(), c.Expected.ToBits()) << c.Name;
        TE140ADCProperty adc;
        // The text form restores a set exactly, whatever groups it spans.
        adc.FindProperty("SynchroParam")->SetText(adc, detail::ToText(c.From));
        ASSERT_EQ(adc.SynchroParam(), c.From) << c.Name;
        adc.SetModifyADCParam(false);
        // Every case, a blocked ClockTrans included, must mark the parameters modified.
        adc.SetSynchroParam(c.Assigned);
        EXPECT_EQ(adc.SynchroParam().ToBits(), c.Expected.ToBits()) << c.Name;
        EXPECT_TRUE(adc.ModifyADCParam()) << c.Name;
    }
}

TEST(E140SynchroParam, AnEqualSetChangesNothingAndABlockedOneStillMarksModified)
{
    TE140ADCProperty adc;
    adc.SetModifyADCParam(false);
    // Assigning the set already held is no change and leaves the flag clear.
    adc.SetSynchroParam(E140DefaultSynchroParam);
    EXPECT_FALSE(adc.ModifyADCParam());

    adc.SetSynchroParam(E140DefaultSynchroParam + Set({E140ExtClock}));
    adc.SetModifyADCParam(false);
    // ClockTrans is refused while ExtClock is set, so the set stays as it was, yet the flag is
    // still set.
    adc.SetSynchroParam(adc.SynchroParam() + Set({E140ClockTrans}));
    EXPECT_EQ(adc.SynchroParam(), E140DefaultSynchroParam + Set({E140ExtClock}));
    EXPECT_TRUE(adc.ModifyADCParam());
}

TEST(E140SynchroParam, SyncTypeCodes)
{
    struct Case {
        TE140SynchroParam Set;
        uint32_t Code;
    };
    // The kind gives the low code (TTLStartSync 1, TTLKadrSync 2, AnalogSync 3, otherwise 0), and
    // a TTL kind wins over AnalogSync; ExtClock adds 64 and ClockTrans 128, so AnalogSync with
    // ClockTrans gives 131.
    const Case cases[] = {
        {E140DefaultSynchroParam, 0},
        {Set({E140TTLStartSync}), 1},
        {Set({E140TTLKadrSync}), 2},
        {Set({E140AnalogSync}), 3},
        {Set({E140TTLStartSync, E140AnalogSync}), 1},
        {Set({E140TTLKadrSync, E140AnalogSync}), 2},
        {Set({E140HigherLevelDownToUp, E140LevelSens}), 0},
        {Set({E140NoSync, E140ExtClock}), 64},
        {Set({E140AnalogSync, E140ClockTrans}), 131},
        {Set({E140TTLStartSync, E140ExtClock, E140ClockTrans}), 193},
    };
    for (const Case& c : cases) EXPECT_EQ(E140SyncType(c.Set), c.Code) << c.Set.ToBits();
}

TEST(E140Threshold, MillivoltsToCodesForTheSyncChannelsRange)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* Name;
        int16_t Mv;
        uint16_t Range;
        float Offset, Scale;
        int32_t Code;
    };
    // The code is mV * 8000 / (range volts * 1000) / scale - offset, rounded half to even: 5 mV on
    // 10 V is 4, and both 3.5 and 4.5 round to 4. Zero, NaN or infinite scale and a NaN offset
    // give 0, while results beyond int32 saturate.
    const Case cases[] = {
        {"1000 mV on 10 V", 1000, 0, 0.0f, 1.0f, 800},
        {"625 mV on 0.625 V", 625, 2, 0.0f, 1.0f, 8000},
        {"5 mV on 0.15625 V", 5, 3, 0.0f, 1.0f, 256},
        {"-1000 mV on 2.5 V", -1000, 1, 0.0f, 1.0f, -3200},
        {"offset subtracted", 1000, 0, 10.0f, 1.0f, 790},
        {"scale divides", 1000, 0, 0.0f, 2.0f, 400},
        {"tie 3.5 to 4", 5, 0, 0.5f, 1.0f, 4},
        {"tie 4.5 to 4", 5, 0, -0.5f, 1.0f, 4},
        {"tie 7.5 to 8", 10, 0, 0.5f, 1.0f, 8},
        {"tie -4.5 to -4", -5, 0, 0.5f, 1.0f, -4},
        {"0.8 to 1", 1, 0, 0.0f, 1.0f, 1},
        {"zero scale", 1000, 0, 0.0f, 0.0f, 0},
        {"NaN scale", 1000, 0, 0.0f, nan, 0},
        {"infinite scale", 1000, 0, 0.0f, inf, 0},
        {"NaN offset", 1000, 0, nan, 1.0f, 0},
        {"tiny scale saturates", 1000, 0, 0.0f, 1e-30f, std::numeric_limits<int32_t>::max()},
        {"tiny scale, negative", -1000, 0, 0.0f, 1e-30f, std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        TE140ADCProperty adc;
        adc.SetKoefADCCount(8);
        for (int r = 0; r < 4; ++r) {
            // Ranges other than the tested one get 1000 for both offset and scale, so picking the
            // wrong pair would show in the result.
            adc.SetKoefADC(r, r == c.Range ? c.Offset : 1000.0f);
            adc.SetKoefADC(4 + r, r == c.Range ? c.Scale : 1000.0f);
        }
        // The sync channel's range code selects the pair: its offset at the range index, its scale
        // at 4 plus it.
        adc.SetSyncLogicalChannel(0, c.Range, true);
        EXPECT_EQ(adc.ConvertMvToCodeADC(c.Mv), c.Code) << c.Name;
    }
}

TEST(E140Threshold, WithoutCoefficientsTheCodeIsZero)
{
    TE140ADCProperty adc;
    // With no coefficients at all, the result is 0 instead of an unscaled code.
    EXPECT_EQ(adc.ConvertMvToCodeADC(1000), 0);
    // Two coefficients form a single pair, offset at 0 and scale at 1, which covers range 0 only,
    // so range code 1 has no pair.
    adc.SetKoefADCCount(2);  // no pair for range code 1
    adc.SetKoefADC(1, 1.0f);
    adc.SetSyncLogicalChannel(0, 1, true);
    EXPECT_EQ(adc.ConvertMvToCodeADC(1000), 0);
}
