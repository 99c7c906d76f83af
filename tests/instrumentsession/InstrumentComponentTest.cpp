// The instrument component over module components of its own: the starts it refuses before
// touching a module, the handlers and settings it borrows and gives back, and its failure event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Instrument.h"
#include "Thread.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

// Builds three simulated modules (E140 on slots 0 and 1, L791 on slot 2), each connected with two
// channels at 100 Hz, under a manual clock. Tests wrap some of them in a TInstrument and drive
// them with Step, which moves the simulator and the TManualClock forward together and polls every
// module. TearDown releases the modules before the clock, then clears the environment and resets
// the simulator.
class InstrumentComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainThread();
        ::setenv("VEXA_SIM_DEVICES", "0:E140,serial=E1400001;1:E140,serial=E1400002,clock=0;2:L791,serial=L7910001", 1);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        // With the manual clock, simulator time moves only through lcompsim_advance_us, which Step
        // pairs with Clock->AdvanceMs so both clocks agree.
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<TManualClock>();
        for (int32_t slot : {0, 1}) {
            E140.push_back(std::make_unique<TVexaE140>(nullptr));
            Connect(*E140.back(), slot, 2);
        }
        L791 = std::make_unique<TVexaL791>(nullptr);
        Connect(*L791, 2, 2);
    }
    void TearDown() override
    {
        // Modules are released before the Clock they were created after, so none outlives it.
        E140.clear();
        L791.reset();
        Clock.reset();
        ::unsetenv("VEXA_SIM_DEVICES");
        lcompsim_reset();
    }

    static void Connect(TVexaLComp& Module, int32_t Slot, uint32_t Channels)
    {
        Module.SetSlot(Slot);
        ASSERT_TRUE(Module.Connect()) << Slot;
        TADCProperty& adc = Adc(Module);
        // Channel c gets control table entry 32 + c, and the count set next matches the entries
        // written.
        for (uint32_t c = 0; c < Channels; ++c) adc.SetControlTableArray(static_cast<int>(c), 32 + c);
        adc.SetADCControlCount(Channels);
        adc.SetFrequency(100.0);
    }
    static TADCProperty& Adc(TVexaLComp& Module)
    {
        // Anything that is not an E140 is taken as an L791; the reference cast throws
        // std::bad_cast for any other type.
        if (auto* e140 = dynamic_cast<TVexaE140*>(&Module)) return *e140->ADC();
        return *dynamic_cast<TVexaL791&>(Module).ADC();
    }
    void Step(int Turns)
    {
        // One turn is one millisecond, so Step(100) covers 100 ms, or about ten frames at 100 Hz.
        for (int i = 0; i < Turns; ++i) {
            ASSERT_EQ(lcompsim_advance_us(1000), LCOMPSIM_OK);
            Clock->AdvanceMs(1.0);
            // Every module is polled each turn, including those not in the instrument.
            for (auto& m : E140) m->CtrlVexa(nullptr);
            L791->CtrlVexa(nullptr);
        }
    }

    std::unique_ptr<TManualClock> Clock;
    std::vector<std::unique_ptr<TVexaE140>> E140;
    std::unique_ptr<TVexaL791> L791;
};

TEST_F(InstrumentComponent, RefusesBeforeTouchingAModule)
{
    struct TCase {
        const char* Name;
        std::vector<TVexaLComp*> Modules;
        TSyncMode Mode;
        size_t Leader;
        std::string Said;
    };
    const std::vector<TCase> cases = {
        {"no module", {}, TSyncMode::None, 0, "no module"},
        {"a leader beyond the list", {E140[0].get(), E140[1].get()}, TSyncMode::None, 2, "leader is module 3 of 2"},
        {"a missing module", {E140[0].get(), nullptr}, TSyncMode::None, 0, "module 2 is missing"},
        {"one module twice", {E140[0].get(), E140[0].get()}, TSyncMode::None, 0, "E14-140 №E1400001: the module is in the instrument twice"},
        {"an L-791 following a clock", {E140[0].get(), L791.get()}, TSyncMode::Clock, 0, "L-791 №L7910001: a follower"},
        {"an L-791 leading a clock", {E140[0].get(), L791.get()}, TSyncMode::Clock, 1, "L-791 №L7910001: the leader"},
    };
    // For each case, the refusal names the fault, Start fails with that same text as its failure,
    // and E140[0] stays idle with Cycle off, so nothing was started on a module.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInstrument instrument(c.Modules, c.Mode, c.Leader);
        EXPECT_NE(instrument.StartRefusal().find(c.Said), std::string::npos) << instrument.StartRefusal();
        EXPECT_FALSE(instrument.Start(100));
        EXPECT_EQ(instrument.Failure(), instrument.StartRefusal());
        EXPECT_FALSE(instrument.Running());
        EXPECT_EQ(E140[0]->StatusVexa() & StatusADCRunning, 0);
        EXPECT_FALSE(E140[0]->ADC()->Cycle());
    }
    // A module disconnected is named too.
    E140[1]->SetConnect(false);
    // The same check with a module disconnected, through the two-argument constructor.
    TInstrument instrument({E140[0].get(), E140[1].get()}, TSyncMode::None);
    EXPECT_NE(instrument.StartRefusal().find("E14-140 №E1400002: the module is not connected"), std::string::npos)
        << instrument.StartRefusal();
}

// The modules' own handlers and settings are theirs again after the run, and a failure is
// raised once, naming the module.
TEST_F(InstrumentComponent, GivesBackWhatItBorrowsAndRaisesAFailureOnce)
{
    int ownBlocks = 0;
    int ownErrors = 0;
    for (auto& m : E140) {
        m->SetOnReadData([&ownBlocks](TObject*) { ++ownBlocks; });
        m->SetOnError([&ownErrors](TObject*, int) { ++ownErrors; });
        // Each module's synchro parameters gain E140TTLKadrSync, so the restore checked at the end
        // is a change and not the default.
        m->ADC()->SetSynchroParam(m->ADC()->SynchroParam() + TE140SynchroParam{E140TTLKadrSync});
    }
    // Captured after the addition, so the expected value includes E140TTLKadrSync.
    const TE140SynchroParam before = E140[1]->ADC()->SynchroParam();
    TInstrument instrument({E140[0].get(), E140[1].get()}, TSyncMode::Clock);
    std::vector<std::pair<size_t, std::string>> failures;
    instrument.SetOnFailure([&failures](size_t Module, const std::string& Text) { failures.emplace_back(Module, Text); });
    uint64_t merged = 0;
    instrument.SetOnMergedBlock([&merged](const TMergedBlock& b) { merged += b.Frames; });
    ASSERT_TRUE(instrument.Start(200)) << instrument.Failure();
    // In clock mode the follower E140[1] runs on an external clock while the instrument holds it.
    EXPECT_TRUE(E140[1]->ADC()->SynchroParam().Contains(E140ExtClock));
    Step(100);
    EXPECT_GT(merged, 0u);
    EXPECT_EQ(ownBlocks, 0) << "the modules' own handler saw the instrument's blocks";
    // Unplugging slot 1 fails the follower; Check is then called twice with time between, and the
    // failure must still be reported exactly once.
    ASSERT_EQ(lcompsim_unplug(1), LCOMPSIM_OK);
    Step(50);
    instrument.Check();
    Step(10);
    instrument.Check();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, 1u);
    EXPECT_NE(failures[0].second.find("E1400002"), std::string::npos) << failures[0].second;
    // The failed module is reported by its index in the instrument's list, here 1.
    EXPECT_EQ(instrument.FailedModule(), std::optional<size_t>(1));
    instrument.Stop();
    EXPECT_FALSE(instrument.Running());
    EXPECT_EQ(E140[0]->StatusVexa() & StatusADCRunning, 0);
    // Handlers and settings as they were.
    EXPECT_EQ(E140[1]->ADC()->SynchroParam(), before);
    EXPECT_FALSE(E140[0]->ADC()->Cycle());
    ASSERT_TRUE(E140[0]->OnReadData());
    // Calling the handlers directly shows they are the test's own again: each counter rises by
    // exactly one.
    E140[0]->OnReadData()(nullptr);
    E140[0]->OnError()(nullptr, 1);
    EXPECT_EQ(ownBlocks, 1);
    EXPECT_EQ(ownErrors, 1);
}

}  // namespace
