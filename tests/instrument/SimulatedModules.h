// Several simulated modules measured through their components on the simulator's manual clock,
// every block handed to a timeline merger: the instrument's data path without the instrument.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DateTime.h"
#include "HostClock.h"
#include "InstrumentTimeline.h"
#include "SplitMix.h"
#include "Thread.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

namespace vexatest {

// The host clocks as the simulator's time: CLOCK_MONOTONIC_RAW some time after boot, and a date.
inline constexpr int64_t kMonotonicBaseNs = 3'000'000'000'000;
inline int64_t SimNs() { return static_cast<int64_t>(lcompsim_now_us()) * 1000; }

/// One module of the run.
struct TSimModuleSetup {
    bool L791 = false;
    uint32_t Slot = 0;
    std::string Serial;
    lcompsim_clock Clock{};
    uint32_t Channels = 16;
    double RateKHz = 200.0;
    /// Waits for the TTL start; otherwise starts when told (a software start).
    bool TtlStart = false;
    /// Frames per delivered block (Cycle mode).
    uint32_t BlockFrames = 125;
};

/// The counting pattern of input 0 at its n-th sample: 0 .. full, -full .. -1, again.
inline double CountingCode(uint64_t n, bool L791)
{
    const int64_t full = L791 ? 8191 : 8000;
    const auto span = static_cast<uint64_t>(2 * full + 1);
    return static_cast<double>(static_cast<int64_t>((n + static_cast<uint64_t>(full)) % span) - full);
}

/// The modules, their components and the merger; the host polls every component each step.
class TSimulatedModules {
public:
    /// On the manual clock the host clocks follow the simulator's; in real time both run on
    /// their own and Step sleeps.
    explicit TSimulatedModules(bool ManualClock = true) : FManual(ManualClock)
    {
        vexa::SetMainThread();
        EXPECT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        if (!FManual) return;
        EXPECT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        FClock = std::make_unique<vexa::TManualClock>();
        vexa::SetHostClockSource(
            [] { return vexa::THostTime{kMonotonicBaseNs + SimNs(), 1'700'000'000'000'000'000 + SimNs()}; });
    }
    ~TSimulatedModules()
    {
        for (TModule& m : FModules) {
            if (m.E140) {
                m.E140->ADC()->StopADCStream();
                m.E140->SetOnReadData(nullptr);
            }
            if (m.L791) {
                m.L791->ADC()->StopADCStream();
                m.L791->SetOnReadData(nullptr);
            }
        }
        FModules.clear();
        if (FManual) vexa::SetHostClockSource({});
        FClock.reset();
        lcompsim_reset();
    }
    TSimulatedModules(const TSimulatedModules&) = delete;
    TSimulatedModules& operator=(const TSimulatedModules&) = delete;

    /// Plugs (when the slot's default is not the kind asked for) and connects the module, with
    /// the counting pattern on input 0 and its table set; returns false when it failed.
    bool Add(const TSimModuleSetup& Setup)
    {
        lcompsim_device d{};
        if (lcompsim_default_device(Setup.L791 ? LCOMPSIM_BOARD_L791 : LCOMPSIM_BOARD_E140, Setup.Slot, &d) != LCOMPSIM_OK)
            return false;
        std::snprintf(d.serial, sizeof d.serial, "%s", Setup.Serial.c_str());
        d.clock = Setup.Clock;
        lcompsim_unplug(Setup.Slot);
        if (lcompsim_plug(&d) != LCOMPSIM_OK) return false;
        if (lcompsim_set_signal(Setup.Slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0) != LCOMPSIM_OK) return false;

        TModule& m = FModules.emplace_back();
        m.Setup = Setup;
        std::string table;
        for (uint32_t c = 0; c < Setup.Channels; ++c) table += std::to_string(c) + ";";
        const auto configure = [&](auto& vexa) {
            vexa.SetOnError([this](vexa::TObject*, int code) { Errors.push_back(code); });
            vexa.SetSerNum(Setup.Serial);
            auto& adc = *vexa.ADC();
            adc.SetFormatData(vexa::TFormatData::Code);
            adc.SetControlTable(table);
            adc.SetADCControlCount(Setup.Channels);
            adc.SetFrequency(Setup.RateKHz);
            adc.SetCycle(true);
            return vexa.Connect();
        };
        if (Setup.L791) {
            m.L791 = std::make_unique<vexa::TVexaL791>(nullptr);
            if (!configure(*m.L791)) return false;
            if (Setup.TtlStart) m.L791->ADC()->SetSynchroParam(vexa::TL791SynchroParam{vexa::L791TTLStartSync});
        } else {
            m.E140 = std::make_unique<vexa::TVexaE140>(nullptr);
            if (!configure(*m.E140)) return false;
            if (Setup.TtlStart) m.E140->ADC()->SetSynchroParam(vexa::TE140SynchroParam{vexa::E140TTLStartSync});
        }
        return true;
    }

    size_t Count() const { return FModules.size(); }
    const TSimModuleSetup& Setup(size_t Module) const { return FModules[Module].Setup; }

    /// The module as the timeline sees it, with its start latency known or not.
    vexa::TTimelineModule TimelineModule(size_t Module, bool LatencyKnown) const
    {
        const TModule& m = FModules[Module];
        const double khz = m.E140 ? m.E140->ADC()->Frequency() : m.L791->ADC()->Frequency();
        vexa::TTimelineModule t;
        t.Serial = m.Setup.Serial;
        t.Channels = m.Setup.Channels;
        t.NominalFrameRateHz = khz * 1000.0 / m.Setup.Channels;
        t.ConversionPeriodNs = 1e6 / khz;
        if (LatencyKnown) t.StartLatencyNs = m.Setup.Clock.start_latency_us * 1000.0;
        return t;
    }

    /// From now on every block goes to the merger (which must outlive the run).
    void Feed(vexa::TTimelineMerger& Merger) { FMerger = &Merger; }

    /// Starts a module's measurement: a software start, or arming for the TTL start.
    void Start(size_t Module)
    {
        TModule& m = FModules[Module];
        const auto start = [&](auto& vexa) {
            auto& adc = *vexa.ADC();
            vexa.SetOnReadData([this, Module, &adc](vexa::TObject*) {
                TakeBlock(Module, adc.BlockInfo(), adc);
                adc.SetStopScanADCData(false);
            });
            adc.SetADCMeasuringCount(m.Setup.BlockFrames);
        };
        if (m.E140)
            start(*m.E140);
        else
            start(*m.L791);
    }

    /// The simulator and the host clock move on by Us, then the host polls every module.
    void Step(uint64_t Us)
    {
        if (FManual) {
            ASSERT_EQ(lcompsim_advance_us(Us), LCOMPSIM_OK);
            FClock->AdvanceMs(static_cast<double>(Us) / 1000.0);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(Us));
        }
        for (TModule& m : FModules) {
            if (m.E140) m.E140->CtrlVexa(nullptr);
            if (m.L791) m.L791->CtrlVexa(nullptr);
        }
    }

    /// Stops every stream (its last frames are not delivered any more).
    void Stop()
    {
        for (TModule& m : FModules) {
            if (m.E140) m.E140->ADC()->StopADCStream();
            if (m.L791) m.L791->ADC()->StopADCStream();
        }
    }

    /// The rate estimate of a module's latest block, and its frames delivered.
    const vexa::TRateEstimate& LastRate(size_t Module) const { return FModules[Module].LastRate; }
    uint64_t Frames(size_t Module) const { return FModules[Module].Frames; }
    uint64_t LostSamples(size_t Module) const
    {
        const TModule& m = FModules[Module];
        return m.E140 ? m.E140->ADC()->LostSampleCount() : m.L791->ADC()->LostSampleCount();
    }

    std::vector<int> Errors;

private:
    struct TModule {
        TSimModuleSetup Setup;
        std::unique_ptr<vexa::TVexaE140> E140;
        std::unique_ptr<vexa::TVexaL791> L791;
        vexa::TRateEstimate LastRate;
        uint64_t Frames = 0;
        uint64_t NextFrame = 0;
        std::vector<double> Values;
    };

    template <class TAdc>
    void TakeBlock(size_t Module, const vexa::TBlockInfo& Info, TAdc& Adc)
    {
        TModule& m = FModules[Module];
        if (Info.FirstFrame < m.NextFrame) ADD_FAILURE() << "module " << Module << " block at " << Info.FirstFrame << " after " << m.NextFrame;
        m.NextFrame = Info.EndFrame();
        m.Frames += Info.Frames;
        if (Info.Rate.Valid) m.LastRate = Info.Rate;
        const uint32_t channels = m.Setup.Channels;
        m.Values.assign(Info.Frames * channels, 0.0);
        for (uint32_t c = 0; c < channels; ++c) {
            const std::vector<double>& list = Adc.ADCSensors[Adc.PhysicalChannel(static_cast<int>(c))];
            if (list.size() < Info.Frames) ADD_FAILURE() << "module " << Module << " list " << c << " short";
            for (uint64_t f = 0; f < Info.Frames && f < list.size(); ++f) m.Values[f * channels + c] = list[f];
        }
        if (FMerger != nullptr) FMerger->Add(Module, Info, m.Values);
    }

    bool FManual = true;
    std::unique_ptr<vexa::TManualClock> FClock;
    std::vector<TModule> FModules;
    vexa::TTimelineMerger* FMerger = nullptr;
};

}  // namespace vexatest
