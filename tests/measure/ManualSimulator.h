// A tool context driven by the simulated module's manual clock, for in-process command runs.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sstream>

#include "AcquireCommand.h"
#include "DateTime.h"
#include "MeasureTestSupport.h"
#include "Thread.h"
#include "ToolContext.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

namespace measuretest {

/// The frames of a measurement kept in memory, as raw codes.
class TCollectedFrames : public vexa::measure::TFrameSink {
public:
    explicit TCollectedFrames(size_t Channels) : FChannels(Channels) {}
    void Calibration(std::span<const float> Koef) override { KoefSeen.assign(Koef.begin(), Koef.end()); }
    void Frames(std::span<const int16_t> Codes) override
    {
        EXPECT_EQ(Codes.size() % FChannels, 0u) << "a frame was cut";
        ++Blocks;
        Codes_.insert(Codes_.end(), Codes.begin(), Codes.end());
    }
    size_t Count() const { return Codes_.size() / FChannels; }
    /// Code of table position c in frame f.
    double At(size_t f, size_t c) const { return Codes_.at(f * FChannels + c); }
    std::vector<double> Column(size_t c) const
    {
        std::vector<double> v;
        for (size_t f = 0; f < Count(); ++f) v.push_back(At(f, c));
        return v;
    }

    std::vector<float> KoefSeen;
    size_t Blocks = 0;

private:
    size_t FChannels;
    std::vector<int16_t> Codes_;
};

/// The simulator in its default set under its manual clock and a manual process clock; the
/// context's pump moves both on by StepUs and runs one supervision step.
class TManualSimulator : public ::testing::Test {
protected:
    static constexpr uint64_t StepUs = 1000;

    void SetUp() override
    {
        vexa::SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<vexa::TManualClock>();
        Context.Out = &Out;
        Context.Err = &Err;
        Context.StopSignal = [this] { return StopAfterPumps >= 0 && Pumps >= StopAfterPumps ? SIGINT : 0; };
        Context.Pump = [this](vexa::TVexaLComp& v) {
            if (BeforePump) BeforePump(v);
            ++Pumps;
            ASSERT_EQ(lcompsim_advance_us(StepUs), LCOMPSIM_OK);
            Clock->AdvanceMs(static_cast<double>(StepUs) / 1000.0);
            // One supervision step of whichever family the command opened.
            if (auto* e140 = dynamic_cast<vexa::TVexaE140*>(&v))
                e140->CtrlVexa(nullptr);
            else
                dynamic_cast<vexa::TVexaL791&>(v).CtrlVexa(nullptr);
        };
    }

    void TearDown() override
    {
        Clock.reset();
        lcompsim_reset();
    }

    std::unique_ptr<vexa::TManualClock> Clock;
    vexa::measure::TToolContext Context;
    std::ostringstream Out;
    std::ostringstream Err;
    int Pumps = 0;
    int StopAfterPumps = -1;  ///< Ctrl-C comes after this many pumps (-1: never)
    std::function<void(vexa::TVexaLComp&)> BeforePump;
};

}  // namespace measuretest
