// The component in real time: its own supervision thread paces the steps, which this thread
// runs as the program's main loop would; the simulated module runs on the real-time clock.
// Bounds are generous deadlines only; what was seen is printed as "[observed]" lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "E140TestSupport.h"

using namespace vexa;
using namespace e140test;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the milliseconds elapsed on the steady clock as a double, so sub-millisecond delays
// survive.
double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Flushes at once so the line appears in order with the test framework's output, even if the run
// stops right after.
void Observed(const std::string& what)
{
    std::printf("[observed] %s\n", what.c_str());
    std::fflush(stdout);
}

// The precision is taken from decimals through "%.*f"; 64 bytes fit the values printed here.
std::string Fixed(double v, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

class E140RealTime : public testing::Test {
protected:
    // The main thread is set first, so this thread is the one that runs the steps queued by the
    // component. The handlers only count and record timestamps, which the pump conditions below
    // read.
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        Vexa = std::make_unique<TVexaE140>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
        Vexa->SetOnConnect([this](TObject*) {
            ++Connects;
            LastConnect = Clock::now();
        });
        Vexa->SetOnDisConnect([this](TObject*) {
            ++Disconnects;
            LastDisconnect = Clock::now();
        });
        Vexa->SetOnAlgoritm([this](TObject*) { ++Steps; });
    }

    void TearDown() override
    {
        // The component is destroyed before the slots are checked, so its references and opens are
        // released by then.
        Vexa.reset();
        ExpectAllSlotsBalanced();
        lcompsim_reset();
    }

    /// Runs the queued supervision steps until `done` holds; false when the deadline passes.
    static bool PumpUntil(const std::function<bool()>& done, int deadlineMs)
    {
        // The condition is tested before the deadline, so a condition that already holds returns
        // true at once. Each pass waits up to 10 ms for queued steps and runs them.
        const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
        while (!done()) {
            if (Clock::now() > end) return false;
            WaitAndCheckSynchronize(10);
        }
        return true;
    }
    // Keeps running queued steps for the whole period whatever happens, so that late events still
    // get delivered.
    static void PumpFor(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) WaitAndCheckSynchronize(10);
    }

    /// Unplugs slot 0, waits for the disconnection and returns the delay in ms.
    double UnplugAndWait(int deadlineMs)
    {
        // Counting from the disconnections already seen lets this be called several times. The
        // delay is taken from the handler's timestamp, not from when the pump noticed it.
        const int before = Disconnects;
        const auto t0 = Clock::now();
        EXPECT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        EXPECT_TRUE(PumpUntil([&] { return Disconnects > before; }, deadlineMs));
        EXPECT_FALSE(Vexa->Connect());
        EXPECT_EQ(Vexa->StatusVexa(), 0);
        ExpectSlotBalanced(0);
        return std::chrono::duration<double, std::milli>(LastDisconnect - t0).count();
    }

    /// Plugs the module back, waits for the component to connect on its own, returns the delay.
    double PlugAndWait(int deadlineMs)
    {
        // No Connect call is made; only the component's own supervision can raise the count.
        const int before = Connects;
        const auto t0 = Clock::now();
        Plug(E140Device(0));
        EXPECT_TRUE(PumpUntil([&] { return Connects > before; }, deadlineMs));
        EXPECT_TRUE(Vexa->Connect());
        return std::chrono::duration<double, std::milli>(LastConnect - t0).count();
    }

    std::unique_ptr<TVexaE140> Vexa;
    std::vector<int> Errors;
    int Connects = 0;
    int Disconnects = 0;
    int Steps = 0;
    Clock::time_point LastConnect;
    Clock::time_point LastDisconnect;
};

}  // namespace

TEST_F(E140RealTime, UnpluggedModulesAreNoticedIdleAndWhileStreamingAndReconnectedOnTheirOwn)
{
    Vexa->SetSerNum("1D356895");
    ASSERT_TRUE(Vexa->Connect());
    ASSERT_EQ(Connects, 1);

    // Idle: the descriptor read every 500 ms finds the module alive. Unplugged about midway
    // between two reads.
    const auto idleStart = Clock::now();
    // 1750 ms is three 500 ms reads plus 250 ms, which places the unplug between reads.
    PumpFor(1750);
    const double idleMs = MsSince(idleStart);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Disconnects, 0);
    // Dividing by at least 1 avoids a division by zero when no step has run.
    Observed("idle connected: " + std::to_string(Steps) + " steps in " + Fixed(idleMs, 0) + " ms (" +
             Fixed(idleMs * 1000.0 / std::max(Steps, 1), 0) + " us per step)");

    const double idleLoss = UnplugAndWait(10000);
    Observed("idle, unplugged: OnDisConnect after " + Fixed(idleLoss) + " ms");
    const double idleBack = PlugAndWait(10000);
    Observed("idle, plugged back: OnConnect after " + Fixed(idleBack) + " ms");

    // ADC stream in Cycle mode, every block handed back at once.
    TE140ADCProperty& adc = *Vexa->ADC();
    int blocks = 0;
    // Clearing StopScanADCData in each block hands the buffer back, so the Cycle stream keeps
    // going.
    Vexa->SetOnReadData([&](TObject*) {
        ++blocks;
        adc.SetStopScanADCData(false);
    });
    adc.SetControlTable("0;");
    adc.SetADCControlCount(1);
    adc.SetFrequency(200.0);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(2000);
    ASSERT_TRUE(Errors.empty());
    // The limit is page size times measurement period times 100, with a floor of 500 ms. The check
    // below expects the loss no earlier than 250 ms before it.
    const double adcLimit =
        std::max(500.0, static_cast<double>(Val(adc.ADCParam().Head.PageSize)) * adc.MeasurementPeriod() * 100.0);
    ASSERT_TRUE(PumpUntil([&] { return blocks >= 20; }, 10000));
    // The wait allows the full limit plus 10 s of margin.
    const double adcLoss = UnplugAndWait(static_cast<int>(adcLimit) + 10000);
    const int blocksAtLoss = blocks;
    Observed("ADC stream at " + Fixed(adc.Frequency(), 0) + " kHz, " + std::to_string(blocksAtLoss) +
             " blocks read, unplugged: OnDisConnect after " + Fixed(adcLoss) + " ms (limit " + Fixed(adcLimit) +
             " ms)");
    // Postponed by the stream: the idle check would have come within 500 ms.
    EXPECT_GE(adcLoss, adcLimit - 250.0);
    PumpFor(200);
    // After the loss no more blocks arrive, and the measuring count reads 0.
    EXPECT_EQ(blocks, blocksAtLoss);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    const double adcBack = PlugAndWait(10000);
    Observed("after the ADC stream, plugged back: OnConnect after " + Fixed(adcBack) + " ms");

    // DAC stream at 200 kHz: a step of 4096 words lasts 20.48 ms.
    TE140DACProperty& dac = *Vexa->DAC();
    int swaps = 0;
    Vexa->SetOnDACStepSwapping([&](TObject*, uint32_t) { ++swaps; });
    dac.SetFrequencyDiv(1);
    dac.SetSizeBuffer(8192);
    dac.SetStepCount(2);
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    // Page size divided by the rate in kHz gives the length of one step in ms. For a 4096-word
    // step at 200 kHz that is 20.48 ms, times 100 gives 2048 ms, which is above the 500 ms floor.
    const double dacLimit = std::max(500.0, dac.PageSize() * (1.0 / dac.RealFrequency()) * 100.0);
    ASSERT_TRUE(PumpUntil([&] { return swaps >= 10; }, 10000));
    const double dacLoss = UnplugAndWait(static_cast<int>(dacLimit) + 10000);
    const int swapsAtLoss = swaps;
    Observed("DAC stream at " + Fixed(dac.RealFrequency(), 0) + " kHz, " + std::to_string(swapsAtLoss) +
             " swaps, unplugged: OnDisConnect after " + Fixed(dacLoss) + " ms (limit " + Fixed(dacLimit) + " ms)");
    EXPECT_GE(dacLoss, dacLimit - 250.0);
    PumpFor(200);
    EXPECT_EQ(swaps, swapsAtLoss);
    const double dacBack = PlugAndWait(10000);
    Observed("after the DAC stream, plugged back: OnConnect after " + Fixed(dacBack) + " ms");

    EXPECT_TRUE(Errors.empty());
    // There are four connections: the first Connect plus three plugs back. There are three
    // disconnections, one per unplug.
    EXPECT_EQ(Connects, 4);
    EXPECT_EQ(Disconnects, 3);
}

TEST_F(E140RealTime, DacStepsAlternateRefilledStepsArePlayedAndLinesLoopBack)
{
    Vexa->SetSerNum("1D356895");
    ASSERT_TRUE(Vexa->Connect());
    // Input 0 reads DAC output 0.
    ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_DAC0, 1.0, 0.0, 0.0), LCOMPSIM_OK);

    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetSizeBuffer(8192);
    dac.SetStepCount(2);
    // Every frame is zeroed before the start, so any 2 V or -1 V heard later comes from the
    // handler's refills.
    dac.SetFrequencyDiv(8);
    const int frames = static_cast<int>(dac.SizeBuffer() / 2);
    for (int i = 0; i < frames; ++i) {
        dac.SetDACData(0, i, 0.0);
        dac.SetDACData(1, i, 0.0);
    }
    ASSERT_TRUE(Errors.empty());

    // Each announced step has the one before it refilled: 2 V on channel 0, -1 V on channel 1.
    std::vector<uint32_t> steps;
    std::vector<Clock::time_point> times;
    // The handler refills the step before the announced one. With two steps, n = 1 gives played =
    // (1 + 1) % 2 = 0, and n = 0 gives played = 1. Adding stepCount before subtracting keeps the
    // value from underflowing when n is 0.
    Vexa->SetOnDACStepSwapping([&](TObject*, uint32_t n) {
        steps.push_back(n);
        times.push_back(Clock::now());
        const uint32_t stepCount = dac.StepCount();
        const int stepFrames = static_cast<int>(dac.PageSize() / 2);
        const int played = static_cast<int>((n + stepCount - 1) % stepCount);
        for (int i = played * stepFrames; i < (played + 1) * stepFrames; ++i) {
            dac.SetDACData(0, i, 2.0);
            dac.SetDACData(1, i, -1.0);
        }
    });
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    // Thirteen announcements give twelve intervals for the mean, minimum and maximum.
    ASSERT_TRUE(PumpUntil([&] { return steps.size() >= 13; }, 20000));

    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 1u);
    // The sequence must start at 1, and consecutive announcements must differ.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_NE(steps[i], steps[i - 1]) << i;
    std::vector<double> intervals;
    for (size_t i = 1; i < times.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / static_cast<double>(intervals.size());
    // Words divided by kHz gives ms, the same step length the intervals are compared with.
    const double stepMs = dac.PageSize() / dac.RealFrequency();
    std::string sequence;
    for (uint32_t n : steps) sequence += std::to_string(n) + " ";
    Observed("DAC " + std::to_string(dac.SizeBuffer()) + " words in " + std::to_string(dac.StepCount()) +
             " steps at divider " + std::to_string(dac.FrequencyDiv()) + " (" + Fixed(dac.RealFrequency(), 0) +
             " kHz): steps " + sequence + "; interval mean " + Fixed(mean, 2) + " ms, min " +
             Fixed(*std::min_element(intervals.begin(), intervals.end()), 2) + ", max " +
             Fixed(*std::max_element(intervals.begin(), intervals.end()), 2) + " (one step " + Fixed(stepMs, 2) +
             " ms)");

    // Both steps have been refilled by now: the outputs play what the handler wrote.
    int32_t code0 = 0, code1 = 0;
    double volts0 = 0, volts1 = 0;
    ASSERT_EQ(lcompsim_dac_output(0, 0, &code0, &volts0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_dac_output(0, 1, &code1, &volts1), LCOMPSIM_OK);
    EXPECT_NEAR(volts0, 2.0, 1e-3);
    EXPECT_NEAR(volts1, -1.0, 1e-3);

    // And the ADC measures channel 0 through the loop-back.
    TE140ADCProperty& adc = *Vexa->ADC();
    std::vector<double> measured;
    Vexa->SetOnReadData([&](TObject*) {
        // Each block replaces the copy of channel 0's samples.
        measured = adc.ADCSensors[0];
        adc.SetStopScanADCData(false);
    });
    adc.SetControlTable("0;");
    adc.SetADCControlCount(1);
    adc.SetFrequency(100.0);
    adc.SetFormatData(TFormatData::V);
    adc.SetCycle(false);
    // With Cycle off, the 1000 samples are awaited as one block; the size check below confirms it.
    adc.SetADCMeasuringCount(1000);
    ASSERT_TRUE(PumpUntil([&] { return !measured.empty(); }, 10000));
    ASSERT_EQ(measured.size(), 1000u);
    const auto [lo, hi] = std::minmax_element(measured.begin(), measured.end());
    const double adcMean = std::accumulate(measured.begin(), measured.end(), 0.0) / static_cast<double>(measured.size());
    Observed("DAC output 0 " + Fixed(volts0, 4) + " V (code " + std::to_string(code0) + "), output 1 " +
             Fixed(volts1, 4) + " V (code " + std::to_string(code1) + "); ADC input 0 looped back: mean " +
             Fixed(adcMean, 4) + " V over " + std::to_string(measured.size()) + " samples, min " + Fixed(*lo, 4) +
             ", max " + Fixed(*hi, 4));
    // The mean, the minimum and the maximum all lie within 10 mV of 2 V, so no sample escapes the
    // band.
    EXPECT_NEAR(adcMean, 2.0, 0.01);
    EXPECT_NEAR(*lo, 2.0, 0.01);
    EXPECT_NEAR(*hi, 2.0, 0.01);

    // Digital outputs come back on the inputs: one OnDigInputChange per change.
    int changes = 0;
    Clock::time_point changedAt;
    Vexa->SetOnDigInputChange([&](TObject*) {
        ++changes;
        changedAt = Clock::now();
    });
    std::string seen;
    int expected = 0;
    uint16_t previous = 0;
    // Against the starting value 0, this sequence gives four changes: 0x00F0, 0x0F0F, 0x0000 and
    // 0xA5A5. The repeats add none.
    for (const uint16_t w : {0x00F0, 0x00F0, 0x0F0F, 0x0000, 0xA5A5, 0xA5A5}) {
        for (int bit = 0; bit < 16; ++bit) Vexa->SetDIGOutput(bit, ((w >> bit) & 1) != 0);
        const auto written = Clock::now();
        Vexa->WriteDigOutput();
        const bool change = w != previous;
        expected += change ? 1 : 0;
        previous = w;
        ASSERT_TRUE(PumpUntil([&] { return changes == expected; }, 5000)) << w;
        // Another 50 ms after the count is reached would catch any extra event the same write
        // raised.
        PumpFor(50);
        EXPECT_EQ(changes, expected) << w;
        for (int bit = 0; bit < 16; ++bit) EXPECT_EQ(Vexa->DIGInput(bit), ((w >> bit) & 1) != 0) << bit;
        char line[96];
        // A 96-byte line fits the hex word and the count.
        std::snprintf(line, sizeof line, "%04X -> %d change(s)", static_cast<unsigned>(w), changes);
        seen += line;
        if (change) seen += " after " + Fixed(std::chrono::duration<double, std::milli>(changedAt - written).count(), 2) + " ms";
        seen += "; ";
    }
    Observed("digital outputs written, changes counted so far: " + seen);
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(Errors.empty());
}
