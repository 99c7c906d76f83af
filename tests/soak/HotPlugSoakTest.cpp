// Hot-plug soak of the E14-140 component: the simulated module is unplugged and plugged back
// hundreds of times, while idle, while the ADC streams and while the DAC streams. Every cycle must
// end connected again with exactly one OnDisConnect and one OnConnect, no error, and every
// reference the driver handed out released.
//
// The long run drives the supervision step directly under the simulator's manual clock and the
// process's manual clock, so 500 cycles take seconds; a short run does the same in real time with
// the component's own supervision thread pacing the steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Thread.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

enum class TCycleKind { Idle, AdcStream, DacStream };

const char* KindName(TCycleKind k)
{
    switch (k) {
    case TCycleKind::Idle:
        return "idle";
    case TCycleKind::AdcStream:
        return "ADC streaming";
    case TCycleKind::DacStream:
        return "DAC streaming";
    }
    return "?";
}

lcompsim_counters Counters(uint32_t slot)
{
    lcompsim_counters c{};
    EXPECT_EQ(lcompsim_get_counters(slot, &c), LCOMPSIM_OK);
    return c;
}

void ExpectSlotBalanced(uint32_t slot)
{
    const lcompsim_counters c = Counters(slot);
    EXPECT_EQ(c.live_references, 0u) << "slot " << slot;
    EXPECT_EQ(c.objects_created + c.add_refs, c.releases) << "slot " << slot;
    EXPECT_EQ(c.objects_created, c.objects_freed) << "slot " << slot;
    EXPECT_EQ(c.opens, c.closes) << "slot " << slot;
}

void PlugDefaultModule()
{
    lcompsim_device d{};
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &d), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
}

/// The component with counters on every event it raises.
class HotPlugSoak : public testing::Test {
protected:
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    }

    void TearDown() override
    {
        Vexa.reset();
        for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) ExpectSlotBalanced(slot);
        lcompsim_reset();
    }

    void CreateComponent()
    {
        Vexa = std::make_unique<TVexaE140>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
        Vexa->SetOnConnect([this](TObject*) { ++Connects; });
        Vexa->SetOnDisConnect([this](TObject*) { ++Disconnects; });
        Vexa->SetOnReadData([this](TObject*) {
            ++Blocks;
            Vexa->ADC()->SetStopScanADCData(false);
        });
        Vexa->SetOnDACStepSwapping([this](TObject*, uint32_t) { ++Swaps; });
    }

    /// Starts a Cycle-mode ADC measurement: 2 channels at 200 kHz, blocks of 100 frames.
    void StartAdc()
    {
        TE140ADCProperty& adc = *Vexa->ADC();
        adc.SetControlTable("0;1;");
        adc.SetADCControlCount(2);
        adc.SetFrequency(200.0);
        adc.SetCycle(true);
        adc.SetFormatData(TFormatData::Code);
        adc.SetADCMeasuringCount(100);
        ASSERT_EQ(Vexa->StatusVexa() & StatusADCRunning, StatusADCRunning);
    }

    /// Starts the DAC stream at 200 kHz in 4 steps of 1024 words (5 ms each).
    void StartDac()
    {
        TE140DACProperty& dac = *Vexa->DAC();
        dac.SetFrequencyDiv(1);
        dac.SetSizeBuffer(1);
        dac.SetStepCount(4);
        dac.StartDACStream();
        ASSERT_EQ(Vexa->StatusVexa() & StatusDACRunning, StatusDACRunning);
    }

    std::unique_ptr<TVexaE140> Vexa;
    std::vector<int> Errors;
    int Connects = 0;
    int Disconnects = 0;
    int Blocks = 0;
    int Swaps = 0;
};

TEST_F(HotPlugSoak, FiveHundredCyclesUnderManualClocksEachEndConnectedWithOneEventPair)
{
    ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
    TManualClock clock;
    CreateComponent();
    const auto step = [&] { Vexa->CtrlVexa(nullptr); };
    Vexa->SetSerNum("1D356895");
    ASSERT_TRUE(Vexa->Connect());
    ASSERT_EQ(Connects, 1);

    constexpr int kCycles = 500;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const auto kind = static_cast<TCycleKind>(cycle % 3);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", " + KindName(kind));
        const int connects0 = Connects, disconnects0 = Disconnects, blocks0 = Blocks, swaps0 = Swaps;

        // Some life on the connection before the module goes.
        if (kind == TCycleKind::AdcStream) {
            ASSERT_NO_FATAL_FAILURE(StartAdc());
        }
        if (kind == TCycleKind::DacStream) {
            ASSERT_NO_FATAL_FAILURE(StartDac());
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(lcompsim_advance_us(3000), LCOMPSIM_OK);
            clock.AdvanceMs(3);
            step();
        }
        if (kind == TCycleKind::AdcStream) {
            EXPECT_GE(Blocks - blocks0, 4);
        }
        if (kind == TCycleKind::DacStream) {
            EXPECT_GE(Swaps - swaps0, 1);
        }
        ASSERT_TRUE(Vexa->Connect());

        // Unplugged: noticed at the first step after both streams have been silent past their limit.
        ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        clock.AdvanceMs(600);
        step();
        EXPECT_FALSE(Vexa->Connect());
        EXPECT_EQ(Vexa->StatusVexa(), 0);
        EXPECT_EQ(Disconnects - disconnects0, 1);
        EXPECT_EQ(Counters(0).live_references, 0u);
        // Still away: the steps search every slot and find nothing.
        for (int i = 0; i < 2; ++i) {
            clock.AdvanceMs(1);
            step();
        }
        EXPECT_FALSE(Vexa->Connect());

        // Back: the next step finds it by its serial number.
        ASSERT_NO_FATAL_FAILURE(PlugDefaultModule());
        clock.AdvanceMs(1);
        step();
        ASSERT_TRUE(Vexa->Connect());
        EXPECT_EQ(Connects - connects0, 1);
        EXPECT_EQ(Disconnects - disconnects0, 1);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        ExpectSlotBalanced(1);  // the L-791 in slot 1 was opened, rejected and closed by each search
        if (HasFailure()) break;
    }
    EXPECT_EQ(Connects, kCycles + 1);
    EXPECT_EQ(Disconnects, kCycles);
    // The connected component holds exactly its two interfaces on one object.
    const lcompsim_counters held = Counters(0);
    EXPECT_EQ(held.objects_created - held.objects_freed, 1u);
    EXPECT_EQ(held.opens - held.closes, 1u);
}

TEST_F(HotPlugSoak, TwelveCyclesInRealTimeWithTheSupervisionThread)
{
    using SteadyClock = std::chrono::steady_clock;
    CreateComponent();
    const auto pumpUntil = [](const std::function<bool()>& done, int deadlineMs) {
        const auto end = SteadyClock::now() + std::chrono::milliseconds(deadlineMs);
        while (!done()) {
            if (SteadyClock::now() > end) return false;
            WaitAndCheckSynchronize(5);
        }
        return true;
    };
    Vexa->SetSerNum("1D356895");
    ASSERT_TRUE(Vexa->Connect());

    constexpr int kCycles = 12;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const auto kind = static_cast<TCycleKind>(cycle % 3);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", " + KindName(kind));
        const int connects0 = Connects, disconnects0 = Disconnects, blocks0 = Blocks, swaps0 = Swaps;
        if (kind == TCycleKind::AdcStream) {
            ASSERT_NO_FATAL_FAILURE(StartAdc());
            ASSERT_TRUE(pumpUntil([&] { return Blocks - blocks0 >= 5; }, 10000));
        }
        if (kind == TCycleKind::DacStream) {
            ASSERT_NO_FATAL_FAILURE(StartDac());
            ASSERT_TRUE(pumpUntil([&] { return Swaps - swaps0 >= 2; }, 10000));
        }
        ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        // Deadlines are generous: the silence limits are about half a second.
        ASSERT_TRUE(pumpUntil([&] { return Disconnects > disconnects0; }, 15000));
        EXPECT_FALSE(Vexa->Connect());
        EXPECT_EQ(Vexa->StatusVexa(), 0);
        ASSERT_NO_FATAL_FAILURE(PlugDefaultModule());
        ASSERT_TRUE(pumpUntil([&] { return Connects > connects0; }, 15000));
        // A few more steps: no second event of either kind.
        const auto settle = SteadyClock::now() + std::chrono::milliseconds(20);
        while (SteadyClock::now() < settle) WaitAndCheckSynchronize(5);
        EXPECT_TRUE(Vexa->Connect());
        EXPECT_EQ(Connects - connects0, 1);
        EXPECT_EQ(Disconnects - disconnects0, 1);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
    }
}

}  // namespace
