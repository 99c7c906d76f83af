// A software start: offsets and drift come from the host's arrival times alone. Over a table of
// seeded runs (start offsets, crystal errors, start latencies, transfer quanta, jitter and late
// transfers, host cadences all drawn at random) the uncertainty the merger reports must cover
// the true offset between the modules' frames 0, and the true error at the last merged row, in
// every run. The same in real time, where the host's delays are the machine's own (correlated,
// unlike the simulator's draws).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SimulatedModules.h"

using namespace vexa;
using namespace vexatest;

namespace {

using TRandom = vexa::test::TSplitMix;

double Uniform(TRandom& r, double Low, double High) { return Low + (High - Low) * r.Unit(); }

/// A module's clock drawn at random: crystal, start latency, transfer quanta with jitter and
/// now and then a late one.
lcompsim_clock RandomClock(TRandom& r, uint64_t Seed)
{
    static constexpr uint32_t kQuanta[] = {125, 250, 500, 1000};
    lcompsim_clock c{};
    c.ppm = Uniform(r, -100.0, 100.0);
    c.start_latency_us = Uniform(r, 0.0, 300.0);
    c.quantum_us = kQuanta[static_cast<size_t>(r.Unit() * 4.0)];
    c.jitter_us = static_cast<uint32_t>(Uniform(r, 0.0, 0.5) * c.quantum_us);
    c.late_probability = Uniform(r, 0.0, 0.02);
    c.late_max_us = std::max<uint32_t>(c.jitter_us, static_cast<uint32_t>(Uniform(r, 2000.0, 10000.0)));
    c.seed = Seed;
    return c;
}

struct TRunResult {
    double OffsetErrorNs = 0.0;
    double OffsetUncertaintyNs = 0.0;
    double EndErrorNs = 0.0;
    double EndUncertaintyNs = 0.0;
};

/// Channel 0's true time of frame Frame of the slot's run.
double TrueFrameNs(uint32_t Slot, double Frame, uint32_t Channels)
{
    lcompsim_adc_truth run{};
    EXPECT_EQ(lcompsim_get_adc_truth(Slot, &run), LCOMPSIM_OK);
    const double low = std::floor(Frame);
    double a = 0.0, b = 0.0;
    EXPECT_EQ(lcompsim_adc_frame_time(Slot, static_cast<uint64_t>(low), &a), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_adc_frame_time(Slot, static_cast<uint64_t>(low) + 1, &b), LCOMPSIM_OK);
    return a + (Frame - low) * (b - a) - (Channels - 1) * 1e9 / (run.frame_rate_hz * Channels);
}

/// One run of two modules with a software start each, Seconds of signal.
TRunResult RunOnce(uint64_t Run, double Seconds, bool ManualClock)
{
    TRandom r(0x5EED0000 + Run);
    TSimulatedModules sim(ManualClock);
    static constexpr double kRates[] = {50.0, 100.0, 200.0};
    for (size_t i = 0; i < 2; ++i) {
        TSimModuleSetup s;
        s.L791 = i == 1 && r.Unit() < 0.3;
        s.Slot = s.L791 ? 1 : static_cast<uint32_t>(2 * i);
        s.Serial = (s.L791 ? "L791-" : "E140-") + std::to_string(i);
        s.Clock = RandomClock(r, Run * 2 + i + 1);
        s.Channels = 1 + static_cast<uint32_t>(r.Unit() * 4.0);
        s.RateKHz = kRates[static_cast<size_t>(r.Unit() * 3.0)];
        s.BlockFrames = static_cast<uint32_t>(s.RateKHz * 10.0 / s.Channels);  // 10 ms
        if (!sim.Add(s)) {
            ADD_FAILURE() << "run " << Run << ": " << s.Serial << " not connected";
            return {};
        }
    }
    std::vector<TTimelineModule> modules{sim.TimelineModule(0, false), sim.TimelineModule(1, false)};
    TTimelineMerger merger(TSyncMode::None, modules, 0);
    sim.Feed(merger);

    // Software starts some milliseconds apart, in either order; the host polls 1 to 3 ms apart.
    const double cadenceUs = Uniform(r, 1000.0, 3000.0);
    const auto stepUs = [&] { return static_cast<uint64_t>(cadenceUs + Uniform(r, 0.0, 300.0)); };
    const size_t first = r.Unit() < 0.5 ? 0 : 1;
    sim.Start(first);
    for (auto gapUs = static_cast<int64_t>(Uniform(r, 0.0, 30'000.0)); gapUs > 0; gapUs -= 1000)
        sim.Step(static_cast<uint64_t>(std::min<int64_t>(gapUs, 1000)));
    sim.Start(1 - first);
    const int64_t endNs = SimNs() + static_cast<int64_t>(Seconds * 1e9);
    std::optional<TMergedBlock> last;
    while (SimNs() < endNs) {
        sim.Step(stepUs());
        if (auto b = merger.Take()) last = std::move(b);
    }
    TRunResult out;
    if (!last) {
        ADD_FAILURE() << "run " << Run << ": nothing merged";
        return out;
    }
    const TModuleAlignment a = last->Alignment[1];
    if (!a.Valid) {
        ADD_FAILURE() << "run " << Run << ": no alignment";
        return out;
    }
    const uint32_t leaderSlot = sim.Setup(0).Slot, followerSlot = sim.Setup(1).Slot;
    const double trueOffset =
        TrueFrameNs(followerSlot, 0.0, modules[1].Channels) - TrueFrameNs(leaderSlot, 0.0, modules[0].Channels);
    out.OffsetErrorNs = a.OffsetNs - trueOffset;
    const uint64_t n = last->FirstFrame + last->Frames - 1;
    const double p = a.OffsetFrames + a.RateRatio * static_cast<double>(n);
    out.EndErrorNs = TrueFrameNs(followerSlot, p, modules[1].Channels) - TrueFrameNs(leaderSlot, static_cast<double>(n), modules[0].Channels);
    out.OffsetUncertaintyNs = a.UncertaintyNs;
    out.EndUncertaintyNs = a.UncertaintyNs;
    return out;
}

void Sweep(uint64_t Runs, double Seconds, bool ManualClock = true)
{
    std::vector<double> ratios;
    double worstRatio = 0.0;
    uint64_t worstRun = 0;
    for (uint64_t run = 0; run < Runs; ++run) {
        const TRunResult r = RunOnce(run, Seconds, ManualClock);
        if (testing::Test::HasFailure()) return;
        EXPECT_LE(std::fabs(r.OffsetErrorNs), r.OffsetUncertaintyNs) << "run " << run << ": frame 0";
        EXPECT_LE(std::fabs(r.EndErrorNs), r.EndUncertaintyNs) << "run " << run << ": last merged row";
        const double ratio = std::max(std::fabs(r.OffsetErrorNs) / r.OffsetUncertaintyNs, std::fabs(r.EndErrorNs) / r.EndUncertaintyNs);
        ratios.push_back(ratio);
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worstRun = run;
        }
        std::printf("[observed] run %3llu: offset error %+9.2f us (+- %8.2f), at the last row %+9.2f us (+- %8.2f)\n",
                    static_cast<unsigned long long>(run), r.OffsetErrorNs / 1e3, r.OffsetUncertaintyNs / 1e3,
                    r.EndErrorNs / 1e3, r.EndUncertaintyNs / 1e3);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("[observed] %llu runs of %.0f s: error / reported uncertainty median %.3f, 90th %.3f, worst %.3f (run %llu)\n",
                static_cast<unsigned long long>(Runs), Seconds, ratios[ratios.size() / 2], ratios[ratios.size() * 9 / 10],
                worstRatio, static_cast<unsigned long long>(worstRun));
    std::fflush(stdout);
}

}  // namespace

TEST(NoneCoverage, ReportedUncertaintyCoversEveryRun) { Sweep(100, 2.0); }

TEST(NoneCoverageLong, ReportedUncertaintyCoversEveryLongerRun) { Sweep(300, 20.0); }

TEST(NoneCoverageRealTime, ReportedUncertaintyCoversRunsInRealTime) { Sweep(5, 3.0, false); }
