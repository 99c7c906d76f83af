// Several simulated modules under the simulator's manual clock and a manual process clock, and
// an instrument session over them whose wait steps every module.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DateTime.h"
#include "HostClock.h"
#include "InstrumentSession.h"
#include "TableText.h"
#include "Thread.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

namespace instrumenttest {

/// Code of the simulator's counting pattern on the E14-140 for the n-th sample of an input.
inline int CountCode(uint64_t n) { return static_cast<int>((n + 8000) % 16001) - 8000; }

/// The E14-140 code behind a value in volts on the 10 V range (identity calibration); NaN and
/// values off the code grid give a number no counting pattern reads.
inline int E140Code(double Volts)
{
    const double code = Volts * 8000.0 / 10.0;
    if (!(std::fabs(code - std::round(code)) < 1e-6)) return 1 << 30;
    return static_cast<int>(std::lround(code));
}

/// Every merged block kept, with checks of what a user relies on: blocks follow each other on
/// the leader's index, rows whole.
class TMergedCollector : public vexa::session::TInstrumentSink {
public:
    void Begin(const vexa::session::TInstrumentDescription& Description) override
    {
        Description_ = Description;
        ++Begun;
    }
    void Block(const vexa::TMergedBlock& Block) override
    {
        EXPECT_EQ(Block.FirstFrame, NextFrame) << "a merged block does not follow the previous one";
        EXPECT_EQ(Block.Channels, Description_.Channels);
        EXPECT_EQ(Block.Values.size(), Block.Frames * Block.Channels) << "a row was cut";
        EXPECT_EQ(Block.Present.size(), Block.Frames * Description_.Modules.size());
        NextFrame = Block.FirstFrame + Block.Frames;
        Values.insert(Values.end(), Block.Values.begin(), Block.Values.end());
        Present.insert(Present.end(), Block.Present.begin(), Block.Present.end());
        ++Blocks;
    }
    void End(const vexa::session::TInstrumentResult& Result) override
    {
        Ended = true;
        EndFrames = Result.Frames;
    }

    size_t Rows() const { return Description_.Channels == 0 ? 0 : Values.size() / Description_.Channels; }
    double At(size_t Row, size_t Column) const { return Values.at(Row * Description_.Channels + Column); }
    bool PresentAt(size_t Row, size_t Module) const
    {
        return Present.at(Row * Description_.Modules.size() + Module) != 0;
    }

    vexa::session::TInstrumentDescription Description_;
    std::vector<double> Values;
    std::vector<uint8_t> Present;
    uint64_t NextFrame = 0;
    size_t Blocks = 0;
    int Begun = 0;
    bool Ended = false;
    uint64_t EndFrames = 0;
};

/// The simulator with the devices Devices describes (VEXA_SIM_DEVICES), both clocks manual.
class TInstrumentSimulator : public ::testing::Test {
protected:
    static constexpr uint64_t StepUs = 1000;

    void Start(const std::string& Devices)
    {
        vexa::SetMainThread();
        ::setenv("VEXA_SIM_DEVICES", Devices.c_str(), 1);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<vexa::TManualClock>();
        // The host reads its data at the simulator's time: rates are measured against it.
        vexa::SetHostClockSource([] {
            const int64_t ns = static_cast<int64_t>(lcompsim_now_us()) * 1000;
            return vexa::THostTime{ns, ns + 1'700'000'000'000'000'000};
        });
    }

    void TearDown() override
    {
        Session.reset();
        vexa::SetHostClockSource({});
        Clock.reset();
        ::unsetenv("VEXA_SIM_DEVICES");
        lcompsim_reset();
    }

    /// One turn: both clocks on by StepUs, then one supervision step of every open module.
    void Step()
    {
        if (BeforeStep) BeforeStep();
        ASSERT_EQ(lcompsim_advance_us(StepUs), LCOMPSIM_OK);
        Clock->AdvanceMs(static_cast<double>(StepUs) / 1000.0);
        if (!Session) return;
        for (size_t i = 0; i < Session->ModuleCount(); ++i) {
            if (Session->Module(i).Closed()) continue;
            vexa::TVexaLComp& v = Session->Module(i).Vexa();
            if (auto* e140 = dynamic_cast<vexa::TVexaE140*>(&v))
                e140->CtrlVexa(nullptr);
            else
                dynamic_cast<vexa::TVexaL791&>(v).CtrlVexa(nullptr);
        }
    }

    vexa::session::TWaitFn Wait()
    {
        return [this](const std::function<bool()>& Done, const std::function<void()>& Between) {
            while (!Done()) {
                Step();
                Between();
            }
        };
    }

    void Open(const std::vector<std::string>& Serials)
    {
        Session = std::make_unique<vexa::session::TInstrumentSession>(Serials, Wait());
    }

    /// Settings of a module: the table's text in the family's syntax, a rate in kHz.
    static vexa::session::TInstrumentModule ModuleSettings(const std::string& Serial, const std::string& Table,
                                                          double RateKHz,
                                                          vexa::session::TFamily Family = vexa::session::TFamily::E140)
    {
        vexa::session::TInstrumentModule m;
        m.Serial = Serial;
        m.Settings.Table = vexa::session::ParseControlTable(Table, Family);
        m.Settings.RateKHz = RateKHz;
        return m;
    }

    std::unique_ptr<vexa::TManualClock> Clock;
    std::unique_ptr<vexa::session::TInstrumentSession> Session;
    std::function<void()> BeforeStep;
};

}  // namespace instrumenttest
