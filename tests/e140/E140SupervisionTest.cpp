// The supervision step and the connection state: status word and its mirrors, the order of
// events around a connection change, the connection check under the replaceable clock, ADC
// scanning and DAC step counting.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "E140TestSupport.h"

using namespace vexa;
using namespace e140test;

namespace {

/// Sets the ADC up for a measurement of `frames` frames of single-ended input 0 at 200 kHz.
void PrepareAdc(TE140ADCProperty& adc, bool cycle)
{
    adc.SetControlTable("0;");
    adc.SetADCControlCount(1);
    adc.SetFrequency(200.0);
    adc.SetCycle(cycle);
    adc.SetFormatData(TFormatData::Code);
}

}  // namespace

TEST_F(E140Test, StatusWordIsMirroredIntoBothSubObjects)
{
    ConnectDefault();
    struct Case {
        uint16_t Status;
        bool DacRefuses;  // the DAC's mirror holds bit 1
    };
    for (const Case c : {Case{StatusDACRunning, true}, Case{StatusADCRunning | StatusADCWaitSync, false},
                         Case{StatusADCRunning | StatusDACRunning | StatusADCWaitSync, true}, Case{0, false}}) {
        SCOPED_TRACE(c.Status);
        Errors.clear();
        Vexa->SetStatusVexa(c.Status);
        EXPECT_EQ(Vexa->StatusVexa(), c.Status);
        EXPECT_EQ(Vexa->ADC()->StatusVexa(), c.Status);
        Vexa->DAC()->SetDACASyncData(0, 1.0);
        EXPECT_EQ(Errors, c.DacRefuses ? std::vector<int>{erDACAsync} : std::vector<int>{});
    }

    // The sub-objects change the word only through the component.
    PrepareAdc(*Vexa->ADC(), true);
    Vexa->ADC()->SetADCMeasuringCount(10);
    EXPECT_EQ(Vexa->StatusVexa(), StatusADCRunning);
    Vexa->DAC()->StartDACStream();
    EXPECT_EQ(Vexa->StatusVexa(), StatusADCRunning | StatusDACRunning);
    EXPECT_EQ(Vexa->ADC()->StatusVexa(), StatusADCRunning | StatusDACRunning);
    Vexa->CloseDevice();
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(Vexa->ADC()->StatusVexa(), 0);
}

struct HandlerCase {
    const char* Name;
    bool Handlers;
};

class E140ConnectEvents : public E140Test, public testing::WithParamInterface<HandlerCase> {};

TEST_P(E140ConnectEvents, ConnectRaisesBeforeMarkingAndDisconnectBeforeClosing)
{
    const bool handlers = GetParam().Handlers;
    TVexaE140& v = *Vexa;
    v.SetOnConnect({});
    v.SetOnDisConnect({});
    TE140ADCProperty& adc = *v.ADC();

    struct Seen {
        bool Connect = false;
        bool AdcModified = true;
        bool DacModified = true;
        std::string SerNum;
        uint16_t Status = 0;
        bool OutputsEnabled = true;
        uint32_t Count = 0;
        int32_t DeviceOutputsEnabled = -1;
    };
    Seen atConnect, atDisconnect;
    if (handlers) {
        v.SetOnConnect([&](TObject* sender) {
            EXPECT_EQ(sender, &v);
            Log.push_back("OnConnect");
            atConnect.Connect = v.Connect();
            atConnect.SerNum = v.SerNum();
            atConnect.AdcModified = adc.ModifyADCParam();
            // A set-up made here leaves the DAC's parameters current until the marking.
            v.DAC()->SetDACData(0, 0, 0.0);
            atConnect.DacModified = v.DAC()->ModifyDACParam();
        });
        v.SetOnDisConnect([&](TObject* sender) {
            EXPECT_EQ(sender, &v);
            Log.push_back("OnDisConnect");
            atDisconnect.Connect = v.Connect();
            atDisconnect.Status = v.StatusVexa();
            atDisconnect.OutputsEnabled = v.DIGOutputEnable();
            atDisconnect.Count = adc.ADCMeasuringCount();
            uint16_t word = 0;
            lcompsim_dio_outputs(0, &word, &atDisconnect.DeviceOutputsEnabled);
        });
    }

    // First connection and an ADC set-up: the ADC's parameters are current afterwards.
    v.SetSerNum("1D356895");
    ASSERT_TRUE(v.Connect());
    PrepareAdc(adc, true);
    adc.SetADCMeasuringCount(50);
    ASSERT_FALSE(adc.ModifyADCParam());
    v.WriteDigOutput();
    ASSERT_TRUE(v.DIGOutputEnable());
    Log.clear();

    // Searching again closes the module and connects it anew.
    v.SetSerNum("1D356895");
    ASSERT_TRUE(v.Connect());
    EXPECT_EQ(adc.ModifyADCParam(), handlers);
    if (handlers) {
        EXPECT_EQ(Log, (std::vector<std::string>{"OnDisConnect", "OnConnect"}));
        EXPECT_TRUE(atConnect.Connect);
        EXPECT_EQ(atConnect.SerNum, "1D356895");
        EXPECT_FALSE(atConnect.AdcModified);
        EXPECT_FALSE(atConnect.DacModified);
        EXPECT_TRUE(v.DAC()->ModifyDACParam());

        // Raised with the flag cleared and the outputs disabled, before the device is closed.
        EXPECT_FALSE(atDisconnect.Connect);
        EXPECT_EQ(atDisconnect.Status, StatusADCRunning);
        EXPECT_FALSE(atDisconnect.OutputsEnabled);
        EXPECT_EQ(atDisconnect.DeviceOutputsEnabled, 0);
        EXPECT_EQ(atDisconnect.Count, 50u);
    } else {
        EXPECT_TRUE(Log.empty());
    }

    // The measuring count is cleared only after a handler ran.
    adc.SetADCMeasuringCount(70);
    v.SetConnect(false);
    EXPECT_EQ(adc.ADCMeasuringCount(), handlers ? 0u : 70u);
    EXPECT_EQ(v.StatusVexa(), 0);
    EXPECT_FALSE(v.DIGOutputEnable());
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Handlers, E140ConnectEvents,
                         testing::Values(HandlerCase{"WithHandlers", true}, HandlerCase{"WithoutHandlers", false}),
                         [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.Name; });

TEST_F(E140Test, ConnectionIsCheckedOnlyAfterBothStreamsWereSilentForTheirLimits)
{
    ConnectDefault();
    // The stamps start at zero: the first step checks at once, then every 500 ms.
    Step();
    ASSERT_TRUE(Vexa->Connect());
    struct Case {
        double AdvanceMs;
        bool Checked;
    };
    // A refused descriptor read shows whether a step made the check.
    for (const Case c : {Case{499, false}, Case{1, false}, Case{0.9, false}, Case{0.2, true}}) {
        SCOPED_TRACE(c.AdvanceMs);
        lcompsim_clear_failures();
        ASSERT_EQ(lcompsim_fail_next("ReadPlataDescr", 0, -1), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_fail_next("CreateInstance", 0, -1), LCOMPSIM_OK);
        StepAfterMs(c.AdvanceMs);
        EXPECT_EQ(Vexa->Connect(), !c.Checked);
    }
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    ExpectSlotBalanced(0);
    lcompsim_clear_failures();
    Step();
    EXPECT_TRUE(Vexa->Connect());
}

TEST_F(E140Test, AnUnpluggedModuleIsNoticedAndReconnectedWhenPluggedAgain)
{
    ConnectDefault();
    Step();
    lcompsim_unplug(0);
    StepAfterMs(400);
    EXPECT_TRUE(Vexa->Connect());
    StepAfterMs(101);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    ExpectSlotBalanced(0);

    // Every step searches; nothing is found until the module is back.
    StepAfterMs(1);
    EXPECT_FALSE(Vexa->Connect());
    Plug(E140Device(0));
    StepAfterMs(1);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Log, (std::vector<std::string>{"OnDisConnect", "OnConnect"}));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(E140Test, NoCheckWhileTheAdcWaitsForItsSynchronisation)
{
    ConnectDefault();
    Step();
    TE140ADCProperty& adc = *Vexa->ADC();
    PrepareAdc(adc, false);
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140TTLStartSync});
    adc.SetADCMeasuringCount(100);
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning | StatusADCWaitSync);
    ASSERT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_WAITING);

    lcompsim_unplug(0);
    for (int i = 0; i < 10; ++i) StepAfterMs(3600.0 * 1000.0);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_TRUE(Log.empty());

    // Once the wait ends the check is made again.
    adc.StopADCStream();
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    Step();
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
}

TEST_F(E140Test, ARunningAdcStreamPostponesTheCheckByItsPageTime)
{
    ConnectDefault();
    Step();
    TE140ADCProperty& adc = *Vexa->ADC();
    PrepareAdc(adc, true);
    adc.SetADCMeasuringCount(4000);
    ASSERT_TRUE(Errors.empty());
    const double limit = static_cast<double>(Val(adc.ADCParam().Head.PageSize)) * adc.MeasurementPeriod() * 100.0;
    ASSERT_GT(limit, 600.0) << "a page time above the 500 ms floor";

    // No sample arrives (the simulator's clock stands): the start was the last sign of life.
    ASSERT_EQ(lcompsim_fail_next("ReadPlataDescr", 0, -1), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fail_next("CreateInstance", 0, -1), LCOMPSIM_OK);
    StepAfterMs(std::floor(limit));
    EXPECT_TRUE(Vexa->Connect());
    StepAfterMs(1.5);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
}

TEST_F(E140Test, ConsumedSamplesAreSignsOfLife)
{
    ConnectDefault();
    Step();
    TE140ADCProperty& adc = *Vexa->ADC();
    PrepareAdc(adc, true);
    Vexa->SetOnReadData([&](TObject*) {
        Log.push_back("OnReadData");
        adc.SetStopScanADCData(false);
    });
    adc.SetADCMeasuringCount(100);
    // Three seconds of samples, taken in by a step every 100 ms: no check is due.
    ASSERT_EQ(lcompsim_fail_next("ReadPlataDescr", 0, -1), LCOMPSIM_OK);
    for (int i = 0; i < 30; ++i) {
        Run(100000);
        StepAfterMs(100);
    }
    EXPECT_TRUE(Vexa->Connect());
    // Every block of the three seconds is delivered, however many each step finds waiting.
    EXPECT_EQ(Count("OnReadData"), 3 * 200000 / 100);
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    EXPECT_EQ(Count("OnDisConnect"), 0);
}

TEST_F(E140Test, StepsScanTheAdcOnlyWhileBit0IsSetAndACountIsGiven)
{
    ConnectDefault();
    Step();
    TE140ADCProperty& adc = *Vexa->ADC();
    PrepareAdc(adc, false);
    adc.SetControlTable("32;1;");
    adc.SetADCControlCount(2);
    adc.SetADCMeasuringCount(10);
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning);
    Run(1000);
    Step();
    EXPECT_EQ(Log, std::vector<std::string>{"OnReadData"});
    EXPECT_EQ(adc.ADCDiffSensors[0].size(), 10u);
    EXPECT_EQ(adc.ADCSensors[1].size(), 10u);
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    Run(1000);
    Step();
    EXPECT_EQ(Count("OnReadData"), 1);
}

TEST_F(E140Test, StepsAnnounceEachDacStepOnceWithItsNumber)
{
    ConnectDefault();
    Step();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetFrequencyDiv(1);  // 200 kHz: one word every 5 us
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    const uint32_t pageSize = dac.PageSize();
    ASSERT_EQ(pageSize, 4096u);
    Step();
    EXPECT_TRUE(Log.empty()) << "step 0 at the start is no change";
    // Half a step later, then into step 1, step 1 again, back to step 0, step 1.
    for (const uint64_t us : {10240u, 10240u, 5000u, 16000u, 20480u}) {
        Run(us);
        StepAfterMs(static_cast<double>(us) / 1000.0);
    }
    EXPECT_EQ(Log, (std::vector<std::string>{"OnDACStepSwapping 1", "OnDACStepSwapping 0", "OnDACStepSwapping 1"}));
}

TEST_F(E140Test, AStepCountThatNoLongerFitsIsRefusedAndNeverDividesByZero)
{
    ConnectDefault();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(16384);
    ASSERT_EQ(dac.StepCount(), 16384u);
    dac.SetFrequencyDiv(1);
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    Run(1000);
    Step();

    // The buffer shrinks below the step count: a step would hold 0 words.
    dac.SetSizeBuffer(8192);
    ASSERT_EQ(dac.StepCount(), 16384u);
    dac.StartDACStream();
    EXPECT_NE(std::find(Errors.begin(), Errors.end(), erInitParam), Errors.end());
    EXPECT_TRUE(dac.ModifyDACParam());
    for (int i = 0; i < 20; ++i) {
        Run(1000);
        StepAfterMs(1);
    }
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Count("OnDACStepSwapping 0"), 0);

    // A fitting step count sets the stream up again.
    Errors.clear();
    dac.SetStepCount(2);
    dac.StartDACStream();
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(dac.PageSize(), 4096u);
}

TEST_F(E140Test, OnAlgoritmAndTheInputReadComeWithEveryConnectedStep)
{
    Step();
    EXPECT_EQ(Algoritm, 0);
    ConnectDefault();
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Algoritm, 3);
    std::vector<char> request;
    EXPECT_TRUE(LastAsync(0, ASYNC_DIO_READ, request));

    // A handler that closes the module ends the step without an input read.
    Vexa->SetOnAlgoritm([&](TObject*) {
        ++Algoritm;
        Vexa->CloseDevice();
    });
    ASSERT_EQ(lcompsim_set_dio_inputs(0, 0x0055), LCOMPSIM_OK);
    Step();
    EXPECT_EQ(Algoritm, 4);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Count("OnDigInputChange"), 0);
}

namespace {

/// What a modal message box does inside an event handler: runs the event loop, here until
/// `steps` synchronised calls of the supervision thread have run (or a deadline passed: a thread
/// blocked behind a nested step queues nothing more).
void RunEventLoopFor(int steps)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int ran = 0;
    while (ran < steps && std::chrono::steady_clock::now() < deadline) ran += WaitAndCheckSynchronize(1) ? 1 : 0;
}

}  // namespace

// Handlers that run the event loop: no step of the component runs inside one of its steps or
// inside a change of its connection, so no event comes nested in another.
TEST_F(E140Test, HandlersThatRunTheEventLoopGetNoNestedSteps)
{
    int depth = 0;
    int deepest = 0;
    int events = 0;
    const auto modal = [&](const char* event) {
        Log.push_back(event);
        deepest = std::max(deepest, ++depth);
        // Bounded, so that nested events end the test in a failure rather than a long recursion.
        if (++events < 10) RunEventLoopFor(5);
        --depth;
    };
    ConnectDefault();
    Vexa->SetOnDisConnect([&](TObject*) { modal("OnDisConnect"); });
    Vexa->SetOnConnect([&](TObject*) { modal("OnConnect"); });
    Vexa->SetOnAlgoritm([&](TObject*) { modal("OnAlgoritm"); });

    // A step whose handler runs the loop: the steps that come due meanwhile are skipped.
    Step();
    EXPECT_EQ(Log, std::vector<std::string>{"OnAlgoritm"});
    Vexa->SetOnAlgoritm({});
    Log.clear();

    // Connect := false: one OnDisConnect; the serial number is kept, so a later step connects.
    Vexa->SetConnect(false);
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_FALSE(Vexa->Connect());
    Step();
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Log, (std::vector<std::string>{"OnDisConnect", "OnConnect"}));
    Log.clear();

    // Destruction: one OnDisConnect and no reconnection from inside it.
    events = 0;
    Vexa.reset();
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(Errors.empty());
}
