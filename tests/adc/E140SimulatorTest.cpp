// The E14-140 ADC on the simulated module, opened through the driver library as a module
// component opens it, under the simulator's manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "AdcSide.h"
#include "internal/DriverBinding.h"
#include "E140ADCProperty.h"
#include "lcomp_sim.h"

using namespace vexa;
using TComponentSide = vexatest::TAdcSide;

namespace {

// The counting pattern of the simulator: the n-th sample of an input reads this code.
int16_t CountCode(uint64_t n) { return static_cast<int16_t>(static_cast<int64_t>((n + 8000) % 16001) - 8000); }

class E140OnSimulator : public ::testing::Test {
protected:
    /// Shapes the module at slot 0 before it is opened.
    virtual void PrepareDevice() {}

    // Runs before every test. The simulator is reset and put on the manual clock first, so no
    // sample is produced until a test calls Advance. PrepareDevice runs next, so the module it
    // plugs is the one the driver library then opens.
    void SetUp() override
    {
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        PrepareDevice();
        // An ASSERT inside PrepareDevice returns only from PrepareDevice, so its fatal failure has
        // to be checked here to stop the rest of SetUp.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(CallCreateInstance(u"lcomp.dll"));
        LUnknown* unknown = CreateInstance(0);
        ASSERT_NE(unknown, nullptr);
        void* ref = nullptr;
        const int32_t queried = unknown->QueryInterface(IID_ILDEV, &ref);
        // The unknown interface is released at once because ref holds its own reference; TearDown
        // later checks that the simulator counts no live references.
        unknown->Release();
        ASSERT_GE(queried, 0);
        dev = static_cast<IDaqLDevice*>(ref);
        ASSERT_NE(dev->OpenLDevice(), INVALID_LDEV_HANDLE);
        // Set only after OpenLDevice succeeds, so TearDown closes the device only when it was
        // really opened.
        opened = true;
        ASSERT_GE(dev->QueryInterface(IID_ILDEV2, &ref), 0);
        devEx = static_cast<IDaqLDevice2*>(ref);

        // What the module component does at connection: the coefficients from the descriptor.
        PLATA_DESCR_E140 descr{};
        // The descriptor is read back from the simulated module, and its eight coefficients reach
        // the property before the component side opens, in the order a module component connects.
        ASSERT_EQ(dev->ReadPlataDescr(&descr), 0u);
        adc.SetKoefADCCount(8);
        for (int i = 0; i < 8; ++i) adc.SetKoefADC(i, descr.KoefADC[i]);
        side.Open(dev, devEx);
        // Two table entries, differential pair 0 and input 1. Both inputs then get the counting
        // signal, so every sample of either reads CountCode of its index within that input.
        adc.SetControlTable("32;1;");
        adc.SetADCControlCount(2);
        ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_signal(0, 1, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    }

    void TearDown() override
    {
        // The property lets go of the interfaces before they are released below, so nothing it
        // does afterwards can reach a released object.
        adc.SetLDev(nullptr, nullptr);
        if (devEx != nullptr) {
            devEx->StopLDeviceEx(ADC_STREAM);
            devEx->Release();
        }
        if (dev != nullptr) {
            if (opened) dev->CloseLDevice();
            dev->Release();
        }
        lcompsim_counters counters{};
        // Read after every release: zero live references shows that each interface the test took
        // was given back.
        ASSERT_EQ(lcompsim_get_counters(0, &counters), LCOMPSIM_OK);
        EXPECT_EQ(counters.live_references, 0u);
        lcompsim_set_manual_clock(0);
    }

    // Lets the simulated module sample for us microseconds (200 kHz: 1 sample per 5 us).
    static void Advance(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    // Returns the last parameter record the simulator kept for slot 0. Adjusted 0 asks for the
    // record as the property sent it, and adjusted 1 for the record after the driver settled it;
    // the property adopts that record's Period as its measurement period.
    ADC_PAR_0 Received(int adjusted) const
    {
        alignas(8) ADC_PAR_0 par{};
        EXPECT_EQ(lcompsim_last_adc_par(0, adjusted, &par, sizeof par), LCOMPSIM_OK);
        return par;
    }

    IDaqLDevice* dev = nullptr;
    IDaqLDevice2* devEx = nullptr;
    bool opened = false;
    // Declared before side, which is built from a reference to it; members are initialised in
    // declaration order.
    TE140ADCProperty adc;
    TComponentSide side{adc};
};

}  // namespace

TEST_F(E140OnSimulator, TheModuleReceivesTheParameterRecordAndSettlesThePeriod)
{
    adc.SetSyncLogicalChannel(1, 0, true);
    adc.SetSyncPorog(500);
    // Setting the count is what runs the set-up; the sync channel and threshold are set first so
    // they reach the record.
    adc.SetADCMeasuringCount(1000);
    ASSERT_TRUE(side.Errors.empty());
    alignas(8) const ADC_PAR_0 sent = Received(0);
    EXPECT_EQ(sent.Head.ParamKind, 1u);
    // 1000 frames of 2 samples are 2000 samples; 2016 is the next multiple of 32 above that.
    EXPECT_EQ(sent.Head.PageSize, 2016u);
    EXPECT_EQ(sent.Head.PageCount, 1u);
    EXPECT_EQ(sent.Cyclic, 0u);
    EXPECT_DOUBLE_EQ(double{sent.Rate}, 200.0);
    EXPECT_EQ(sent.SyncType, 0u);
    EXPECT_EQ(sent.SyncChannel, 1u);
    // The threshold sent is four fifths of the one set: 500 gives 400.
    EXPECT_EQ(sent.SyncThreshold, 400);
    EXPECT_EQ(sent.ChannelCount, 2u);
    EXPECT_EQ(sent.Channels[0], 32u);
    EXPECT_EQ(sent.Channels[1], 1u);
    EXPECT_EQ(sent.Enable1, 1u);
    EXPECT_EQ(sent.Enable2, 1u);
    alignas(8) const ADC_PAR_0 settled = Received(1);
    EXPECT_GT(double{settled.Period}, 0.0);
    // The period the driver settled, not the one asked for, becomes the property's measurement
    // period.
    EXPECT_DOUBLE_EQ(adc.MeasurementPeriod(), double{settled.Period});
    uint32_t requested = 0, granted = 0;
    ASSERT_EQ(lcompsim_last_buffer_request(0, ADC_STREAM, &requested, &granted), LCOMPSIM_OK);
    EXPECT_EQ(requested, 65536u);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
    EXPECT_EQ(side.Status, StatusADCRunning);
}

TEST_F(E140OnSimulator, EachFailingDriverCallOfTheSetUpReportsInitParam)
{
    // Each of the four set-up calls fails once in turn, injected by name through the simulator.
    for (const char* op : {"RequestBufferStream", "FillDAQparameters", "SetParametersStream", "InitStartLDeviceEx"}) {
        // These make the set-up pending again and clear the status left by the previous pass, so
        // each pass starts the set-up afresh.
        adc.SetModifySizeBuffer(true);
        adc.SetModifyADCParam(true);
        side.Errors.clear();
        side.Status = 0;
        adc.SetStatusVexaMirror(0);
        ASSERT_EQ(lcompsim_fail_next(op, 0, -1), LCOMPSIM_OK) << op;
        adc.SetADCMeasuringCount(10);
        EXPECT_EQ(side.Errors, std::vector<int>{erInitParam}) << op;
        // ModifyADCParam stays true after the failure, which keeps the set-up pending. After the
        // retry below it is cleared, and no second error is added.
        EXPECT_TRUE(adc.ModifyADCParam()) << op;
        EXPECT_EQ(side.Status, 0) << op;
        EXPECT_NE(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING) << op;
        EXPECT_TRUE(adc.ADCParamInit()) << op;  // the failure was injected once
        EXPECT_EQ(side.Errors.size(), 1u) << op;
        EXPECT_FALSE(adc.ModifyADCParam()) << op;
    }
    // A failing start is reported apart from the set-up, as erStartLDevice.
    lcompsim_clear_failures();
    ASSERT_EQ(lcompsim_fail_next("StartLDeviceEx", 0, -1), LCOMPSIM_OK);
    side.Errors.clear();
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(side.Errors, std::vector<int>{erStartLDevice});
}

TEST_F(E140OnSimulator, BlockByCountOutsideCycle)
{
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(10);
    Advance(125);  // 25 samples: the block ends after 20
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    std::vector<double> expected;
    for (int n = 0; n < 10; ++n) expected.push_back(CountCode(n));
    // Both inputs count alike, so the pair list 0 and input list 1 each hold the codes of samples
    // 0 to 9 of their input.
    EXPECT_EQ(adc.ADCDiffSensors[0], expected);
    EXPECT_EQ(adc.ADCSensors[1], expected);
    // Outside the cycle, the count drops to 0 and the status clears once the block is delivered.
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    EXPECT_EQ(side.Status, 0);
    // Advancing by zero lets the simulator act on the stop without producing samples.
    Advance(0);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
}

TEST_F(E140OnSimulator, BlocksInCycleFollowEachOtherWithoutLoss)
{
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(10);
    // In the cycle each block suspends reading until the consumer clears StopScanADCData. The
    // callback checks block b against codes 10b to 10b+9 and then releases it.
    side.OnReadData = [this] {
        const size_t block = static_cast<size_t>(side.ReadData - 1);
        for (size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(adc.ADCDiffSensors[0][i], CountCode(block * 10 + i));
            EXPECT_EQ(adc.ADCSensors[1][i], CountCode(block * 10 + i));
        }
        adc.SetStopScanADCData(false);
    };
    // 40 steps of 25 us make 1000 us: 200 samples, 100 frames, 10 blocks.
    for (int step = 0; step < 40; ++step) {
        Advance(25);  // 5 samples per step: slower than the 32-sample ring
        side.Step();
    }
    EXPECT_EQ(side.ReadData, 10);
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    EXPECT_EQ(side.Status, StatusADCRunning);
}

TEST_F(E140OnSimulator, OverrunWhileSuspendedGivesAlignedValuesAndTheLostCount)
{
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(true);
    adc.SetSizeBuffer(32);         // the smallest buffer: one page, the driver's ring holds 32
    adc.SetADCMeasuringCount(10);
    Advance(100);                  // 20 samples: one block
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    Advance(1000);  // 200 more while the block waits for the consumer
    adc.SetStopScanADCData(false);
    side.Step();
    ASSERT_EQ(side.ReadData, 2);
    // 200 waiting, 30 of the ring of 32 clear of the writer: 170 lost; reading resumes at sample
    // 190, frame 95.
    EXPECT_EQ(adc.LostSampleCount(), 170u);
    std::vector<double> expected;
    for (int n = 95; n < 105; ++n) expected.push_back(CountCode(n));
    EXPECT_EQ(adc.ADCDiffSensors[0], expected);
    EXPECT_EQ(adc.ADCSensors[1], expected);
}

TEST_F(E140OnSimulator, ADriverCountThatDoesNotStartAtZeroAndWrapsAround)
{
    // The driver's sample count starts 16 short of wrapping at 2^32, so the first block already
    // crosses the wrap.
    ASSERT_EQ(lcompsim_preset_adc_count(0, 0xFFFFFFF0u), LCOMPSIM_OK);
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(10);
    std::vector<double> third;
    side.OnReadData = [&] {
        if (side.ReadData == 3) third = adc.ADCSensors[1];
        adc.SetStopScanADCData(false);
    };
    // 12 steps of 25 us give 60 samples, that is 30 frames or 3 blocks; the third block holds
    // frames 20 to 29.
    for (int step = 0; step < 12; ++step) {
        Advance(25);
        side.Step();
    }
    EXPECT_EQ(side.ReadData, 3);
    std::vector<double> expected;
    for (int n = 20; n < 30; ++n) expected.push_back(CountCode(n));
    EXPECT_EQ(third, expected);
    // No loss is counted even though the driver count wrapped.
    EXPECT_EQ(adc.LostSampleCount(), 0u);
}

TEST_F(E140OnSimulator, TimedMeasurementUnderBothManualClocks)
{
    // The wall-clock time of the timed measurement comes from this clock, which is moved by hand
    // in step with the simulator's.
    TManualClock clock;
    adc.SetADCMeasuringTime(100);
    // Both clocks move together, 10 ms a step: 1000 frames of 2 channels at 200 kHz, 31.25 blocks.
    for (int step = 0; step < 10; ++step) {
        clock.AdvanceMs(10);
        Advance(10000);
        side.Step();
    }
    // 100 ms have passed and every frame is read, but the last whole block ends at frame 9984:
    // 99.84 ms of signal.
    EXPECT_EQ(side.ReadData, 0);
    // The lists keep accumulating across the blocks of a timed measurement: 10000 frames are held
    // so far without a delivery.
    EXPECT_EQ(adc.ADCSensors[1].size(), 10000u);
    // One more ms brings 200 frames. Block 313 ends at frame 10016, past the 10000 that the time
    // needs, and is delivered.
    clock.AdvanceMs(1);
    Advance(1000);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 313u * 32u);  // at least the 10000 frames of 100 ms
    EXPECT_EQ(adc.ADCDiffSensors[0].size(), 313u * 32u);
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    EXPECT_EQ(side.Status, 0);
}

namespace {

// A module whose descriptor carries real calibration: offsets and scales away from 0 and 1.
class E140OnCalibratedSimulator : public E140OnSimulator {
protected:
    // Runs from SetUp before the device is opened. Slot 0 is unplugged and plugged again with a
    // default E140 description that carries these coefficients, so the descriptor the fixture
    // reads holds them.
    void PrepareDevice() override
    {
        lcompsim_device d{};
        ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &d), LCOMPSIM_OK);
        // Four offsets, then four scales. Below, the scales 1.02, 0.98 and 1.01 enter the
        // tolerances of the entries with 0, 1 and 2 in the bits from 6 up.
        const float koef[8] = {5.0f, -3.0f, 2.0f, 0.0f, 1.02f, 0.98f, 1.01f, 1.0f};
        std::memcpy(d.koef_adc, koef, sizeof koef);
        ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
    }
};

}  // namespace

TEST_F(E140OnCalibratedSimulator, StreamedVoltsComeBackThroughRangeAndCalibration)
{
    // Confirms that the descriptor's coefficients reached the property through SetUp.
    ASSERT_EQ(adc.KoefADC(0), 5.0f);
    ASSERT_EQ(lcompsim_set_signal(0, 2, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, 4.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 3, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, 1.5), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 4, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, -0.3), LCOMPSIM_OK);
    // 2, 67 and 132 are inputs 2, 3 and 4 with 0, 1 and 2 in the bits from 6 up. Each list is
    // checked to within one code step of its full scale (10, 2.5 and 0.625) times its scale.
    adc.SetControlTable("2;67;132;");
    adc.SetADCControlCount(3);
    // Each format runs its own block of 50 frames: 1000 us is 200 samples, enough for 50 frames of
    // 3.
    for (TFormatData format : {TFormatData::V, TFormatData::mV}) {
        const double unit = format == TFormatData::mV ? 1000.0 : 1.0;
        adc.SetFormatData(format);
        adc.SetADCMeasuringCount(50);
        Advance(1000);
        side.Step();
        ASSERT_EQ(adc.ADCSensors[2].size(), 50u);
        for (double v : adc.ADCSensors[2]) EXPECT_NEAR(v, 4.0 * unit, 1.02 * 10.0 / 8000 * unit);
        for (double v : adc.ADCSensors[3]) EXPECT_NEAR(v, 1.5 * unit, 0.98 * 2.5 / 8000 * unit);
        for (double v : adc.ADCSensors[4]) EXPECT_NEAR(v, -0.3 * unit, 1.01 * 0.625 / 8000 * unit);
    }
}

TEST_F(E140OnSimulator, SynchronisationByTTLWaitsForThePulse)
{
    // Adding the TTL start member makes the record carry SyncType 1 and the status add
    // StatusADCWaitSync.
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140TTLStartSync});
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(Received(0).SyncType, 1u);
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
    Advance(1000);
    side.Step();
    // Without a pulse the stream waits, and no sample reaches the lists.
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    EXPECT_TRUE(adc.ADCSensors[1].empty());
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
    // The 200 us after the pulse bring 40 samples, enough for the block of 20, after which the
    // status clears.
    Advance(200);
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
    EXPECT_EQ(side.Status, 0);
}

TEST_F(E140OnSimulator, ARecordingReplaysToTheSameLists)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("adc_sim_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "rec.bin").string();
    // A sine, a level on input 16 and noise make the values vary, so equal lists after the replay
    // show they came from the file and not from the signal.
    ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_SINE, 3.0, 1000.0, 0.5), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 16, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, 1.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 1, LCOMPSIM_SIGNAL_NOISE, 2.0, 0.0, 0.0), LCOMPSIM_OK);
    adc.SetMeasureFileName(name);
    adc.SetFlagStoreMeasureToFile(true);
    adc.SetADCMeasuringCount(10);
    Advance(300);
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    // 10 frames of 2 samples, 2 bytes each.
    EXPECT_EQ(std::filesystem::file_size(name), 40u);
    const auto diff0 = adc.ADCDiffSensors[0];
    const auto sens1 = adc.ADCSensors[1];
    // The replay is asked for here and run by the next Step, which delivers the file's samples as
    // a second block.
    adc.SetFlagReStoreMeasureFromFile(true);
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
    EXPECT_EQ(adc.ADCDiffSensors[0], diff0);
    EXPECT_EQ(adc.ADCSensors[1], sens1);
    std::filesystem::remove_all(dir);
}

TEST_F(E140OnSimulator, SingleReadingOfADCInput)
{
    ASSERT_EQ(lcompsim_set_signal(0, 3, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, 1.25), LCOMPSIM_OK);
    EXPECT_NEAR(adc.ADCASyncSensor(3, 0, true), 1.25, 10.0 / 8000);
    alignas(8) ASYNC_PAR par{};
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_ADC_SAMPLE, &par, sizeof par), LCOMPSIM_OK);
    // With the last argument true, the channel goes out as 3 alone.
    EXPECT_EQ(par.Chn[0], 3u);
    adc.SetFormatData(TFormatData::mV);
    EXPECT_NEAR(adc.ADCASyncSensor(3, 1, true), 1250.0, 2500.0 / 8000);
    adc.SetFormatData(TFormatData::Code);
    // 1.25 V on the 2.5 V range of coefficient 1 is 1.25 / 2.5 × 8000 = 4000 codes.
    EXPECT_NEAR(adc.ADCASyncSensor(3, 1, true), 4000.0, 1.0);
    EXPECT_TRUE(side.Errors.empty());
}
