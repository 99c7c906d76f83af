// Modules started by one TTL edge, each on its own crystal, merged on the leader's timeline: the
// start skew, the measured rates and the merged residual against the simulator's truth (the true
// time of the follower's interpolated position against the true time of the leader's row).
// A minute of signal in the ordinary run; ten minutes under the label `long`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SimulatedModules.h"

using namespace vexa;
using namespace vexatest;

namespace {

struct TModuleCase {
    bool L791;
    double Ppm;
    double LatencyUs;
};

struct TTtlCase {
    std::string Name;
    std::vector<TModuleCase> Modules;
    double Seconds;
    /// Rows the merger keeps back behind the leader's latest frame, in seconds.
    double HoldSeconds;
    double RmsBoundUs;
    double WorstBoundUs;
};

void PrintTo(const TTtlCase& c, std::ostream* os) { *os << c.Name; }

/// The host's polls: about every millisecond, a timer up to 200 us late.
class THostCadence {
public:
    explicit THostCadence(uint64_t Seed) : FRandom(Seed) {}
    uint64_t NextStepUs() { return 1000 + static_cast<uint64_t>(FRandom.Unit() * 200.0); }

private:
    vexa::test::TSplitMix FRandom;
};

/// Channel 0's true time of a (fractional) frame position of a module's run.
class TTruth {
public:
    TTruth(uint32_t Slot, uint32_t Channels) : FSlot(Slot), FChannels(Channels)
    {
        EXPECT_EQ(lcompsim_get_adc_truth(Slot, &FRun), LCOMPSIM_OK);
    }
    const lcompsim_adc_truth& Run() const { return FRun; }
    /// Frames of the run are taken when their last conversion completes: channel 0 lies the
    /// frame's other conversions earlier.
    double FrameNs(int64_t Frame) const
    {
        double t = 0.0;
        EXPECT_EQ(lcompsim_adc_frame_time(FSlot, static_cast<uint64_t>(Frame), &t), LCOMPSIM_OK);
        return t - (FChannels - 1) * 1e9 / (FRun.frame_rate_hz * FChannels);
    }
    double PositionNs(double Position) const
    {
        const double low = std::floor(Position);
        const double a = FrameNs(static_cast<int64_t>(low));
        const double b = FrameNs(static_cast<int64_t>(low) + 1);
        return a + (Position - low) * (b - a);
    }

private:
    uint32_t FSlot;
    uint32_t FChannels;
    lcompsim_adc_truth FRun{};
};

constexpr std::array<double, 9> kSpansS{1, 2, 5, 10, 30, 60, 120, 300, 600};

/// The residual of one follower over the merged rows.
struct TResidual {
    double SumSquares = 0.0;
    uint64_t Count = 0;
    double Worst = 0.0;
    double WorstUncertainty = 0.0;  // the reported uncertainty where the residual was worst
    double WorstAtS = 0.0;          // the leader's time of that row
    uint64_t Uncovered = 0;         // rows whose residual the reported uncertainty did not cover
    /// Worst residual of the rows up to each of kSpansS seconds (and beyond them).
    std::array<double, 10> WorstBySpan{};
    double Rms() const { return Count ? std::sqrt(SumSquares / static_cast<double>(Count)) : 0.0; }
};

class TtlStartProof : public testing::TestWithParam<TTtlCase> {
protected:
    void Run()
    {
        const TTtlCase& c = GetParam();
        TSimulatedModules sim;
        uint32_t nextE140Slot = 0;
        for (size_t i = 0; i < c.Modules.size(); ++i) {
            const TModuleCase& mc = c.Modules[i];
            TSimModuleSetup s;
            s.L791 = mc.L791;
            s.Slot = mc.L791 ? 1 : (nextE140Slot == 1 ? ++nextE140Slot : nextE140Slot);
            if (!mc.L791) ++nextE140Slot;
            s.Serial = (mc.L791 ? "L791-" : "E140-") + std::to_string(i);
            s.Clock.ppm = mc.Ppm;
            s.Clock.start_latency_us = mc.LatencyUs;
            s.Clock.quantum_us = 1000;
            s.Clock.jitter_us = 250;
            s.Clock.late_probability = 0.01;
            s.Clock.late_max_us = 10'000;
            s.Clock.seed = 17 + i;
            s.TtlStart = true;
            ASSERT_TRUE(sim.Add(s)) << s.Serial;
        }
        std::vector<TTimelineModule> modules;
        for (size_t i = 0; i < sim.Count(); ++i) modules.push_back(sim.TimelineModule(i, true));
        TTimelineMerger merger(TSyncMode::TtlStart, modules, 0);
        merger.SetHoldFrames(static_cast<uint64_t>(c.HoldSeconds * modules[0].NominalFrameRateHz));
        sim.Feed(merger);
        // Followers armed first, the leader last.
        for (size_t i = sim.Count(); i-- > 0;) sim.Start(i);
        for (int ms = 0; ms < 20; ++ms) sim.Step(1000);
        // One edge: every module's TTL input at the same instant.
        for (size_t i = 0; i < sim.Count(); ++i) ASSERT_EQ(lcompsim_fire_ttl(sim.Setup(i).Slot), LCOMPSIM_OK);
        sim.Step(0);

        std::vector<TTruth> truth;
        std::vector<TResidual> residual(sim.Count());
        uint64_t rows = 0;
        double worstT0Ns = 0.0;
        const auto check = [&](const TMergedBlock& b, bool Finishing) {
            ASSERT_EQ(b.FirstFrame, rows) << "rows once and in order";
            rows += b.Frames;
            // The block's time: the leader's channel 0 of its first row on the host's clock.
            ASSERT_TRUE(b.TimeValid);
            worstT0Ns = std::max(worstT0Ns, std::fabs(static_cast<double>(b.T0Ns - kMonotonicBaseNs) -
                                                      truth[0].FrameNs(static_cast<int64_t>(b.FirstFrame))));
            for (size_t r = 0; r < b.Frames; ++r) {
                const uint64_t n = b.FirstFrame + r;
                // The leader's rows are its frames: the counting pattern in order.
                ASSERT_EQ(b.Present[r * sim.Count()], 1) << "leader row " << n;
                ASSERT_EQ(b.Values[r * b.Channels], CountingCode(n, sim.Setup(0).L791)) << "leader row " << n;
            }
            size_t column = modules[0].Channels;
            for (size_t m = 1; m < sim.Count(); ++m) {
                const TModuleAlignment& a = b.Alignment[m];
                ASSERT_TRUE(a.Valid);
                for (size_t r = 0; r < b.Frames; ++r) {
                    const uint64_t n = b.FirstFrame + r;
                    const double p = a.OffsetFrames + a.RateRatio * static_cast<double>(n);
                    if (!b.Present[r * sim.Count() + m]) {
                        // Only before the follower's first frame, or after its last at the end:
                        // nothing was lost.
                        if (!Finishing) {
                            EXPECT_LT(p, 0.0) << "module " << m << " row " << n;
                        }
                        continue;
                    }
                    // The follower's data at its own position: the counting value of the frames
                    // on both sides (where the pattern does not wrap between them).
                    const double low = std::floor(p);
                    const double lowCode = CountingCode(static_cast<uint64_t>(low), sim.Setup(m).L791);
                    const double highCode = CountingCode(static_cast<uint64_t>(low) + 1, sim.Setup(m).L791);
                    if (highCode == lowCode + 1.0) {
                        EXPECT_NEAR(b.Values[r * b.Channels + column], lowCode + (p - low), 1e-6)
                            << "module " << m << " row " << n;
                    }
                    // The truth: every 8th row, and the last of each block (the residual is
                    // linear between them).
                    if (n % 8 != 0 && r + 1 != b.Frames) continue;
                    const double e = truth[m].PositionNs(p) - truth[0].FrameNs(static_cast<int64_t>(n));
                    TResidual& res = residual[m];
                    res.SumSquares += e * e;
                    ++res.Count;
                    if (std::fabs(e) > a.UncertaintyNs) ++res.Uncovered;
                    const double atS = static_cast<double>(n) / modules[0].NominalFrameRateHz;
                    const size_t span = static_cast<size_t>(std::upper_bound(kSpansS.begin(), kSpansS.end(), atS) - kSpansS.begin());
                    res.WorstBySpan[span] = std::max(res.WorstBySpan[span], std::fabs(e));
                    if (std::fabs(e) > res.Worst) {
                        res.Worst = std::fabs(e);
                        res.WorstUncertainty = a.UncertaintyNs;
                        res.WorstAtS = static_cast<double>(n) / modules[0].NominalFrameRateHz;
                    }
                }
                column += modules[m].Channels;
            }
        };

        THostCadence host(99);
        std::vector<double> checkpoints{std::min(10.0, c.Seconds)};
        for (const double s : {60.0, c.Seconds})
            if (s > checkpoints.back() && s <= c.Seconds) checkpoints.push_back(s);
        for (const double seconds : checkpoints) {
            for (;;) {
                sim.Step(host.NextStepUs());
                if (truth.empty() && sim.Frames(0) > 0)
                    for (size_t i = 0; i < sim.Count(); ++i) truth.emplace_back(sim.Setup(i).Slot, modules[i].Channels);
                if (auto b = merger.Take()) check(*b, false);
                if (HasFatalFailure()) return;
                if (!truth.empty() && static_cast<double>(SimNs()) - truth[0].Run().first_sample_ns >= seconds * 1e9) break;
            }
            Report(sim, merger, truth, residual, seconds);
        }
        sim.Stop();
        sim.Feed(merger);
        if (auto b = merger.Finish()) check(*b, true);

        std::printf("[observed] %s: blocks' t0 within %.2f us of the leader's true time\n", c.Name.c_str(), worstT0Ns / 1e3);
        EXPECT_LE(worstT0Ns, 100e3);
        for (size_t m = 0; m < sim.Count(); ++m) EXPECT_EQ(sim.LostSamples(m), 0u) << "module " << m;
        EXPECT_TRUE(sim.Errors.empty());
        for (size_t m = 1; m < sim.Count(); ++m) {
            SCOPED_TRACE("module " + std::to_string(m));
            ASSERT_GT(residual[m].Count, 1000u);
            EXPECT_LE(residual[m].Rms(), c.RmsBoundUs * 1e3);
            EXPECT_LE(residual[m].Worst, c.WorstBoundUs * 1e3);
            // Honest: the uncertainty each block reports covers its rows.
            EXPECT_EQ(residual[m].Uncovered, 0u);
        }
    }

    /// Start skew and rates at a checkpoint: checked and printed.
    void Report(TSimulatedModules& sim, const TTimelineMerger& merger, const std::vector<TTruth>& truth,
                const std::vector<TResidual>& residual, double seconds)
    {
        ASSERT_EQ(truth.size(), sim.Count());
        const double framePeriodNs = 1e9 / truth[0].Run().frame_rate_hz;
        for (size_t m = 0; m < sim.Count(); ++m) {
            SCOPED_TRACE("module " + std::to_string(m) + " after " + std::to_string(seconds) + " s");
            const TRateEstimate& rate = sim.LastRate(m);
            ASSERT_TRUE(rate.Valid);
            const double ppmError = rate.Ppm - truth[m].Run().ppm;
            if (seconds >= 60.0) {
                EXPECT_LE(std::fabs(ppmError), 1.0) << "rate within 1 ppm after a minute";
            }
            // Start skew: where the alignment puts the follower's frame 0 against the truth.
            const TModuleAlignment a = merger.Alignment(m);
            const double trueOffset = truth[m].FrameNs(0) - truth[0].FrameNs(0);
            const double skewNs = a.OffsetNs - trueOffset;
            if (m > 0) {
                EXPECT_LE(std::fabs(skewNs), framePeriodNs) << "start skew within a frame";
            }
            const double ratioPpm = (a.RateRatio * truth[0].Run().frame_rate_hz / truth[m].Run().frame_rate_hz - 1.0) * 1e6;
            std::printf("[observed] %s after %4.0f s: module %zu (%+.0f ppm, %.0f us): rate error %+.4f ppm (+- %.4f), "
                        "ratio error %+.4f ppm, start skew %+.2f us (true offset %+.1f us), residual rms %.2f us, "
                        "worst %.2f us at %.2f s (reported +- %.2f us there)\n",
                        GetParam().Name.c_str(), seconds, m, truth[m].Run().ppm, truth[m].Run().start_latency_us,
                        ppmError, rate.PpmUncertainty, m ? ratioPpm : 0.0, m ? skewNs / 1e3 : 0.0, trueOffset / 1e3,
                        residual[m].Rms() / 1e3, residual[m].Worst / 1e3, residual[m].WorstAtS, residual[m].WorstUncertainty / 1e3);
        }
        for (size_t m = 1; m < sim.Count(); ++m) {
            std::printf("[observed] %s after %4.0f s: module %zu worst residual (us) by rows up to", GetParam().Name.c_str(),
                        seconds, m);
            for (size_t i = 0; i < kSpansS.size() && kSpansS[i] <= seconds; ++i)
                std::printf(" %.0f s: %.1f;", kSpansS[i], residual[m].WorstBySpan[i] / 1e3);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

using TtlStartProofLong = TtlStartProof;

const std::vector<TModuleCase> kThreeE140{{false, -40.0, 37.0}, {false, 0.0, 210.0}, {false, 55.0, 120.0}};
const std::vector<TModuleCase> kE140AndL791{{false, 23.0, 80.0}, {true, -31.0, 260.0}};

}  // namespace

TEST_P(TtlStartProof, MergedOnTheLeadersTimeline) { Run(); }
TEST_P(TtlStartProofLong, MergedOnTheLeadersTimeline) { Run(); }

// Rows are held 5 s behind the leader's latest frame (8 MB a module at 16 channels and 200 kHz):
// placed with the first estimates, a follower's first second was off by up to 360 us. What
// remains is the rate ratio's error times the time since the start, about 10 to 13 us rms and
// 20 to 32 us worst over ten minutes; a fit over the whole run would do better, an online merge
// cannot. The minute's bounds are those of its first minute.
INSTANTIATE_TEST_SUITE_P(Minute, TtlStartProof,
                         testing::Values(TTtlCase{"ThreeE140", kThreeE140, 60.0, 5.0, 15.0, 60.0},
                                         TTtlCase{"E140AndL791", kE140AndL791, 60.0, 5.0, 15.0, 60.0}),
                         [](const testing::TestParamInfo<TTtlCase>& info) { return info.param.Name; });
// Ten seconds of two modules: the path through the components for the sanitizer builds.
INSTANTIATE_TEST_SUITE_P(Short, TtlStartProof,
                         testing::Values(TTtlCase{"E140AndL791", kE140AndL791, 10.0, 5.0, 15.0, 60.0}),
                         [](const testing::TestParamInfo<TTtlCase>& info) { return info.param.Name; });
INSTANTIATE_TEST_SUITE_P(TenMinutes, TtlStartProofLong,
                         testing::Values(TTtlCase{"ThreeE140", kThreeE140, 600.0, 5.0, 15.0, 40.0},
                                         TTtlCase{"E140AndL791", kE140AndL791, 600.0, 5.0, 15.0, 40.0}),
                         [](const testing::TestParamInfo<TTtlCase>& info) { return info.param.Name; });
