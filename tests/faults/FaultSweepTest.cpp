// Fault sweep of the E14-140 component: every driver operation the components call, made to fail
// once through the simulated driver at every place it is called (connecting, closing, ADC set-up
// and start, DAC set-up, start and stop, single requests, the supervision step). Each case checks
// the codes that reach OnError, the state afterwards, that the injected failure was taken where
// it was meant to be, that the component recovers, and that every reference is released.
//
// Release cannot be made to fail (its result is ignored everywhere); the first and the second
// QueryInterface of a search are both covered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/DriverBinding.h"
#include "DateTime.h"
#include "Thread.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

lcompsim_counters Counters(uint32_t slot)
{
    lcompsim_counters c{};
    EXPECT_EQ(lcompsim_get_counters(slot, &c), LCOMPSIM_OK);
    return c;
}

/// Factory wrapper for slot 0 whose object, once asked for IDaqLDevice, makes the next query
/// (the one for IDaqLDevice2) fail.
class TFailSecondQuery final : public LUnknown {
public:
    explicit TFailSecondQuery(LUnknown* real) : FReal(real) {}
    int32_t QueryInterface(const LGUID& iid, void** ppv) override
    {
        const int32_t r = FReal->QueryInterface(iid, ppv);
        if (r >= 0 && iid == IID_ILDEV) lcompsim_fail_next("QueryInterface", 0, -1);
        return r;
    }
    uint32_t AddRef() override
    {
        ++FRefs;
        return FReal->AddRef();
    }
    uint32_t Release() override
    {
        const uint32_t r = FReal->Release();
        if (--FRefs == 0) delete this;
        return r;
    }

private:
    LUnknown* FReal;
    uint32_t FRefs = 1;
};

TCreateInstance gRealFactory = nullptr;
bool gWrapNext = false;

LUnknown* WrappingFactory(uint32_t slot)
{
    LUnknown* object = gRealFactory(slot);
    if (object == nullptr || slot != 0 || !gWrapNext) return object;
    gWrapNext = false;
    return new TFailSecondQuery(object);
}

class FaultSweep;

/// One case: the operation made to fail (as lcompsim_fail_next names it, with its stream or
/// request kind), where, the codes that must reach OnError in order, and the state afterwards.
struct TFaultCase {
    std::string Name;
    const char* Operation;
    int32_t Stream;
    std::function<void(FaultSweep&)> Prepare;
    std::function<void(FaultSweep&)> Act;
    std::vector<int> Errors;
    std::function<void(FaultSweep&)> Then;
    uint32_t UnclosedOpens = 0;  // a refused CloseLDevice leaves its open uncounted
};

class FaultSweep : public testing::TestWithParam<TFaultCase> {
public:
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<TManualClock>();
        Vexa = std::make_unique<TVexaE140>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
        Vexa->SetOnConnect([this](TObject*) { Log.push_back("OnConnect"); });
        Vexa->SetOnDisConnect([this](TObject*) { Log.push_back("OnDisConnect"); });
        Vexa->SetOnReadData([this](TObject*) { Log.push_back("OnReadData"); });
    }

    void TearDown() override
    {
        if (gRealFactory != nullptr) {
            CreateInstance = gRealFactory;
            gRealFactory = nullptr;
        }
        Vexa.reset();
        for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            const lcompsim_counters c = Counters(slot);
            EXPECT_EQ(c.live_references, 0u);
            EXPECT_EQ(c.objects_created + c.add_refs, c.releases);
            EXPECT_EQ(c.objects_created, c.objects_freed);
            EXPECT_EQ(c.opens, c.closes + (slot == 0 ? GetParam().UnclosedOpens : 0u));
        }
        Clock.reset();
        lcompsim_reset();
    }

    void Step() { Vexa->CtrlVexa(nullptr); }
    void StepAfterMs(double ms)
    {
        Clock->AdvanceMs(ms);
        Step();
    }
    static void Run(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    void Connect()
    {
        Vexa->SetSerNum("1D356895");
        ASSERT_TRUE(Vexa->Connect());
    }
    /// Connected, ADC set for a measurement of 100 frames of inputs 0 and 1 at 200 kHz.
    void ConnectWithAdc(bool cycle)
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        TE140ADCProperty& adc = *Vexa->ADC();
        adc.SetControlTable("0;1;");
        adc.SetADCControlCount(2);
        adc.SetFrequency(200.0);
        adc.SetCycle(cycle);
        adc.SetFormatData(TFormatData::Code);
    }
    /// Connected, DAC set for 8192 words in 2 steps at 200 kHz.
    void ConnectWithDac()
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        TE140DACProperty& dac = *Vexa->DAC();
        dac.SetFrequencyDiv(1);
        dac.SetSizeBuffer(8192);
        dac.SetStepCount(2);
    }
    /// Wraps the driver's factory so that the next search's second query on slot 0 fails.
    void FailSecondQueryOfSlot0()
    {
        gRealFactory = CreateInstance;
        gWrapNext = true;
        CreateInstance = &WrappingFactory;
    }
    /// The module unplugged and noticed, then plugged back: the next step searches.
    void LoseAndReplug()
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        StepAfterMs(600);
        ASSERT_FALSE(Vexa->Connect());
        lcompsim_device d{};
        ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &d), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
        Log.clear();
    }

    int StreamState(uint32_t stream) { return lcompsim_stream_state(0, stream); }

    std::unique_ptr<TManualClock> Clock;
    std::unique_ptr<TVexaE140> Vexa;
    std::vector<int> Errors;
    std::vector<std::string> Log;
    double Reading = -1.0;
    uint32_t CreatedBefore = 0;
};

// Checks shared by several cases.

/// A search that failed on slot 0 reports nothing and leaves the component disconnected with its
/// serial number kept; the next step finds the module.
void SearchFailedThenNextStepConnects(FaultSweep& t)
{
    EXPECT_FALSE(t.Vexa->Connect());
    EXPECT_EQ(t.Vexa->SerNum(), "1D356895");
    EXPECT_EQ(Counters(0).live_references, 0u);
    t.StepAfterMs(1);
    EXPECT_TRUE(t.Vexa->Connect());
    EXPECT_TRUE(t.Errors.empty());
}

/// The ADC set-up failed: nothing started, the parameters stay modified, a new start works.
void AdcSetupFailedThenRetryWorks(FaultSweep& t)
{
    TE140ADCProperty& adc = *t.Vexa->ADC();
    EXPECT_EQ(t.Vexa->StatusVexa(), 0);
    EXPECT_EQ(t.StreamState(1), LCOMPSIM_STREAM_IDLE);
    EXPECT_TRUE(adc.ModifyADCParam());
    EXPECT_EQ(adc.ADCMeasuringCount(), 100u);
    t.Errors.clear();
    adc.SetADCMeasuringCount(100);
    EXPECT_TRUE(t.Errors.empty());
    EXPECT_EQ(t.Vexa->StatusVexa(), StatusADCRunning);
    EXPECT_EQ(t.StreamState(1), LCOMPSIM_STREAM_RUNNING);
}

/// The DAC set-up failed: StartDACStream still set status bit 1 and asked for the start, which
/// the driver refused for a stream it has not prepared; a new start sets it up and plays.
void DacSetupFailedThenRetryWorks(FaultSweep& t)
{
    TE140DACProperty& dac = *t.Vexa->DAC();
    EXPECT_EQ(t.Vexa->StatusVexa(), StatusDACRunning);
    EXPECT_EQ(t.StreamState(2), LCOMPSIM_STREAM_IDLE);
    EXPECT_TRUE(dac.ModifyDACParam());
    t.Errors.clear();
    dac.StartDACStream();
    EXPECT_TRUE(t.Errors.empty());
    EXPECT_EQ(t.Vexa->StatusVexa(), StatusDACRunning);
    EXPECT_EQ(t.StreamState(2), LCOMPSIM_STREAM_RUNNING);
}

/// Closed whatever the driver answered: disconnected, status 0, no reference held.
void ClosedAnyway(FaultSweep& t)
{
    EXPECT_FALSE(t.Vexa->Connect());
    EXPECT_EQ(t.Vexa->StatusVexa(), 0);
    EXPECT_EQ(t.Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(Counters(0).live_references, 0u);
}

const std::vector<int> kNone{};
const std::vector<int> kInit{erInitParam};
const std::vector<int> kStart{erStartLDevice};
const std::vector<int> kInitThenStart{erInitParam, erStartLDevice};

void Nothing(FaultSweep&) {}
void ConnectPrep(FaultSweep& t) { ASSERT_NO_FATAL_FAILURE(t.Connect()); }
void AdcPrep(FaultSweep& t) { ASSERT_NO_FATAL_FAILURE(t.ConnectWithAdc(false)); }
void DacPrep(FaultSweep& t) { ASSERT_NO_FATAL_FAILURE(t.ConnectWithDac()); }
void SearchAct(FaultSweep& t) { t.Vexa->SetSerNum("1D356895"); }
void CloseAct(FaultSweep& t)
{
    t.Log.clear();
    t.Vexa->CloseDevice();
}
void AdcStartAct(FaultSweep& t) { t.Vexa->ADC()->SetADCMeasuringCount(100); }
void DacStartAct(FaultSweep& t) { t.Vexa->DAC()->StartDACStream(); }
void ReplugPrep(FaultSweep& t) { ASSERT_NO_FATAL_FAILURE(t.LoseAndReplug()); }
void StepAct(FaultSweep& t) { t.StepAfterMs(1); }

std::vector<TFaultCase> Cases()
{
    std::vector<TFaultCase> cases;
    const auto add = [&](TFaultCase c) { cases.push_back(std::move(c)); };

    // Connecting: every failure on slot 0 makes it count as empty; nothing is reported.
    for (const char* op : {"CreateInstance", "QueryInterface", "OpenLDevice", "GetSlotParam", "ReadPlataDescr"})
        add({std::string("Connect_") + op, op, -1, Nothing, SearchAct, kNone, SearchFailedThenNextStepConnects});
    add({"Connect_QueryInterfaceSecond", "", -1, [](FaultSweep& t) { t.FailSecondQueryOfSlot0(); }, SearchAct, kNone,
         SearchFailedThenNextStepConnects});

    // Closing: results are ignored; the references go whatever the driver says.
    add({"Close_StopLDeviceExAdc", "StopLDeviceEx", 1, ConnectPrep, CloseAct, kNone, ClosedAnyway});
    add({"Close_StopLDeviceExDac", "StopLDeviceEx", 2, ConnectPrep, CloseAct, kNone, ClosedAnyway});
    add({"Close_CloseLDevice", "CloseLDevice", -1, ConnectPrep, CloseAct, kNone, ClosedAnyway, 1});

    // ADC set-up and start.
    add({"AdcStart_StopLDeviceEx", "StopLDeviceEx", 1, AdcPrep, AdcStartAct, kNone, [](FaultSweep& t) {
             EXPECT_EQ(t.Vexa->StatusVexa(), StatusADCRunning);
             EXPECT_EQ(t.StreamState(1), LCOMPSIM_STREAM_RUNNING);
         }});
    add({"AdcStart_RequestBufferStream", "RequestBufferStream", 1, AdcPrep, AdcStartAct, kInit,
         AdcSetupFailedThenRetryWorks});
    add({"AdcStart_FillDAQparameters", "FillDAQparameters", 1, AdcPrep, AdcStartAct, kInit,
         AdcSetupFailedThenRetryWorks});
    add({"AdcStart_SetParametersStream", "SetParametersStream", 1, AdcPrep, AdcStartAct, kInit,
         AdcSetupFailedThenRetryWorks});
    add({"AdcStart_InitStartLDeviceEx", "InitStartLDeviceEx", 1, AdcPrep, AdcStartAct, kInit,
         AdcSetupFailedThenRetryWorks});
    add({"AdcStart_StartLDeviceEx", "StartLDeviceEx", 1, AdcPrep, AdcStartAct, kStart, [](FaultSweep& t) {
             // Bit 0 stays set, as after any start the driver refused.
             EXPECT_EQ(t.Vexa->StatusVexa(), StatusADCRunning);
             EXPECT_EQ(t.StreamState(1), LCOMPSIM_STREAM_IDLE);
         }});

    // ADC block end in the supervision step (outside Cycle mode the stream is stopped there).
    add({"AdcBlockEnd_StopLDeviceEx", "StopLDeviceEx", 1,
         [](FaultSweep& t) {
             ASSERT_NO_FATAL_FAILURE(t.ConnectWithAdc(false));
             t.Vexa->ADC()->SetADCMeasuringCount(100);
             ASSERT_TRUE(t.Errors.empty());
             ASSERT_NO_FATAL_FAILURE(t.Run(2000));
             t.Log.clear();
         },
         StepAct, kNone,
         [](FaultSweep& t) {
             EXPECT_EQ(t.Log, std::vector<std::string>{"OnReadData"});
             EXPECT_EQ(t.Vexa->StatusVexa(), 0);
             EXPECT_EQ(t.Vexa->ADC()->ADCMeasuringCount(), 0u);
             EXPECT_EQ(t.Vexa->ADC()->ADCSensors[0].size(), 100u);
         }});

    // DAC set-up and start.
    add({"DacStart_StopLDeviceEx", "StopLDeviceEx", 2, DacPrep, DacStartAct, kNone, [](FaultSweep& t) {
             EXPECT_EQ(t.Vexa->StatusVexa(), StatusDACRunning);
             EXPECT_EQ(t.StreamState(2), LCOMPSIM_STREAM_RUNNING);
         }});
    add({"DacStart_RequestBufferStream", "RequestBufferStream", 2, DacPrep, DacStartAct, kInitThenStart,
         DacSetupFailedThenRetryWorks});
    add({"DacStart_FillDAQparameters", "FillDAQparameters", 2, DacPrep, DacStartAct, kInitThenStart,
         DacSetupFailedThenRetryWorks});
    add({"DacStart_SetParametersStream", "SetParametersStream", 2, DacPrep, DacStartAct, kInitThenStart,
         DacSetupFailedThenRetryWorks});
    add({"DacStart_InitStartLDeviceEx", "InitStartLDeviceEx", 2, DacPrep, DacStartAct, kInitThenStart,
         DacSetupFailedThenRetryWorks});
    add({"DacStart_StartLDeviceEx", "StartLDeviceEx", 2, DacPrep, DacStartAct, kStart, [](FaultSweep& t) {
             EXPECT_EQ(t.Vexa->StatusVexa(), StatusDACRunning);
             EXPECT_EQ(t.StreamState(2), LCOMPSIM_STREAM_IDLE);
         }});

    // DAC stop on a connected module: the stop request, then the two stop levels (request 9).
    const auto dacRunning = [](FaultSweep& t) {
        ASSERT_NO_FATAL_FAILURE(t.ConnectWithDac());
        t.Vexa->DAC()->StartDACStream();
        ASSERT_TRUE(t.Errors.empty());
        ASSERT_EQ(t.StreamState(2), LCOMPSIM_STREAM_RUNNING);
    };
    const auto dacStop = [](FaultSweep& t) { t.Vexa->DAC()->StopDACStream(); };
    // The refused stop leaves the stream playing, so the driver refuses both stop levels.
    add({"DacStop_StopLDeviceEx", "StopLDeviceEx", 2, dacRunning, dacStop, {erDACAsync, erDACAsync},
         [](FaultSweep& t) {
             EXPECT_EQ(t.Vexa->StatusVexa(), 0);
             EXPECT_TRUE(t.Vexa->DAC()->ModifyDACParam());
         }});
    add({"DacStop_IoAsync", "IoAsync", 9, dacRunning, dacStop, {erDACAsync}, [](FaultSweep& t) {
             EXPECT_EQ(t.Vexa->StatusVexa(), 0);
             EXPECT_EQ(t.StreamState(2), LCOMPSIM_STREAM_IDLE);
         }});

    // Single requests.
    add({"Single_AdcReading", "IoAsync", 6, ConnectPrep,
         [](FaultSweep& t) { t.Reading = t.Vexa->ADC()->ADCASyncSensor(0, 0, false); }, {erADCAsync},
         [](FaultSweep& t) { EXPECT_EQ(t.Reading, 0.0); }});
    add({"Single_DacOutput", "IoAsync", 9, ConnectPrep, [](FaultSweep& t) { t.Vexa->DAC()->SetDACASyncData(0, 1.0); },
         {erDACAsync}, [](FaultSweep&) {
             int32_t code = -1;
             ASSERT_EQ(lcompsim_dac_output(0, 0, &code, nullptr), LCOMPSIM_OK);
             EXPECT_EQ(code, 0);
         }});
    add({"Single_DacBothOutputs", "IoAsync", 9, ConnectPrep,
         [](FaultSweep& t) { t.Vexa->DAC()->DACASync2Channels(1.0, -1.0); }, {erDACAsync}, Nothing});
    add({"Single_DigitalEnable", "IoAsync", 4, ConnectPrep, [](FaultSweep& t) { t.Vexa->SetDIGOutputEnable(true); },
         kNone, [](FaultSweep& t) {
             // The flag is the last state asked for; the refused request left the lines disabled.
             EXPECT_TRUE(t.Vexa->DIGOutputEnable());
             int32_t enabled = -1;
             ASSERT_EQ(lcompsim_dio_outputs(0, nullptr, &enabled), LCOMPSIM_OK);
             EXPECT_EQ(enabled, 0);
         }});
    add({"Single_DigitalWrite", "IoAsync", 8, ConnectPrep,
         [](FaultSweep& t) {
             t.Vexa->SetDIGOutput(3, true);
             t.Vexa->WriteDigOutput();
         },
         kNone, [](FaultSweep& t) {
             uint16_t word = 0xFFFF;
             int32_t enabled = -1;
             ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
             EXPECT_EQ(word, 0);
             EXPECT_EQ(enabled, 1);
             t.Vexa->WriteDigOutput();
             ASSERT_EQ(lcompsim_dio_outputs(0, &word, nullptr), LCOMPSIM_OK);
             EXPECT_EQ(word, 8);
         }});

    // The supervision step.
    add({"Step_DigitalRead", "IoAsync", 7,
         [](FaultSweep& t) {
             ASSERT_NO_FATAL_FAILURE(t.Connect());
             ASSERT_EQ(lcompsim_set_dio_inputs(0, 0x0005), LCOMPSIM_OK);
         },
         StepAct, kNone, [](FaultSweep& t) {
             // The refused read is no change of the lines; the next step sees them.
             EXPECT_FALSE(t.Vexa->DIGInput(0));
             t.StepAfterMs(1);
             EXPECT_TRUE(t.Vexa->DIGInput(0));
             EXPECT_TRUE(t.Vexa->DIGInput(2));
         }});
    add({"Step_ConnectionCheck", "ReadPlataDescr", -1,
         [](FaultSweep& t) {
             ASSERT_NO_FATAL_FAILURE(t.Connect());
             t.CreatedBefore = Counters(0).objects_created;
             t.Log.clear();
         },
         [](FaultSweep& t) { t.StepAfterMs(600); }, kNone, [](FaultSweep& t) {
             // Taken for a lost module; the same step's search finds it again.
             EXPECT_EQ(t.Log, (std::vector<std::string>{"OnDisConnect", "OnConnect"}));
             EXPECT_TRUE(t.Vexa->Connect());
             EXPECT_EQ(Counters(0).objects_created, t.CreatedBefore + 1);
         }});
    for (const char* op : {"CreateInstance", "QueryInterface", "OpenLDevice", "GetSlotParam", "ReadPlataDescr"})
        add({std::string("StepSearch_") + op, op, -1, ReplugPrep, StepAct, kNone,
             SearchFailedThenNextStepConnects});
    add({"StepSearch_QueryInterfaceSecond", "", -1,
         [](FaultSweep& t) {
             ASSERT_NO_FATAL_FAILURE(t.LoseAndReplug());
             t.FailSecondQueryOfSlot0();
         },
         StepAct, kNone, SearchFailedThenNextStepConnects});
    return cases;
}

const std::vector<TFaultCase>& AllCases()
{
    static const std::vector<TFaultCase> cases = Cases();
    return cases;
}

TEST_P(FaultSweep, FailureReachesOnErrorAsThePartsSayAndTheComponentRecovers)
{
    const TFaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.Prepare(*this));
    ASSERT_TRUE(Errors.empty()) << "preparation reported " << Errors.front();
    if (*c.Operation != '\0') {
        ASSERT_EQ(lcompsim_fail_next(c.Operation, 0, c.Stream), LCOMPSIM_OK);
    }
    c.Act(*this);
    // The failure was taken by a call at this place, not left for a later one.
    EXPECT_EQ(lcompsim_pending_failures(), 0);
    EXPECT_EQ(Errors, c.Errors);
    c.Then(*this);
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndPlace, FaultSweep, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<TFaultCase>& info) { return info.param.Name; });

}  // namespace
