// Stream set-up, start, block ends, recording and replay of the E14-140 ADC against a
// hand-written driver object and the component-side test double.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "AdcSide.h"
#include "E140ADCProperty.h"
#include "FakeLDevice.h"

using namespace vexa;
using TComponentSide = vexatest::TAdcSide;
using adctest::TFakeLDevice;

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<char> ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so a name reused by an earlier case holds only these bytes.
void WriteFile(const std::string& name, const std::vector<char>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class E140Stream : public ::testing::Test {
protected:
    // The component side opens the hand-written driver. The scale coefficients 4 to 7 are set to
    // 1, and the table is differential pair 0 and input 1.
    void SetUp() override
    {
        side.Open(dev.Dev(), dev.DevEx());
        adc.SetKoefADCCount(8);
        for (int r = 0; r < 4; ++r) adc.SetKoefADC(4 + r, 1.0f);
        adc.SetControlTable("32;1;");
        adc.SetADCControlCount(2);
        // One directory per process and test, so concurrent runs and cases never share files;
        // TearDown removes it.
        dir = std::filesystem::temp_directory_path() /
              ("adc_stream_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string File(const char* name) const { return (dir / name).string(); }

    // Samples numbered from the start of the stream; code = number, or a pattern.
    static int16_t Numbered(uint32_t k) { return static_cast<int16_t>(k); }

    TE140ADCProperty adc;
    TFakeLDevice dev;
    // Declared after adc, which it is built from; members are initialised in declaration order.
    TComponentSide side{adc};
    std::filesystem::path dir;
};

}  // namespace

TEST_F(E140Stream, SetUpFillsTheParameterRecordAndStartsTheStream)
{
    // Setting the count runs the whole set-up: buffer request, filled record, parameters, init and
    // start.
    adc.SetADCMeasuringCount(1000);
    EXPECT_TRUE(side.Errors.empty());
    const ADC_PAR_0& par = dev.LastFilled;
    EXPECT_EQ(par.Head.ParamKind, 1u);
    EXPECT_EQ(par.Head.HeaderAux, 0u);
    // 1000 frames of 2 samples are 2000 samples; 2016 is the next multiple of 32.
    EXPECT_EQ(par.Head.PageSize, 2016u);
    EXPECT_EQ(par.Head.PageCount, 1u);
    EXPECT_EQ(par.Cyclic, 0u);
    EXPECT_DOUBLE_EQ(double{par.Rate}, 200.0);
    EXPECT_EQ(par.SyncType, 0u);
    EXPECT_EQ(par.SyncEdge, 0u);
    EXPECT_EQ(par.SyncFalling, 0u);
    EXPECT_EQ(par.SyncChannel, 0u);
    EXPECT_EQ(par.SyncThreshold, 0);
    EXPECT_EQ(par.ChannelCount, 2u);
    EXPECT_EQ(par.Channels[0], 32u);
    EXPECT_EQ(par.Channels[1], 1u);
    EXPECT_EQ(par.Enable1, 1u);
    EXPECT_EQ(par.Enable2, 1u);
    EXPECT_EQ(dev.RequestedSize, 65536u);
    EXPECT_EQ(dev.InitCalls, 1);
    EXPECT_EQ(dev.StartCalls, 1);
    EXPECT_DOUBLE_EQ(adc.MeasurementPeriod(), dev.PeriodToReport);
    EXPECT_FALSE(adc.ModifyADCParam());
    EXPECT_EQ(side.Status, StatusADCRunning);
    EXPECT_EQ(adc.ADCMeasuringCount(), 1000u);
    EXPECT_FALSE(adc.StopScanADCData());
    // Every lock the set-up took was released.
    EXPECT_EQ(side.LockDepth, 0);
    EXPECT_GE(side.Locks, 1);

    // The buffer is requested only once per device; a second start reuses it.
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.RequestCalls, 1);
    EXPECT_EQ(dev.FillCalls, 2);
}

TEST_F(E140Stream, ALargeBlockGrowsTheBufferToItsPages)
{
    // One channel and 70000 frames give 70000 samples. The next multiple of 32, 70016, exceeds the
    // default 65536, so the buffer grows and is split into two pages of 35008.
    adc.SetADCControlCount(1);
    adc.SetADCMeasuringCount(70000);
    EXPECT_EQ(dev.LastFilled.Head.PageSize, 35008u);
    EXPECT_EQ(dev.LastFilled.Head.PageCount, 2u);
    EXPECT_EQ(adc.SizeBuffer(), 70016u);
    EXPECT_EQ(dev.RequestedSize, 70016u);
}

TEST_F(E140Stream, SynchronisationAndCalibrationFieldsFollowTheSettings)
{
    // The sync members are added one at a time to the current set.
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140AnalogSync});
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140LowerLevelTopToDown});
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140TransitionSens});
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140ClockTrans});
    // Channel 3 with the last argument false is sent as 35, which is 3 plus 32.
    adc.SetSyncLogicalChannel(3, 0, false);
    // The threshold sent is four fifths of the one set: 1000 gives 800.
    adc.SetSyncPorog(1000);
    // Calibration replaces both table entries in the record with 16.
    adc.SetCalibration0(true);
    adc.SetCycle(true);
    adc.SetFrequency(150);
    adc.SetADCMeasuringCount(10);
    const ADC_PAR_0& par = dev.LastFilled;
    EXPECT_EQ(par.SyncType, 3u + 128u);
    EXPECT_EQ(par.SyncEdge, 1u);
    EXPECT_EQ(par.SyncFalling, 1u);
    EXPECT_EQ(par.SyncChannel, 35u);
    EXPECT_EQ(par.SyncThreshold, 800);
    EXPECT_EQ(par.Channels[0], 16u);
    EXPECT_EQ(par.Channels[1], 16u);
    EXPECT_EQ(par.Cyclic, 1u);
    EXPECT_DOUBLE_EQ(double{par.Rate}, 150.0);
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
}

TEST_F(E140Stream, ASetWithoutStartMemberSendsNoSyncTypeYetWaitsForSynchronisation)
{
    // Removing NoSync from the default set leaves no start member. SyncType stays 0, yet NoSync
    // reads false and the status waits for synchronisation.
    adc.SetSynchroParam(E140DefaultSynchroParam - TE140SynchroParam{E140NoSync});
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.LastFilled.SyncType, 0u);
    EXPECT_FALSE(adc.NoSync());
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
}

TEST_F(E140Stream, OnlyTheLowByteOfEachWordIsSent)
{
    // Bits above the low byte are dropped: 0xABCD0023 is sent as 0x23.
    adc.SetControlTableArray(0, 0xABCD0000u | 0x20u | 3u);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.LastFilled.Channels[0], 0x23u);
}

TEST_F(E140Stream, EachFailingDriverCallOfTheSetUpReportsInitParam)
{
    // Fills, Sets and Inits count the calls that must have run before the failing one; no case
    // reaches the start.
    struct Case {
        TFakeLDevice::TOp Op;
        int Fills, Sets, Inits;
    };
    const Case cases[] = {
        {TFakeLDevice::opRequestBuffer, 0, 0, 0},
        {TFakeLDevice::opFill, 1, 0, 0},
        {TFakeLDevice::opSetParameters, 1, 1, 0},
        {TFakeLDevice::opInitStart, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so call counters and errors start at zero.
        TE140ADCProperty a;
        TFakeLDevice d;
        TComponentSide s(a);
        s.Open(d.Dev(), d.DevEx());
        a.SetADCControlCount(2);
        d.Fail[c.Op] = true;
        a.SetADCMeasuringCount(10);
        EXPECT_EQ(s.Errors, std::vector<int>{erInitParam}) << c.Op;
        EXPECT_EQ(d.FillCalls, c.Fills) << c.Op;
        EXPECT_EQ(d.SetParametersCalls, c.Sets) << c.Op;
        EXPECT_EQ(d.InitCalls, c.Inits) << c.Op;
        EXPECT_EQ(d.StartCalls, 0) << c.Op;
        // The set-up stays pending, and the lock is released after the failure.
        EXPECT_TRUE(a.ModifyADCParam()) << c.Op;
        EXPECT_EQ(s.Status, 0) << c.Op;
        EXPECT_EQ(s.LockDepth, 0) << c.Op;
        a.ScanADCData();  // nothing to read from: no crash, nothing appended
        for (const auto& list : a.ADCSensors) EXPECT_TRUE(list.empty());
        // ADCParamInit itself returns false
        s.Errors.clear();
        // With the failure still set, a second set-up also fails, and ADCParamInit itself reports
        // false.
        a.SetADCMeasuringCount(10);
        EXPECT_FALSE(a.ADCParamInit()) << c.Op;
        EXPECT_FALSE(s.Errors.empty()) << c.Op;
    }
}

TEST_F(E140Stream, AFailingStartReportsStartLDeviceAndLeavesTheStatusSet)
{
    dev.Fail[TFakeLDevice::opStart] = true;
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(side.Errors, std::vector<int>{erStartLDevice});
    // The status set before the start stays set when only the start fails.
    EXPECT_EQ(side.Status, StatusADCRunning);
}

TEST_F(E140Stream, UnmetPreconditionsRefuseTheSetUpSilently)
{
    // Four refusals: a disconnected mirror, an empty table, a negative frequency and a missing
    // device interface. Each refuses the set-up without an error and before any driver call.
    const std::function<void(TE140ADCProperty&, TComponentSide&)> cases[] = {
        [](TE140ADCProperty& a, TComponentSide&) { a.SetConnectMirror(false); },
        [](TE140ADCProperty& a, TComponentSide&) { a.SetADCControlCount(0); },
        [](TE140ADCProperty& a, TComponentSide&) { a.SetFrequency(-5); },
        [](TE140ADCProperty& a, TComponentSide&) { a.SetLDev(nullptr, a.LDevEx()); },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TE140ADCProperty a;
        TFakeLDevice d;
        TComponentSide s(a);
        s.Open(d.Dev(), d.DevEx());
        a.SetADCControlCount(2);
        cases[i](a, s);
        a.SetADCMeasuringCount(10);
        EXPECT_TRUE(s.Errors.empty()) << i;
        EXPECT_EQ(d.FillCalls + d.RequestCalls + d.StartCalls, 0) << i;
        EXPECT_EQ(s.Status, 0) << i;
    }
    // A count of 0 is stored, but sets nothing up.
    adc.SetADCMeasuringCount(0);
    EXPECT_EQ(dev.FillCalls, 0);
    EXPECT_TRUE(side.Errors.empty());
}

TEST_F(E140Stream, ATableOutsideTheModelIsRefusedWithInitParam)
{
    // A count of 129 entries, an entry of 32 | 16, and entries with 4 or 7 in the bits from 6 up
    // are all refused with erInitParam before any driver call.
    const std::function<void(TE140ADCProperty&)> cases[] = {
        [](TE140ADCProperty& a) { a.SetADCControlCount(129); },
        [](TE140ADCProperty& a) { a.SetControlTableArray(1, 32 | 16); },
        [](TE140ADCProperty& a) { a.SetControlTableArray(0, 4u << 6); },
        [](TE140ADCProperty& a) { a.SetControlTableArray(1, 7u << 6 | 1); },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TE140ADCProperty a;
        TFakeLDevice d;
        TComponentSide s(a);
        s.Open(d.Dev(), d.DevEx());
        a.SetADCControlCount(2);
        cases[i](a);
        a.SetADCMeasuringCount(10);
        EXPECT_EQ(s.Errors, std::vector<int>{erInitParam}) << i;
        EXPECT_EQ(d.FillCalls + d.RequestCalls + d.StartCalls, 0) << i;
    }
}

TEST_F(E140Stream, ABlockBeyond32BitSamplesIsRefusedWithInitParam)
{
    struct Case {
        uint32_t Frames, Channels;
    };
    // Each total wraps to a small number of samples in 32 bits.
    const Case cases[] = {{2147483664u, 2}, {1431655766u, 3}, {1073741825u, 4}};
    for (const Case& c : cases) {
        TE140ADCProperty a;
        TFakeLDevice d;
        TComponentSide s(a);
        s.Open(d.Dev(), d.DevEx());
        a.SetADCControlCount(c.Channels);
        a.SetADCMeasuringCount(c.Frames);
        EXPECT_EQ(s.Errors, std::vector<int>{erInitParam}) << c.Frames << " x " << c.Channels;
        EXPECT_EQ(d.FillCalls + d.StartCalls, 0) << c.Frames;
        EXPECT_EQ(s.Status & StatusADCRunning, 0) << c.Frames;
    }
}

TEST_F(E140Stream, AMeasurementStartDropsAPendingReplayRequest)
{
    const std::string name = File("old.bin");
    // Every 16-bit code in this file is 0x0101, unlike the numbered samples.
    WriteFile(name, std::vector<char>(40, 1));
    adc.SetMeasureFileName(name);
    adc.SetFormatData(TFormatData::Code);
    adc.SetFlagReStoreMeasureFromFile(true);  // asked for, not yet run (no step while disconnected)
    adc.SetADCMeasuringCount(10);
    // Starting the measurement cancels the replay flag.
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    dev.Produce(20, Numbered);
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    std::vector<double> odds;
    // Input 1 takes the odd samples 1 to 19 of the first block.
    for (int k = 1; k < 20; k += 2) odds.push_back(k);
    EXPECT_EQ(adc.ADCSensors[1], odds);  // the measurement, not the file
}

TEST_F(E140Stream, BlockEndByCountOutsideCycleDeliversOnceAndStops)
{
    adc.SetADCMeasuringCount(10);
    dev.Produce(25, Numbered);
    int stopsBefore = dev.StopCalls;
    // Runs inside Step when the block is delivered; reading is already suspended by then.
    side.OnReadData = [&] {
        EXPECT_TRUE(adc.StopScanADCData());  // suspended before the event
        EXPECT_EQ(adc.ADCDiffSensors[0].size(), 10u);
        EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
    };
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    // The delivery event is raised with the lock held.
    EXPECT_GE(side.LockDepthAtReadData, 1);
    std::vector<double> evens, odds;
    // Outside Code, with the scales of 1 from SetUp, a value is code × 10 / 8000 volts: sample 2
    // gives 0.0025.
    for (int k = 0; k < 20; k += 2) {
        evens.push_back(k * 10.0 / 8000);
        odds.push_back((k + 1) * 10.0 / 8000);
    }
    ASSERT_EQ(adc.ADCDiffSensors[0].size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(adc.ADCDiffSensors[0][i], evens[i]);
        EXPECT_DOUBLE_EQ(adc.ADCSensors[1][i], odds[i]);
    }
    // Outside the cycle, the block end calls the driver's stop once.
    EXPECT_EQ(dev.StopCalls, stopsBefore + 1);
    EXPECT_EQ(side.Status, 0);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    EXPECT_TRUE(adc.StopScanADCData());
    side.Step();  // no longer due
    adc.ScanADCData();  // suspended
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
}

TEST_F(E140Stream, BlockEndByCountInCycleWaitsForTheConsumerAndLeavesTheRestInTheRing)
{
    adc.SetCycle(true);
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(10);
    dev.Produce(25, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    // In the cycle the count is kept for the next block and the stream keeps running, but reading
    // stays suspended until the consumer clears StopScanADCData.
    EXPECT_EQ(adc.ADCMeasuringCount(), 10u);
    EXPECT_EQ(side.Status, StatusADCRunning);
    EXPECT_TRUE(adc.StopScanADCData());
    side.Step();
    EXPECT_EQ(side.ReadData, 1);

    adc.SetStopScanADCData(false);  // the consumer has taken the block
    // Clearing the suspension empties the lists for the next block.
    EXPECT_TRUE(adc.ADCSensors[1].empty());
    side.Step();
    // Sample 24 begins a frame whose second sample has not come yet: it waits for it.
    EXPECT_EQ(adc.ADCDiffSensors[0], (std::vector<double>{20, 22}));
    EXPECT_EQ(adc.ADCSensors[1], (std::vector<double>{21, 23}));
    // 15 more samples bring the stream to 40, so the second block is samples 20 to 39.
    dev.Produce(15, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
    EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
    EXPECT_EQ(adc.ADCSensors[1].back(), 39.0);
    EXPECT_EQ(adc.LostSampleCount(), 0u);
}

TEST_F(E140Stream, AClosedDeviceIsNotReadAndItsBufferIsForgotten)
{
    adc.SetADCMeasuringCount(10);
    dev.Produce(6, Numbered);
    // With no device interface, Step reads nothing.
    adc.SetLDev(nullptr, dev.DevEx());
    side.Step();
    EXPECT_TRUE(adc.ADCSensors[1].empty());
    adc.SetLDev(dev.Dev(), dev.DevEx());
    side.Step();
    EXPECT_EQ(adc.ADCSensors[1].size(), 3u);  // the counters kept their values
    // Once the stream pointers are cleared, new samples are not read and no block is delivered.
    adc.ClearStreamPointers();
    dev.Produce(6, Numbered);
    side.Step();
    EXPECT_EQ(adc.ADCSensors[1].size(), 3u);
    EXPECT_EQ(side.ReadData, 0);
}

TEST_F(E140Stream, SamplesArriveInPiecesAndTheSignOfLifeFollowsThem)
{
    TManualClock clock;
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(10);
    // Starting stamps the sign of life with the clock's current time, and each step that reads new
    // samples stamps it again.
    EXPECT_EQ(adc.TimeControlConnect(), clock.Current());
    // 7 pieces of 3 samples: the 20 samples of the block of 10 frames arrive across them and are
    // delivered once.
    for (int piece = 0; piece < 7; ++piece) {
        clock.AdvanceMs(5);
        dev.Produce(3, Numbered);
        side.Step();
        EXPECT_EQ(adc.TimeControlConnect(), clock.Current());
    }
    clock.AdvanceMs(5);
    side.Step();  // nothing new: no sign of life
    EXPECT_LT(adc.TimeControlConnect(), clock.Current());
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
}

TEST_F(E140Stream, BlockEndByTimeUnderTheManualClock)
{
    TManualClock clock;
    dev.PeriodToReport = 5.0;  // 200 Hz: the samples of this test cover about the time that passes
    // Here a timed measurement of 1000 ms sets a count of 32 frames and a cyclic record with pages
    // of 64 samples.
    adc.SetADCMeasuringTime(1000);
    EXPECT_EQ(adc.ADCMeasuringCount(), 32u);
    EXPECT_EQ(dev.LastFilled.Cyclic, 1u);
    EXPECT_EQ(dev.LastFilled.Head.PageSize, 64u);
    // Three blocks of 32 frames, 300 ms each. At no block end is the time up (900 ms by the clock,
    // 192 samples × 5 ms = 960 ms of signal), so nothing is delivered and the lists keep all 96
    // frames.
    for (int block = 0; block < 3; ++block) {
        clock.AdvanceMs(300);
        dev.Produce(64, Numbered);
        side.Step();
    }
    EXPECT_EQ(side.ReadData, 0);
    EXPECT_EQ(adc.ADCSensors[1].size(), 96u);
    EXPECT_EQ(side.Status, StatusADCRunning);

    clock.AdvanceMs(100);
    dev.Produce(40, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 0);  // the time has passed, but it is compared only at block ends
    // 34 more samples make 266 since the start (133 frames). The block end at frame 128 comes with
    // 1000 ms passed and 256 samples covering 1280 ms.
    dev.Produce(24 + 10, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 128u);
    EXPECT_EQ(adc.ADCDiffSensors[0].size() % 32, 0u);
    EXPECT_TRUE(adc.StopScanADCData());
    EXPECT_EQ(side.Status, 0);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    // Timed mode is over: a later count measurement is not timed.
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.LastFilled.Cyclic, 0u);
}

TEST_F(E140Stream, BlockEndByTimeInCycleMeasuresTheTimeAnewAndKeepsAccumulating)
{
    TManualClock clock;
    dev.PeriodToReport = 5.0;  // 200 Hz: a block of 32 frames covers 320 ms of signal
    adc.SetCycle(true);
    adc.SetADCMeasuringTime(100);
    // The first block ends at 99 ms, short of 100 ms.
    clock.AdvanceMs(99);
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    clock.AdvanceMs(1);
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    // In the cycle, a timed delivery neither suspends reading nor stops the stream.
    EXPECT_FALSE(adc.StopScanADCData());
    EXPECT_EQ(side.Status, StatusADCRunning);
    clock.AdvanceMs(99);
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);  // measured from the last delivery
    EXPECT_EQ(adc.ADCSensors[1].size(), 96u);  // nothing emptied
    clock.AdvanceMs(1);
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
}

TEST_F(E140Stream, ATimedMeasurementEndsOnlyWhenItsSamplesCoverTheTime)
{
    TManualClock clock;
    dev.PeriodToReport = 1.0;  // 1 kHz: 1000 samples make the second asked for
    dev.UsedSizeOverride = 4096;
    adc.SetADCMeasuringTime(1000);
    clock.AdvanceMs(2000);  // the wall clock is past the time from the start
    for (int block = 0; block < 15; ++block) {
        dev.Produce(64, Numbered);
        side.Step();
    }
    EXPECT_EQ(side.ReadData, 0) << "960 samples cover only 960 ms";
    // The 16th block brings the total to 1024 samples, 1024 ms of signal, and ends the measurement
    // with 512 frames.
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 512u);
    EXPECT_EQ(side.Status, 0);

    // With an external clock the samples tell no time: the wall clock alone decides.
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140ExtClock});
    adc.SetADCMeasuringTime(1000);
    clock.AdvanceMs(1000);
    dev.Produce(64, Numbered);
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
}

TEST_F(E140Stream, ATimedMeasurementReservesItsListsForItsTimeWithinABound)
{
    // Table "32;1;": differential pair 0 and input 1, one value each per frame.
    struct TCase {
        uint32_t TimeMs;
        double PeriodMs;
        uint64_t LeastFrames;  ///< the frames the time brings: no list may move before
    };
    // LeastFrames is time / period / 2: 1000 / 0.005 = 200000 samples, which is 100000 frames of
    // two.
    const TCase cases[] = {
        {1000, 0.005, 100'000},      // 200 kHz: 1 s is 100 000 frames of two samples
        {85'000, 0.005, 8'500'000},  // past 2^24 samples in all
        {4'000'000'000u, 0.005, 0},  // 46 days: reserved only up to the bound
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.TimeMs) + " ms");
        dev.PeriodToReport = c.PeriodMs;
        adc.SetADCMeasuringTime(c.TimeMs);
        // The capacity right after the start shows what was reserved for each list.
        const size_t single = adc.ADCSensors[1].capacity();
        const size_t pair = adc.ADCDiffSensors[0].capacity();
        EXPECT_GE(single, c.LeastFrames);
        EXPECT_GE(pair, c.LeastFrames);
        EXPECT_LE(single + pair, TE140ADCProperty::kMaxTimedReserveSamples);
        adc.StopADCStream();
        // Capacity is kept: start the next case from empty lists.
        adc.ADCSensors[1] = {};
        adc.ADCDiffSensors[0] = {};
    }
}

TEST_F(E140Stream, SynchronisationWaitEndsWithTheFirstBlock)
{
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140TTLStartSync});
    adc.SetCycle(true);
    // 4 frames are 8 samples: 7 do not end the first block, and the 8th ends it along with the
    // wait.
    adc.SetADCMeasuringCount(4);
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
    dev.Produce(7, Numbered);
    side.Step();
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
    dev.Produce(1, Numbered);
    side.Step();
    EXPECT_EQ(side.Status, StatusADCRunning);
}

TEST_F(E140Stream, CodeDeliversRawCodesWithoutOffsetOrScale)
{
    // An offset of 100 and a scale of 3 are set to show that Code ignores them.
    adc.SetKoefADC(0, 100.0f);
    adc.SetKoefADC(4, 3.0f);
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(3);
    // Sample k is -1000 + k: the evens go to the pair list, the odds to input 1.
    dev.Produce(6, [](uint32_t k) { return static_cast<int16_t>(-1000 + static_cast<int>(k)); });
    side.Step();
    EXPECT_EQ(adc.ADCDiffSensors[0], (std::vector<double>{-1000, -998, -996}));
    EXPECT_EQ(adc.ADCSensors[1], (std::vector<double>{-999, -997, -995}));
}

TEST_F(E140Stream, AppendSampleConvertsForTheCurrentPositionWithoutAdvancing)
{
    const std::pair<TFormatData, double> cases[] = {{TFormatData::V, 5.0}, {TFormatData::mV, 5000.0}, {TFormatData::Code, 4000.0}};
    for (auto [format, expected] : cases) {
        adc.ADCDiffSensors[0].clear();
        adc.SetFormatData(format);
        // The sample goes to the list at the current table position, pair list 0, and the position
        // does not advance, so input 1 stays empty. 4000 codes on the 10 V range are 4000 × 10 /
        // 8000 = 5 V.
        adc.AppendSample(4000);
        ASSERT_EQ(adc.ADCDiffSensors[0].size(), 1u);
        EXPECT_DOUBLE_EQ(adc.ADCDiffSensors[0][0], expected);
    }
    EXPECT_TRUE(adc.ADCSensors[1].empty());
}

TEST_F(E140Stream, OverrunWhileSuspendedResumesOnTheSamePositionAndCountsTheLoss)
{
    // The driver ring holds 64 samples.
    dev.UsedSizeOverride = 64;
    adc.SetCycle(true);
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(10);
    dev.Produce(20, Numbered);
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    dev.Produce(151, Numbered);  // more than the ring while the block waits for the consumer
    adc.SetStopScanADCData(false);
    side.Step();
    // 151 waiting; the ring of 64 keeps 60 clear of the writer: 91 lost, rounded up to whole frames.
    EXPECT_EQ(adc.LostSampleCount(), 92u);
    // Reading resumes after the 20 samples read plus the 92 lost, at sample 112, so the block is
    // samples 112 to 131.
    EXPECT_EQ(side.ReadData, 2);
    std::vector<double> evens, odds;
    for (int k = 112; k < 132; k += 2) {
        evens.push_back(k);
        odds.push_back(k + 1);
    }
    EXPECT_EQ(adc.ADCDiffSensors[0], evens);
    EXPECT_EQ(adc.ADCSensors[1], odds);
}

TEST_F(E140Stream, AnOverrunAfterAPartialFrameDropsOnlyWholeFramesAndCountsThem)
{
    // A ring of 96 samples and a table of three entries.
    dev.UsedSizeOverride = 96;
    adc.SetControlTable("0;1;2;");
    adc.SetADCControlCount(3);
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(20);
    dev.Produce(4, Numbered);  // one frame and the first sample of the next
    side.Step();
    dev.Produce(200, Numbered);  // far more than the ring holds
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    // Sample k is acquisition frame k / 3: a whole frame holds 3f, 3f + 1, 3f + 2.
    std::vector<uint32_t> frames;
    for (size_t i = 0; i < 20; ++i) {
        const auto f = static_cast<uint32_t>(adc.ADCSensors[0].at(i)) / 3;
        EXPECT_EQ(adc.ADCSensors[0][i], 3.0 * f) << i;
        EXPECT_EQ(adc.ADCSensors[1].at(i), 3.0 * f + 1) << i;
        EXPECT_EQ(adc.ADCSensors[2].at(i), 3.0 * f + 2) << i;
        if (!frames.empty()) {
            EXPECT_GT(f, frames.back()) << i;
        }
        frames.push_back(f);
    }
    EXPECT_EQ(frames.front(), 0u);
    // What is missing between the delivered frames is exactly what was reported lost.
    EXPECT_EQ(adc.LostSampleCount(), 3u * (frames.back() + 1 - frames.size()));
    EXPECT_GT(adc.LostSampleCount(), 0u);
}

TEST_F(E140Stream, TableChangesDuringAMeasurementNeverReachOutsideTheLists)
{
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(1000);
    dev.Produce(5, Numbered);
    side.Step();
    // A count of 300 and later 0, and a table with 48 and 255, are set while the stream runs; the
    // steps after each change finish without an error, and input 1 still gets values.
    adc.SetADCControlCount(300);
    dev.Produce(500, Numbered);
    side.Step();
    adc.SetControlTable("48;255;1;");
    adc.SetADCControlCount(0);
    dev.Produce(50, Numbered);
    side.Step();
    adc.SetADCControlCount(3);
    dev.Produce(50, Numbered);
    side.Step();
    EXPECT_TRUE(side.Errors.empty());
    EXPECT_FALSE(adc.ADCSensors[1].empty());
}

TEST_F(E140Stream, ChangingASettingOrStoppingEndsTheMeasurement)
{
    adc.SetADCMeasuringTime(1000);
    EXPECT_EQ(side.Status, StatusADCRunning);
    const int stops = dev.StopCalls;
    // Stopping calls the driver's stop, clears the status and leaves the set-up pending.
    adc.StopADCStream();
    EXPECT_GT(dev.StopCalls, stops);
    EXPECT_EQ(side.Status, 0);
    EXPECT_TRUE(adc.ModifyADCParam());
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.LastFilled.Cyclic, 0u);  // timed mode ended with the stop
}

TEST_F(E140Stream, ARecordingOf10FramesIs40BytesAndItsReplayGivesTheSameLists)
{
    const std::string name = File("rec.bin");
    adc.SetMeasureFileName(name);
    adc.SetFlagStoreMeasureToFile(true);
    // A nonzero offset and scale make the replay convert exactly as the live block did to give
    // equal lists.
    adc.SetKoefADC(0, 3.0f);
    adc.SetKoefADC(4, 0.75f);
    adc.SetADCMeasuringCount(10);
    // Sample k is 1000k - 7000; 25 are produced, but the file gets only the 20 of the block.
    dev.Produce(25, [](uint32_t k) { return static_cast<int16_t>(1000 * static_cast<int>(k) - 7000); });
    side.Step();
    // The record flag clears once the block is written.
    EXPECT_FALSE(adc.FlagStoreMeasureToFile());
    const std::vector<char> bytes = ReadFile(name);
    ASSERT_EQ(bytes.size(), 40u);
    // The file holds the raw codes in stream order, two bytes each.
    for (int k = 0; k < 20; ++k) {
        int16_t c;
        std::memcpy(&c, bytes.data() + 2 * k, 2);
        EXPECT_EQ(c, 1000 * k - 7000) << k;
    }
    const auto diff0 = adc.ADCDiffSensors[0];
    const auto sens1 = adc.ADCSensors[1];
    ASSERT_EQ(sens1.size(), 10u);

    // Asking for a replay at once sets the status running and empties the lists; the next Step
    // reads the file as one block.
    adc.SetFlagReStoreMeasureFromFile(true);
    EXPECT_EQ(side.Status, StatusADCRunning);
    EXPECT_TRUE(adc.ADCSensors[1].empty());
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
    EXPECT_EQ(adc.ADCDiffSensors[0], diff0);
    EXPECT_EQ(adc.ADCSensors[1], sens1);
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    // After a replay, reading is suspended and the status is clear.
    EXPECT_TRUE(adc.StopScanADCData());
    EXPECT_EQ(side.Status, 0);
}

TEST_F(E140Stream, ReplaysOfOddSizesAndAfterTheTableChanged)
{
    struct Case {
        const char* Name;
        size_t Bytes;
        const char* Table;
        uint32_t Count;
        int ReadData;
        std::vector<std::vector<double>> Sensors;  // lists 0..2
    };
    // The file holds codes 0, 1, 2 and on, and the current table sorts them. 41 bytes read as 20
    // codes. One byte or none gives no delivery. With three entries, a frame cut short at the end
    // still delivers its codes. "2;0;2;" over 6 codes puts 1 and 4 in list 0 and 0, 2, 3 and 5 in
    // list 2. Entry 48 is skipped, leaving codes 1 and 3 for input 1.
    const Case cases[] = {
        {"41 bytes", 41, "0;1;", 2, 1, {{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, {}}},
        {"1 byte", 1, "0;1;", 2, 0, {{}, {}, {}}},
        {"0 bytes", 0, "0;1;", 2, 0, {{}, {}, {}}},
        {"three entries", 40, "0;1;2;", 3, 1,
         {{0, 3, 6, 9, 12, 15, 18}, {1, 4, 7, 10, 13, 16, 19}, {2, 5, 8, 11, 14, 17}}},
        {"one entry twice", 12, "2;0;2;", 3, 1, {{1, 4}, {}, {0, 2, 3, 5}}},
        {"outside the model skipped", 8, "48;1;", 2, 1, {{}, {1, 3}, {}}},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes(c.Bytes);
        for (size_t k = 0; k < c.Bytes / 2; ++k) {
            const int16_t v = static_cast<int16_t>(k);
            std::memcpy(bytes.data() + 2 * k, &v, 2);
        }
        // An odd size leaves one last byte, set to 0x7F, which never becomes a value.
        if (c.Bytes % 2) bytes.back() = 0x7F;
        const std::string name = File("replay.bin");
        WriteFile(name, bytes);
        side.ReadData = 0;
        adc.SetFormatData(TFormatData::Code);
        adc.SetControlTable(c.Table);
        adc.SetADCControlCount(c.Count);
        adc.SetMeasureFileName(name);
        adc.SetFlagReStoreMeasureFromFile(true);
        side.Step();
        EXPECT_EQ(side.ReadData, c.ReadData) << c.Name;
        for (size_t ch = 0; ch < 3; ++ch) EXPECT_EQ(adc.ADCSensors[ch], c.Sensors[ch]) << c.Name << " list " << ch;
        EXPECT_FALSE(adc.FlagReStoreMeasureFromFile()) << c.Name;
        EXPECT_EQ(side.Status, 0) << c.Name;
        adc.SetStopScanADCData(true);
    }
}

TEST_F(E140Stream, AMissingReplayFileEndsTheRequestQuietly)
{
    adc.SetMeasureFileName(File("none.bin"));
    adc.SetFlagReStoreMeasureFromFile(true);
    // A missing file clears the request with no error, no delivery and no status.
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    EXPECT_EQ(side.Status, 0);
    EXPECT_TRUE(side.Errors.empty());
}

TEST_F(E140Stream, AReplayReadErrorPropagatesAfterTheCleanUp)
{
    // A kernel attribute file claims a page but reads short: the read fails as on a broken medium.
    std::string shortFile;
    // The first candidate that stat shows as a regular file of at least 64 bytes, and that is
    // readable, is used.
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                  "/sys/power/state", "/sys/kernel/kexec_loaded"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 64 && ::access(candidate, R_OK) == 0) {
            shortFile = candidate;
            break;
        }
    }
    if (shortFile.empty()) GTEST_SKIP() << "no file that reads shorter than its size";
    adc.SetMeasureFileName(shortFile);
    adc.SetFlagReStoreMeasureFromFile(true);
    // The read error propagates out of Step only after the flag and the status have been cleared.
    EXPECT_THROW(side.Step(), EReadError);
    EXPECT_EQ(side.ReadData, 0);
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    EXPECT_EQ(side.Status, 0);
    side.Step();  // the request is over: nothing more happens
    EXPECT_EQ(side.ReadData, 0);
}

TEST_F(E140Stream, AFileThatCannotBeCreatedPropagatesAfterTheLockIsReleased)
{
    std::filesystem::create_directory(dir / "sub");
    adc.SetMeasureFileName(File("sub"));  // a directory cannot be created as a file
    adc.SetFlagStoreMeasureToFile(true);
    // Creating the file fails inside the set-up; the exception propagates, the lock is released
    // and the start is never called.
    EXPECT_THROW(adc.SetADCMeasuringCount(10), EFCreateError);
    EXPECT_EQ(side.LockDepth, 0);
    EXPECT_EQ(dev.StartCalls, 0);
    EXPECT_EQ(side.Status, 0);
}

TEST_F(E140Stream, WithoutAnExistingDirectoryTheMeasurementRunsWithoutAFile)
{
    // A bare name and a name in a missing directory both drop the recording and create no file,
    // while the measurement still starts.
    for (const std::string& name : {std::string("plain.bin"), File("nodir/x.bin")}) {
        adc.SetMeasureFileName(name);
        adc.SetFlagStoreMeasureToFile(true);
        adc.SetADCMeasuringCount(10);
        EXPECT_FALSE(adc.FlagStoreMeasureToFile()) << name;
        EXPECT_EQ(side.Status, StatusADCRunning) << name;
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
}

TEST_F(E140Stream, AnOpenRecordingIsClosedBeforeTheNextIsCreatedAndAtDestruction)
{
    const std::string name = File("again.bin");
    adc.SetMeasureFileName(name);
    adc.SetFlagStoreMeasureToFile(true);
    adc.SetADCMeasuringCount(10);
    dev.Produce(6, Numbered);
    side.Step();
    adc.StopADCStream();  // the file stays open, the flag stays set
    EXPECT_TRUE(adc.FlagStoreMeasureToFile());
    EXPECT_NO_THROW(adc.SetADCMeasuringCount(10));  // the locked file is closed first
    dev.Produce(4, Numbered);
    // The second recording replaced the first: the replay below yields 4 values, not 6 + 4.
    side.Step();
    {
        // A second property records 3 samples of one channel and goes out of scope with its file
        // still open.
        TE140ADCProperty other;
        TFakeLDevice otherDev;
        TComponentSide otherSide(other);
        otherSide.Open(otherDev.Dev(), otherDev.DevEx());
        other.SetADCControlCount(1);
        other.SetMeasureFileName(File("destroyed.bin"));
        other.SetFlagStoreMeasureToFile(true);
        other.SetADCMeasuringCount(100);
        otherDev.Produce(3, Numbered);
        otherSide.Step();
    }
    EXPECT_EQ(ReadFile(File("destroyed.bin")).size(), 6u);  // written out when destroyed
    adc.StopADCStream();
    adc.SetFlagReStoreMeasureFromFile(true);  // replay closes the recording before reading it
    side.Step();
    EXPECT_EQ(adc.ADCDiffSensors[0].size() + adc.ADCSensors[1].size(), 4u);
}

TEST_F(E140Stream, SingleReadingOutsideTheStream)
{
    // Offset 0 and scale 1 for coefficient 1 keep the conversion to the plain range.
    adc.SetKoefADC(1, 0.0f);
    adc.SetKoefADC(5, 1.0f);
    dev.AsyncSample = 0x12340FA0;  // low 16 bits: 4000
    struct Case {
        TFormatData Format;
        uint16_t Coef;
        double Expected;
    };
    // 4000 codes are 5 V on the 10 V range of coefficient 0, and 4000 × 2.5 / 8000 = 1.25 V on the
    // 2.5 V range of coefficient 1.
    const Case cases[] = {{TFormatData::V, 0, 5.0}, {TFormatData::mV, 0, 5000.0}, {TFormatData::Code, 0, 4000.0},
                          {TFormatData::V, 1, 1.25}};
    for (const Case& c : cases) {
        adc.SetFormatData(c.Format);
        EXPECT_DOUBLE_EQ(adc.ADCASyncSensor(3, c.Coef, false), c.Expected);
    }
    // A single reading sends a record of kind 6.
    EXPECT_EQ(dev.LastAsync.Head.ParamKind, 6u);
    // Input 3, coefficient 1 as 64, and 32 added when the last argument is false; with true the 32
    // is absent.
    EXPECT_EQ(dev.LastAsync.Chn[0], 3u | 64u | 32u);
    adc.ADCASyncSensor(3, 1, true);
    EXPECT_EQ(dev.LastAsync.Chn[0], 67u);
    EXPECT_TRUE(side.Errors.empty());
    EXPECT_EQ(side.LockDepth, 0);
}

TEST_F(E140Stream, SingleReadingRefusals)
{
    dev.AsyncSample = 4000;
    // Reading is refused while the stream runs or waits for sync, when the driver call fails, and
    // for coefficients 4 or 65535. Each refusal returns 0 and reports erADCAsync once, with the
    // lock released.
    const std::function<void(TE140ADCProperty&, TFakeLDevice&, uint16_t&)> cases[] = {
        [](TE140ADCProperty& a, TFakeLDevice&, uint16_t&) { a.SetStatusVexaMirror(StatusADCRunning); },
        [](TE140ADCProperty& a, TFakeLDevice&, uint16_t&) { a.SetStatusVexaMirror(StatusADCWaitSync); },
        [](TE140ADCProperty&, TFakeLDevice& d, uint16_t&) { d.Fail[TFakeLDevice::opIoAsync] = true; },
        [](TE140ADCProperty&, TFakeLDevice&, uint16_t& coef) { coef = 4; },
        [](TE140ADCProperty&, TFakeLDevice&, uint16_t& coef) { coef = 65535; },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TE140ADCProperty a;
        TFakeLDevice d;
        TComponentSide s(a);
        s.Open(d.Dev(), d.DevEx());
        d.AsyncSample = 4000;
        uint16_t coef = 0;
        cases[i](a, d, coef);
        EXPECT_EQ(a.ADCASyncSensor(0, coef, true), 0.0) << i;
        EXPECT_EQ(s.Errors, std::vector<int>{erADCAsync}) << i;
        EXPECT_EQ(s.LockDepth, 0) << i;
    }
    // A property whose side never opened a device returns 0 without reporting anything.
    TE140ADCProperty a;
    TComponentSide s(a);
    EXPECT_EQ(a.ADCASyncSensor(0, 0, true), 0.0);  // no device: nothing reported
    EXPECT_TRUE(s.Errors.empty());
}
