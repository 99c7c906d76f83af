// The E14-140 DAC on the simulated driver library, opened as the module component opens it:
// the record and buffer the device received, outputs it holds, steps it plays, refusals it makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "internal/DriverBinding.h"
#include "DACTestSupport.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

// Settings for the simulated module that Open copies into the simulator's device record. The
// defaults are a revision 'B' module with a DAC fitted and the coefficients {0, 0, 1, 1}; a test
// changes only the fields it needs.
struct SimDevice {
    char revision = 'B';
    bool dac = true;
    float koef[4] = {0, 0, 1, 1};
};

// SetUp binds the simulated library, resets it and switches to a manual clock, so the stream
// position moves only when Advance is called. TearDown closes whatever a test left open. It then
// requires that no reference is still held and that every open was matched by a close.
class E140DACSim : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CallCreateInstance(u"lcomp.dll"));
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        // RealTimeStepsAlternateWhileTheHandlerRefills turns the manual clock off again before it
        // opens the device.
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        // Wiring lets the refusals that dac reports land in component.Errors, which the tests
        // compare against exact lists.
        component.Wire(dac);
    }

    void TearDown() override
    {
        // Close runs first, so the counters below see the released device; they are read before
        // the reset at the end.
        Close();
        lcompsim_counters c{};
        EXPECT_EQ(lcompsim_get_counters(0, &c), LCOMPSIM_OK);
        EXPECT_EQ(c.live_references, 0u);
        EXPECT_EQ(c.opens, c.closes);
        lcompsim_reset();
    }

    /// Plugs a module at slot 0 and opens it as OpenVexaDevice and StoreDescrParam do.
    void Open(const SimDevice& sim = {})
    {
        // Starts from the simulator's default E140 at slot 0 and overrides only the revision, DAC
        // presence and calibration coefficients.
        lcompsim_device d{};
        ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &d), LCOMPSIM_OK);
        d.revision = sim.revision;
        d.dac_fitted = sim.dac ? 1 : 0;
        std::memcpy(d.koef_dac, sim.koef, sizeof d.koef_dac);
        // Anything at slot 0 is removed so the plug can take it; the result is not checked because
        // the slot may already be empty.
        lcompsim_unplug(0);
        ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);

        // The unknown is released right after the query, even if the query failed, because
        // ASSERT_GE comes only after Release. The ILDEV pointer is the reference Close later
        // releases, and TearDown expects no live reference to remain.
        LUnknown* unknown = CreateInstance(0);
        ASSERT_NE(unknown, nullptr);
        void* p = nullptr;
        const int32_t q = unknown->QueryInterface(IID_ILDEV, &p);
        unknown->Release();
        ASSERT_GE(q, 0);
        dev = static_cast<IDaqLDevice*>(p);
        ASSERT_NE(dev->OpenLDevice(), INVALID_LDEV_HANDLE);
        // The second interface carries the stream calls (StartLDeviceEx, StopLDeviceEx) and is
        // released separately in Close.
        ASSERT_GE(dev->QueryInterface(IID_ILDEV2, &p), 0);
        devEx = static_cast<IDaqLDevice2*>(p);

        PLATA_DESCR_E140 descr{};
        ASSERT_EQ(dev->ReadPlataDescr(&descr), 0u);
        dac.FpLDev = dev;
        dac.FpLDevEx = devEx;
        dac.FRev = std::string(1, descr.Rev);
        // Revision "A" gets a full-scale code of 2047 and any other revision gets 32767, which is
        // why 5 V becomes 2047 in the RevAFullScale case.
        dac.FRangeDAC = dac.FRev == "A" ? 2047 : 32767;
        dac.FIsDacPresent = descr.IsDacPresent != 0;
        dac.FKoefDAC.assign(4, 0.0f);
        for (int i = 0; i < 4; ++i) {
            float k = 0;
            // The four coefficients are read as raw floats starting at byte 72 of the descriptor;
            // memcpy copies the bytes without needing the offset to be aligned for a float.
            std::memcpy(&k, reinterpret_cast<const char*>(&descr) + 72 + 4 * i, sizeof k);
            dac.SetKoefDAC(i, k);
        }
        // These are the states a freshly opened device has. TheDeviceReceivesTheRecordAndTheBuffer
        // checks that DACParamInit clears ModifyDACParam again.
        dac.FModifySizeBuffer = true;
        dac.FConnect = true;
        dac.SetModifyDACParam(true);
    }

    /// Closes as CloseVexaDevice does.
    void Close()
    {
        // The order is: mark the device disconnected, stop the DAC stream, stop device streams 1
        // and 2, release the stream interface, then close and release the device. A second call,
        // as TearDown makes after a test's own Close, finds both pointers null and only clears the
        // fields.
        dac.FConnect = false;
        if (devEx != nullptr) {
            dac.StopDACStream();
            devEx->StopLDeviceEx(1);
            devEx->StopLDeviceEx(2);
            devEx->Release();
            devEx = nullptr;
            dac.FpLDevEx = nullptr;
        }
        if (dev != nullptr) {
            dev->CloseLDevice();
            dev->Release();
            dev = nullptr;
            dac.FpLDev = nullptr;
        }
        // FData and FSync come from the stream setup, so they are cleared together with the device
        // they belong to.
        dac.FData = nullptr;
        dac.FSync = nullptr;
        dac.FStatusVexa = 0;
    }

    // ASSERT inside a void helper returns only from the helper, so a failed advance does not stop
    // the calling test.
    static void Advance(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    static double OutputVolts(uint32_t channel)
    {
        // Starting from NaN means a failed query makes every later EXPECT_NEAR fail instead of
        // passing on a stale value.
        double volts = NAN;
        EXPECT_EQ(lcompsim_dac_output(0, channel, nullptr, &volts), LCOMPSIM_OK);
        return volts;
    }

    static int32_t OutputCode(uint32_t channel)
    {
        int32_t code = 0;
        EXPECT_EQ(lcompsim_dac_output(0, channel, &code, nullptr), LCOMPSIM_OK);
        return code;
    }

    /// Fills frames [first, first + count) of both channels.
    void Fill(int first, int count, double v0, double v1)
    {
        // Frame i gets v0 on channel 0 and v1 on channel 1, written through SetDACData in the
        // current data format.
        for (int i = first; i < first + count; ++i) {
            dac.SetDACData(0, i, v0);
            dac.SetDACData(1, i, v1);
        }
    }

    IDaqLDevice* dev = nullptr;
    IDaqLDevice2* devEx = nullptr;
    TTestE140DAC dac;
    TComponentDouble component;
};

// One code of a 16-bit converter over ±5 V, with room for a calibration scale.
constexpr double CodeVolts = 2 * 5.0 / 32767;

// sizeBuffer, stepCount and div are the inputs; pageSize and pageCount are the expected record. In
// every row pageSize is sizeBuffer / stepCount and pageCount is stepCount, for example 8192 / 4 =
// 2048 words in 4 pages.
struct ParCase {
    uint32_t sizeBuffer;
    uint32_t stepCount;
    uint16_t div;
    uint32_t pageSize;
    uint32_t pageCount;
};

class E140DACSimRecord : public E140DACSim, public testing::WithParamInterface<ParCase> {};

TEST_P(E140DACSimRecord, TheDeviceReceivesTheRecordAndTheBuffer)
{
    Open();
    dac.SetSizeBuffer(GetParam().sizeBuffer);
    dac.SetStepCount(GetParam().stepCount);
    dac.SetFrequencyDiv(GetParam().div);
    dac.DACParamInit();
    ASSERT_TRUE(component.Errors.empty());

    // The first record is the one the device received; Rate must be 200 / div, for example 25 for
    // div 8.
    DAC_PAR_0 received{};
    ASSERT_EQ(lcompsim_last_dac_par(0, 0, &received, sizeof received), LCOMPSIM_OK);
    EXPECT_EQ(Val(received.Head.ParamKind), 2u);
    EXPECT_EQ(Val(received.Head.PageSize), GetParam().pageSize);
    EXPECT_EQ(Val(received.Head.PageCount), GetParam().pageCount);
    EXPECT_EQ(Val(received.DacAux), 0u);
    EXPECT_EQ(Val(received.Rate), 200.0 / GetParam().div);
    EXPECT_EQ(Val(received.Enable1), 1u);
    EXPECT_EQ(Val(received.Enable2), 1u);

    // The second record is the one after the device adjusted it, and RealFrequency must report its
    // Rate.
    DAC_PAR_0 adjusted{};
    ASSERT_EQ(lcompsim_last_dac_par(0, 1, &adjusted, sizeof adjusted), LCOMPSIM_OK);
    EXPECT_EQ(dac.RealFrequency(), Val(adjusted.Rate));
    EXPECT_DOUBLE_EQ(dac.RealFrequency(), 200.0 / GetParam().div);

    uint32_t requested = 0, granted = 0;
    // Stream 2 is the DAC stream. The request carries the configured size, and SizeBuffer
    // afterwards reports whatever size the device granted.
    ASSERT_EQ(lcompsim_last_buffer_request(0, 2, &requested, &granted), LCOMPSIM_OK);
    EXPECT_EQ(requested, GetParam().sizeBuffer);
    EXPECT_EQ(dac.SizeBuffer(), granted);
    EXPECT_NE(dac.FData, nullptr);
    EXPECT_NE(dac.FSync, nullptr);
    EXPECT_FALSE(dac.ModifyDACParam());
}

INSTANTIATE_TEST_SUITE_P(Table, E140DACSimRecord,
                         testing::Values(ParCase{8192, 2, 8, 4096, 2}, ParCase{8192, 4, 5, 2048, 4},
                                         ParCase{16384, 8, 1, 2048, 8}, ParCase{4096, 1, 3, 4096, 1}));

// index selects channel 0 or 1, or both when it is 2; code0 and code1 are the codes the outputs
// must hold afterwards.
struct OutCase {
    const char* name;
    char revision;
    int index;  // 2: both channels
    TFormatData format;
    double v0;
    double v1;
    int32_t code0;
    int32_t code1;
};

class E140DACSimOutputs : public E140DACSim, public testing::WithParamInterface<OutCase> {};

TEST_P(E140DACSimOutputs, TheOutputsHoldTheValues)
{
    const OutCase& c = GetParam();
    SimDevice sim;
    sim.revision = c.revision;
    Open(sim);
    // The format decides how v0 and v1 are read: as volts, millivolts or raw codes.
    dac.SetFormatData(c.format);
    if (c.index == 2)
        dac.DACASync2Channels(c.v0, c.v1);
    else
        dac.SetDACASyncData(c.index, c.v0);
    EXPECT_TRUE(component.Errors.empty());

    ASYNC_PAR last{};
    // Mode carries the channel index, or 2 for a write to both channels.
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_DAC_WRITE, &last, sizeof last), LCOMPSIM_OK);
    EXPECT_EQ(Val(last.Head.ParamKind), ASYNC_DAC_WRITE);
    EXPECT_EQ(Val(last.Mode), static_cast<uint32_t>(c.index));
    EXPECT_EQ(Val(last.Data[0]), c.code0);
    if (c.index == 2) {
        EXPECT_EQ(Val(last.Data[1]), c.code1);
        EXPECT_EQ(OutputCode(0), c.code0);
        EXPECT_EQ(OutputCode(1), c.code1);
    } else {
        EXPECT_EQ(OutputCode(static_cast<uint32_t>(c.index)), c.code0);
        // A freshly plugged module holds code 0 on both outputs, so a single-channel write must
        // leave the other at 0.
        EXPECT_EQ(OutputCode(static_cast<uint32_t>(1 - c.index)), 0) << "the other channel keeps its level";
    }
}

// With the default coefficients on revision B, 2.5 V gives 32767 × 2.5 / 5 = 16383.5, which
// becomes 16384, and −1000 mV gives −6553.4, which becomes −6553. On revision A, 1 V gives 2047 /
// 5 = 409.4, which becomes 409. Raw codes 1000.5 and −3.5 become 1000 and −4, so a half rounds to
// the even neighbour in every case. Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Table, E140DACSimOutputs,
    testing::Values(OutCase{"RevBChannel1", 'B', 1, TFormatData::V, 2.5, 0, 16384, 0},
                    OutCase{"RevBChannel0mV", 'B', 0, TFormatData::mV, -1000, 0, -6553, 0},
                    OutCase{"RevAFullScale", 'A', 0, TFormatData::V, 5.0, 0, 2047, 0},
                    OutCase{"RevABoth", 'A', 2, TFormatData::V, 1.0, -1.0, 409, -409},
                    OutCase{"RevBBothCodes", 'B', 2, TFormatData::Code, 1000.5, -3.5, 1000, -4}),
    [](const testing::TestParamInfo<OutCase>& info) { return std::string(info.param.name); });

TEST_F(E140DACSim, RevisionBCalibrationGivesTheAskedVolts)
{
    SimDevice sim;
    sim.koef[0] = 2;  // 12-bit units in the descriptor
    sim.koef[1] = -3;
    sim.koef[2] = 1.02f;
    sim.koef[3] = 0.97f;
    Open(sim);
    // 2 × 16 = 32 and −3 × 16 = −48, the ratio of 16-bit codes to 12-bit codes.
    EXPECT_EQ(dac.KoefDAC(0), 32.0f);
    EXPECT_EQ(dac.KoefDAC(1), -48.0f);
    dac.DACASync2Channels(1.25, -4.0);
    // With offset and scale applied, each output lands within one code of the asked voltage.
    EXPECT_NEAR(OutputVolts(0), 1.25, CodeVolts);
    EXPECT_NEAR(OutputVolts(1), -4.0, CodeVolts);
}

// While the stream runs, both immediate writes are refused with erDACAsync and nothing reaches the
// device. After the stream stops, a write the device fails is reported the same way, and every
// lock taken is released.
TEST_F(E140DACSim, ImmediateOutputRefusals)
{
    Open();
    dac.StartDACStream();
    ASSERT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_RUNNING);
    dac.SetDACASyncData(0, 1.0);
    dac.DACASync2Channels(1.0, -1.0);
    EXPECT_EQ(component.Errors, (std::vector<int>{erDACAsync, erDACAsync}));
    ASYNC_PAR last{};
    EXPECT_EQ(lcompsim_last_async(0, ASYNC_DAC_WRITE, &last, sizeof last), LCOMPSIM_ENODATA) << "nothing sent";

    dac.StopDACStream();
    component.Errors.clear();
    // Only the next IoAsync of kind ASYNC_DAC_WRITE on slot 0 fails.
    ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DAC_WRITE), LCOMPSIM_OK);
    dac.SetDACASyncData(1, 1.0);
    EXPECT_EQ(component.Errors, std::vector<int>{erDACAsync});
    EXPECT_EQ(component.Locks, component.Unlocks);
}

// Without a DAC, each of the three calls gives one erNotSupported and the stream never leaves
// idle.
TEST_F(E140DACSim, AModuleWithoutDacRefusesEverything)
{
    SimDevice sim;
    sim.dac = false;
    Open(sim);
    EXPECT_FALSE(dac.FIsDacPresent);
    dac.StartDACStream();
    dac.SetDACASyncData(0, 1.0);
    dac.DACASync2Channels(1.0, 1.0);
    EXPECT_EQ(component.Errors, (std::vector<int>{erNotSupported, erNotSupported, erNotSupported}));
    EXPECT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_IDLE);
}

struct SimFailCase {
    const char* operation;
    int32_t stream;
    int error;
};

class E140DACSimFailures : public E140DACSim, public testing::WithParamInterface<SimFailCase> {};

// Each step of the start sequence is made to fail once. The test then checks that the first error
// reported is the one mapped to that step, that locks stay balanced, and that a stop followed by a
// new start runs normally.
TEST_P(E140DACSimFailures, EachRefusedStepIsReported)
{
    Open();
    ASSERT_EQ(lcompsim_fail_next(GetParam().operation, 0, GetParam().stream), LCOMPSIM_OK);
    dac.StartDACStream();
    ASSERT_FALSE(component.Errors.empty());
    EXPECT_EQ(component.Errors[0], GetParam().error);
    EXPECT_EQ(component.Locks, component.Unlocks);

    // The next start sets up from scratch and runs.
    dac.StopDACStream();
    component.Errors.clear();
    dac.StartDACStream();
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_RUNNING);
}

// A failure in any of the four setup calls maps to erInitParam, and a failure in the start call
// itself maps to erStartLDevice.
INSTANTIATE_TEST_SUITE_P(Table, E140DACSimFailures,
                         testing::Values(SimFailCase{"RequestBufferStream", 2, erInitParam},
                                         SimFailCase{"FillDAQparameters", 2, erInitParam},
                                         SimFailCase{"SetParametersStream", 2, erInitParam},
                                         SimFailCase{"InitStartLDeviceEx", 2, erInitParam},
                                         SimFailCase{"StartLDeviceEx", 2, erStartLDevice}),
                         [](const testing::TestParamInfo<SimFailCase>& info) {
                             return std::string(info.param.operation);
                         });

TEST_F(E140DACSim, StepsAreAnnouncedAndARefilledStepIsPlayed)
{
    Open();
    // 8192 words in 2 steps at 25 kHz: 4096 words of 40 us = 163.84 ms per step.
    Fill(0, 2048, 1.0, -2.0);
    Fill(2048, 2048, -1.0, 2.0);
    // The handler records each announced step. When step 1 is announced, step 0 has just finished
    // playing and is refilled with 3.0 and 0.5.
    dac.FStepSwapping = [this](uint32_t n) {
        component.Steps.push_back(n);
        if (n == 1) Fill(0, 2048, 3.0, 0.5);  // the step just played
    };
    dac.StartDACStream();
    ASSERT_TRUE(component.Errors.empty());
    ASSERT_EQ(dac.PageSize(), 4096u);

    // 100 000 µs / 40 µs = word 2500, still in step 0 (words 0 to 4095), so nothing is announced.
    Advance(100000);
    dac.CountStepSwapping();
    EXPECT_TRUE(component.Steps.empty());
    EXPECT_NEAR(OutputVolts(0), 1.0, CodeVolts);
    EXPECT_NEAR(OutputVolts(1), -2.0, CodeVolts);

    Advance(100000);  // word 5000: step 1
    dac.CountStepSwapping();
    EXPECT_EQ(component.Steps, std::vector<uint32_t>{1});
    EXPECT_NEAR(OutputVolts(0), -1.0, CodeVolts);
    EXPECT_NEAR(OutputVolts(1), 2.0, CodeVolts);

    Advance(150000);  // word 8750 wraps to 558: step 0 again, refilled
    dac.CountStepSwapping();
    EXPECT_EQ(component.Steps, (std::vector<uint32_t>{1, 0}));
    // The wrapped position is playing the refilled frames, not the first fill.
    EXPECT_NEAR(OutputVolts(0), 3.0, CodeVolts);
    EXPECT_NEAR(OutputVolts(1), 0.5, CodeVolts);
}

TEST_F(E140DACSim, StopWritesTheStopLevels)
{
    Open();
    // Stop levels are given in millivolts: 1200 and −3000 are written as 1.2 V and −3.0 V when the
    // stream stops.
    dac.SetStopConstDAC0(1200);
    dac.SetStopConstDAC1(-3000);
    Fill(0, 4096, 2.0, 2.0);
    dac.StartDACStream();
    Advance(1000);
    ASSERT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_RUNNING);

    dac.StopDACStream();
    Advance(0);

    EXPECT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_IDLE);
    EXPECT_EQ(dac.FStatusVexa & StatusDACRunning, 0);
    EXPECT_EQ(OutputCode(0), 7864);    // 32767 × 1200 / 5000 = 7864.08
    EXPECT_EQ(OutputCode(1), -19660);  // −19660.2
    EXPECT_NEAR(OutputVolts(0), 1.2, CodeVolts);
    EXPECT_NEAR(OutputVolts(1), -3.0, CodeVolts);
    // After the stop writes its levels, the data format still reads V.
    EXPECT_EQ(dac.FormatData(), TFormatData::V);
    EXPECT_TRUE(component.Errors.empty());
}

// Closing stops the stream but sends no stop level. The last immediate write is still the Mode 2
// write of both channels made before the start, even though channel 0 has a stop level set.
TEST_F(E140DACSim, ClosingStopsTheStreamWithoutWritingLevels)
{
    Open();
    dac.SetStopConstDAC0(1200);
    dac.DACASync2Channels(0.5, 0.5);
    Fill(0, 4096, 2.0, 2.0);
    dac.StartDACStream();
    Advance(1000);
    Close();
    Advance(0);
    EXPECT_TRUE(component.Errors.empty());
    ASYNC_PAR last{};
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_DAC_WRITE, &last, sizeof last), LCOMPSIM_OK);
    EXPECT_EQ(Val(last.Mode), 2u) << "no stop level was sent";
}

// A step count of 16384 is accepted while the buffer is 16384 and stays after the buffer shrinks
// to 8192. The start is then refused with erInitParam and then erStartLDevice, and no buffer is
// mapped. Counting steps announces nothing, and stop still writes the 500 mV level on channel 1
// without error.
TEST_F(E140DACSim, AStepCountLeftBehindIsRefusedAndTheStreamCanStillBeStopped)
{
    Open();
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(16384);
    dac.SetSizeBuffer(8192);
    dac.SetStopConstDAC1(500);
    dac.StartDACStream();
    EXPECT_EQ(component.Errors, (std::vector<int>{erInitParam, erStartLDevice}));
    EXPECT_EQ(dac.FData, nullptr);
    dac.CountStepSwapping();
    EXPECT_TRUE(component.Steps.empty());

    component.Errors.clear();
    dac.StopDACStream();
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_EQ(dac.FStatusVexa & StatusDACRunning, 0);
    EXPECT_NEAR(OutputVolts(1), 0.5, CodeVolts);
}

TEST_F(E140DACSim, RealTimeStepsAlternateWhileTheHandlerRefills)
{
    ASSERT_EQ(lcompsim_set_manual_clock(0), LCOMPSIM_OK);
    Open();
    dac.SetFrequencyDiv(1);  // 200 kHz: 4096 words = 20.48 ms per step
    Fill(0, 4096, 1.0, -1.0);
    double level = 0.0;
    // Announcement 0 refills frames 2048 onward (step 1) and announcement 1 refills frames 0
    // onward (step 0), each with a level 0.1 higher than the last.
    dac.FStepSwapping = [&](uint32_t n) {
        component.Steps.push_back(n);
        level += 0.1;
        const int first = n == 0 ? 2048 : 0;  // the step before the announced one
        Fill(first, 2048, level, -level);
    };
    dac.StartDACStream();
    ASSERT_TRUE(component.Errors.empty());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The test polls every millisecond until six announcements arrive or ten seconds pass.
    while (component.Steps.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        dac.CountStepSwapping();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(component.Steps.size(), 6u);
    // Announcements must alternate 1, 0, 1, 0 …, starting with step 1.
    for (size_t i = 0; i < component.Steps.size(); ++i) EXPECT_EQ(component.Steps[i], (i + 1) % 2) << i;
    dac.StopDACStream();
    EXPECT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_IDLE);
}

}  // namespace
