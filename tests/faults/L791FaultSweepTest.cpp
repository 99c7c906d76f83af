// Fault sweep of the L-791 board component: the driver operations of its search, its ADC and DAC
// set-up and start, and its single requests, each made to fail once on the board's slot. The
// board has no connection check, so its supervision step calls nothing that can fail on its own
// beyond the search and the digital input read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Thread.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

// kSlot is the slot every failure is armed on and every stream state is read from; kSerial is the
// serial that SetSerNum searches for before Connect.
constexpr uint32_t kSlot = 1;  // the simulator's default L-791
constexpr const char* kSerial = "6A2B40917C";

class L791FaultSweep;

// Operation and Stream go to lcompsim_fail_next together with kSlot; Place selects the call that
// meets the failure; Errors lists the codes OnError must receive, in order.
struct TL791FaultCase {
    std::string Name;
    const char* Operation;
    int32_t Stream;
    int Place;  // 0 search, 1 ADC start, 2 DAC start, 3 single ADC reading, 4 single DAC output, 5 step
    std::vector<int> Errors;
};

class L791FaultSweep : public testing::TestWithParam<TL791FaultCase> {
protected:
    // The simulator's manual clock is switched on before the TManualClock exists, and FindDll must
    // succeed before any case runs; every code raised through OnError is appended to Errors.
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<TManualClock>();
        Vexa = std::make_unique<TVexaL791>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
    }
    // The component is destroyed before the counters are read, so its releases and closes are
    // counted too; equal references and opens on every slot show that the failed path leaked
    // nothing.
    void TearDown() override
    {
        Vexa.reset();
        for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) {
            lcompsim_counters c{};
            ASSERT_EQ(lcompsim_get_counters(slot, &c), LCOMPSIM_OK);
            EXPECT_EQ(c.live_references, 0u) << slot;
            EXPECT_EQ(c.objects_created + c.add_refs, c.releases) << slot;
            EXPECT_EQ(c.opens, c.closes) << slot;
        }
        Clock.reset();
        lcompsim_reset();
    }
    std::unique_ptr<TManualClock> Clock;
    std::unique_ptr<TVexaL791> Vexa;
    std::vector<int> Errors;
};

// A failed Connect raises no code. At ADC start a failed set-up step raises erInitParam, while at
// DAC start it also raises erStartLDevice. A failed StopLDeviceEx raises nothing at either start.
std::vector<TL791FaultCase> Cases()
{
    std::vector<TL791FaultCase> c;
    for (const char* op : {"CreateInstance", "QueryInterface", "OpenLDevice", "GetSlotParam", "ReadPlataDescr"})
        c.push_back({std::string("Connect_") + op, op, -1, 0, {}});
    for (const char* op : {"RequestBufferStream", "FillDAQparameters", "SetParametersStream", "InitStartLDeviceEx"}) {
        c.push_back({std::string("AdcStart_") + op, op, 1, 1, {erInitParam}});
        c.push_back({std::string("DacStart_") + op, op, 2, 2, {erInitParam, erStartLDevice}});
    }
    c.push_back({"AdcStart_StartLDeviceEx", "StartLDeviceEx", 1, 1, {erStartLDevice}});
    c.push_back({"DacStart_StartLDeviceEx", "StartLDeviceEx", 2, 2, {erStartLDevice}});
    c.push_back({"AdcStart_StopLDeviceEx", "StopLDeviceEx", 1, 1, {}});
    c.push_back({"DacStart_StopLDeviceEx", "StopLDeviceEx", 2, 2, {}});
    c.push_back({"Single_AdcReading", "IoAsync", 6, 3, {erADCAsync}});
    c.push_back({"Single_DacOutput", "IoAsync", 9, 4, {erDACAsync}});
    c.push_back({"Step_DigitalRead", "IoAsync", 7, 5, {}});
    return c;
}

TEST_P(L791FaultSweep, FailureReachesOnErrorAsThePartsSayAndTheBoardRecovers)
{
    const TL791FaultCase& c = GetParam();
    // At place 0 the board is left unconnected, so the search started by SetSerNum in the first
    // switch is what meets the armed failure.
    if (c.Place != 0) {
        Vexa->SetSerNum(kSerial);
        ASSERT_TRUE(Vexa->Connect());
    }
    TL791ADCProperty& adc = *Vexa->ADC();
    TL791DACProperty& dac = *Vexa->DAC();
    // The ADC and DAC are configured before the failure is armed, so none of these setters can
    // consume it.
    adc.SetControlTable("0;1;");
    adc.SetADCControlCount(2);
    adc.SetFrequency(400.0);
    adc.SetCycle(false);
    dac.SetSizeBuffer(8192);
    dac.SetStepCount(2);
    ASSERT_TRUE(Errors.empty());

    // Exactly one failure is armed; the check that nothing is still pending proves the chosen call
    // really reached this operation.
    ASSERT_EQ(lcompsim_fail_next(c.Operation, static_cast<int32_t>(kSlot), c.Stream), LCOMPSIM_OK);
    double reading = -1.0;
    switch (c.Place) {
    case 0:
        Vexa->SetSerNum(kSerial);
        break;
    case 1:
        // Setting the measuring count starts the ADC stream, which the recovery below confirms by
        // finding the stream running.
        adc.SetADCMeasuringCount(100);
        break;
    case 2:
        dac.StartDACStream();
        break;
    case 3:
        reading = adc.ADCASyncSensor(0, 0, false);
        break;
    case 4:
        dac.SetDACASyncData(0, 1.0);
        break;
    case 5:
        // Bit 0 of the inputs is set high, so the failed read leaves DIGInput(0) false and only
        // the next step's successful read makes it true.
        ASSERT_EQ(lcompsim_set_dio_inputs(kSlot, 0x0003), LCOMPSIM_OK);
        Vexa->CtrlVexa(nullptr);
        break;
    }
    EXPECT_EQ(lcompsim_pending_failures(), 0);
    EXPECT_EQ(Errors, c.Errors);

    // State afterwards, then recovery with the same request.
    Errors.clear();
    switch (c.Place) {
    case 0:
        // The board's step does not search: it stays disconnected until SerNum is set again.
        EXPECT_FALSE(Vexa->Connect());
        Vexa->CtrlVexa(nullptr);
        EXPECT_FALSE(Vexa->Connect());
        Vexa->SetSerNum(kSerial);
        EXPECT_TRUE(Vexa->Connect());
        break;
    case 1:
        // A failed set-up step leaves status 0 and the stream idle; a failed StartLDeviceEx or
        // StopLDeviceEx (which raises no code) still leaves StatusADCRunning.
        if (c.Errors == std::vector<int>{erInitParam}) {
            EXPECT_EQ(Vexa->StatusVexa(), 0);
            EXPECT_EQ(lcompsim_stream_state(kSlot, 1), LCOMPSIM_STREAM_IDLE);
        } else {
            EXPECT_EQ(Vexa->StatusVexa(), StatusADCRunning);
        }
        adc.SetADCMeasuringCount(100);
        EXPECT_EQ(lcompsim_stream_state(kSlot, 1), LCOMPSIM_STREAM_RUNNING);
        break;
    case 2:
        // Every DAC case, set-up failure included, leaves StatusDACRunning.
        EXPECT_EQ(Vexa->StatusVexa(), StatusDACRunning);
        dac.StartDACStream();
        EXPECT_EQ(lcompsim_stream_state(kSlot, 2), LCOMPSIM_STREAM_RUNNING);
        break;
    case 3:
        // A failed single reading returns 0.0 rather than keeping the initial -1.
        EXPECT_EQ(reading, 0.0);
        adc.ADCASyncSensor(0, 0, false);
        break;
    case 4:
        dac.SetDACASyncData(0, 1.0);
        break;
    case 5:
        EXPECT_FALSE(Vexa->DIGInput(0));
        Vexa->CtrlVexa(nullptr);
        EXPECT_TRUE(Vexa->DIGInput(0));
        break;
    }
    // The repeated request must succeed without raising any code.
    EXPECT_TRUE(Errors.empty());
}

// Each instance is named after its case's Name, so the names must be unique and valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(EveryOperationAndPlace, L791FaultSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TL791FaultCase>& info) { return info.param.Name; });

}  // namespace
