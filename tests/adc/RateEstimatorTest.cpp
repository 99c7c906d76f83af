// The rate estimator on synthetic deliveries: a module whose crystal is off by a known amount
// publishes its frames in transfer quanta, late by jitter, now and then by up to 10 ms, and a host
// polls it about every millisecond and sometimes stalls. The truth is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "SplitMix.h"
#include "RateEstimator.h"

using namespace vexa;

namespace {

struct TDelivery {
    double Ppm = 0.0;
    double QuantumUs = 1000.0;  ///< data published at these boundaries of the module's time
    double JitterUs = 50.0;     ///< every publication late by up to this much
    double LateShare = 0.01;    ///< share of publications late by up to 10 ms more
    double StallShare = 0.0;    ///< share of polls after which the host stalls 20-200 ms
};

using TRandom = vexa::test::TSplitMix;

/// The truth of a synthetic run and what the estimator made of it at each checkpoint.
struct TOutcome {
    double TruePpm = 0.0;
    int64_t TrueT0Ns = 0;
    std::vector<TRateEstimate> Estimates;  ///< one per checkpoint
    size_t MostWindows = 0;
};

constexpr double kNominalHz = 200000.0;

// Polls the module every millisecond (plus up to 200 us of timer lateness) and feeds each new
// count with the poll's time; the estimate is taken after each checkpoint's seconds of signal.
// Publication k carries every frame completed before boundary k; a late publication holds back
// the ones after it, which then go at once.
TOutcome RunSynthetic(const TDelivery& d, std::span<const double> CheckpointsS, uint64_t Seed,
                      TRateEstimator& estimator)
{
    TRandom rng(Seed);
    TOutcome out;
    out.TruePpm = d.Ppm;
    out.TrueT0Ns = 1'000'000'000'000 + static_cast<int64_t>(rng.Unit() * 1e6);  // about 1000 s after boot
    const double rate = kNominalHz * (1.0 + d.Ppm * 1e-6);
    const double t0 = static_cast<double>(out.TrueT0Ns);
    const double quantumNs = d.QuantumUs * 1000.0;
    estimator.Reset(kNominalHz);

    uint64_t quantum = 0;        // publications made so far
    double published = t0;       // time of the last publication
    double nextPublication = 0;  // time of publication `quantum`
    const auto schedule = [&] {
        double late = rng.Unit() * d.JitterUs * 1000.0;
        if (rng.Unit() < d.LateShare) late += rng.Unit() * 10e6;
        nextPublication = std::max(published, t0 + static_cast<double>(quantum + 1) * quantumNs + late);
    };
    schedule();
    uint64_t visible = 0;
    // The first poll comes somewhere in the first millisecond.
    double poll = t0 + rng.Unit() * 1e6;
    for (const double seconds : CheckpointsS) {
        const double end = t0 + seconds * 1e9;
        while (poll < end) {
            while (nextPublication <= poll) {
                ++quantum;
                published = nextPublication;
                visible = static_cast<uint64_t>(std::floor(static_cast<double>(quantum) * quantumNs * rate / 1e9));
                schedule();
            }
            estimator.Add(visible, static_cast<int64_t>(std::llround(poll)));
            out.MostWindows = std::max(out.MostWindows, estimator.WindowCount());
            poll += 1e6 + rng.Unit() * 200e3;
            if (d.StallShare > 0 && rng.Unit() < d.StallShare) poll += 20e6 + rng.Unit() * 180e6;
        }
        out.Estimates.push_back(estimator.Estimate());
    }
    return out;
}

}  // namespace

// The promise of the estimate after 10, 60 and 600 s of signal, for crystals off either way and
// two transfer quanta, with jitter, late deliveries and a stalling host: within 1 ppm after 60 s
// and 0.1 ppm after 600 s, t0 within 50 us, and never outside twice its own uncertainty (how
// often it lies within it once is for the next test).
TEST(RateEstimator, RecoversRateAndFrameZeroFromLateDeliveries)
{
    const double checkpoints[] = {10.0, 60.0, 600.0};
    const double ppmBounds[] = {5.0, 1.0, 0.1};
    uint64_t seed = 1;
    for (const double ppm : {-100.0, -37.0, 0.0, 37.0, 100.0}) {
        for (const double quantumUs : {1000.0, 125.0}) {
            TDelivery d;
            d.Ppm = ppm;
            d.QuantumUs = quantumUs;
            d.StallShare = 0.0005;
            TRateEstimator estimator;
            const TOutcome o = RunSynthetic(d, checkpoints, seed++, estimator);
            EXPECT_LE(o.MostWindows, TRateEstimator::MaxWindows);
            for (size_t c = 0; c < std::size(checkpoints); ++c) {
                SCOPED_TRACE(std::to_string(ppm) + " ppm, quantum " + std::to_string(quantumUs) + " us, after " +
                             std::to_string(checkpoints[c]) + " s");
                const TRateEstimate& e = o.Estimates[c];
                ASSERT_TRUE(e.Valid);
                EXPECT_DOUBLE_EQ(e.NominalRateHz, kNominalHz);
                EXPECT_NEAR(e.RateHz, kNominalHz * (1.0 + e.Ppm * 1e-6), 1e-6);
                const double ppmError = e.Ppm - o.TruePpm;
                const double t0Error = static_cast<double>(e.T0MonotonicNs - o.TrueT0Ns);
                EXPECT_LE(std::fabs(ppmError), ppmBounds[c]);
                EXPECT_LE(std::fabs(ppmError), 2 * e.PpmUncertainty) << "uncertainty " << e.PpmUncertainty;
                EXPECT_LE(std::fabs(t0Error), 50e3);
                EXPECT_LE(std::fabs(t0Error), 2 * e.T0UncertaintyNs) << "uncertainty " << e.T0UncertaintyNs;
            }
        }
    }
}

// The uncertainties are honest: over many runs the truth lies within them about as often as
// they claim (95 %), and they are not so wide as to say nothing.
TEST(RateEstimator, UncertaintiesCoverTheTruthInMostRuns)
{
    constexpr int kRuns = 60;
    int ppmCovered = 0, t0Covered = 0;
    double widestPpm = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        TDelivery d;
        d.Ppm = -100.0 + 200.0 * run / kRuns;
        d.QuantumUs = run % 2 == 0 ? 1000.0 : 125.0;
        d.JitterUs = 20.0 + 5.0 * (run % 7);
        TRateEstimator estimator;
        const double seconds[] = {30.0};
        const TOutcome o = RunSynthetic(d, seconds, 1000 + run, estimator);
        const TRateEstimate& e = o.Estimates.front();
        ASSERT_TRUE(e.Valid);
        ppmCovered += std::fabs(e.Ppm - o.TruePpm) <= e.PpmUncertainty;
        t0Covered += std::fabs(static_cast<double>(e.T0MonotonicNs - o.TrueT0Ns)) <= e.T0UncertaintyNs;
        widestPpm = std::max(widestPpm, e.PpmUncertainty);
    }
    EXPECT_GE(ppmCovered, kRuns * 92 / 100);
    EXPECT_GE(t0Covered, kRuns * 92 / 100);
    EXPECT_LT(widestPpm, 1.0) << "30 s of 1 ms polls pin the rate far better than 1 ppm";
}

// Arrivals exactly on the line of a known rate give that rate and t0 back, to the nanosecond.
TEST(RateEstimator, ArrivalsOnTheLineGiveItBack)
{
    const double nominal = 1000.0;
    const double ppm = 250.0;
    const double period = 1e9 / (nominal * (1.0 + ppm * 1e-6));
    const int64_t t0 = 5'000'000'000;
    TRateEstimator estimator;
    estimator.Reset(nominal);
    for (uint64_t n = 1; n <= 20000; ++n)
        estimator.Add(n, t0 + static_cast<int64_t>(std::ceil(static_cast<double>(n) * period)));
    const TRateEstimate& e = estimator.Estimate();
    ASSERT_TRUE(e.Valid);
    EXPECT_NEAR(e.Ppm, ppm, 1e-3);
    EXPECT_NEAR(static_cast<double>(e.T0MonotonicNs), static_cast<double>(t0), 2.0);
    EXPECT_GE(e.T0UncertaintyNs, period / std::sqrt(3.0)) << "a count resolves time only to a frame";
}

// However long the run, the windows stay within their number; their length doubles as needed.
TEST(RateEstimator, StateStaysBoundedOverADay)
{
    const double nominal = 100000.0;
    TRateEstimator estimator;
    estimator.Reset(nominal);
    EXPECT_EQ(estimator.WindowFrames(), 1000u) << "10 ms of frames";
    size_t most = 0;
    // A poll per second of 86400 s, and a jump of a million frames now and then (an overrun).
    uint64_t frames = 0;
    int64_t t = 0;
    for (int s = 1; s <= 86400; ++s) {
        frames += s % 1000 == 0 ? 1'000'000 : 100'000;
        t += 1'000'000'000 + (s % 1000 == 0 ? 10'000'000'000 : 0);
        estimator.Add(frames, t);
        most = std::max(most, estimator.WindowCount());
    }
    EXPECT_LE(most, TRateEstimator::MaxWindows);
    EXPECT_GE(estimator.WindowCount(), TRateEstimator::MaxWindows / 2 - 1);
    EXPECT_GE(estimator.WindowFrames() * TRateEstimator::MaxWindows, frames) << "the windows span the run";
    EXPECT_TRUE(estimator.Estimate().Valid);
}

// What cannot be fitted says so: too few windows, no nominal rate, counts that bring nothing new.
TEST(RateEstimator, NoFitWithoutEnoughWindowsOrANominalRate)
{
    struct TCase {
        const char* Name;
        double Nominal;
        uint64_t LastFrames;  ///< counts 1..LastFrames, one per millisecond
        bool Valid;
    };
    const TCase cases[] = {
        {"nothing yet", 1000.0, 0, false},
        {"two closed windows and one filling", 1000.0, 29, false},
        {"three closed windows and one filling", 1000.0, 30, true},
        {"no nominal rate", 0.0, 1000, false},
        {"a nominal rate that is not a number", std::nan(""), 1000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRateEstimator estimator;
        estimator.Reset(c.Nominal);
        for (uint64_t n = 1; n <= c.LastFrames; ++n) estimator.Add(n, static_cast<int64_t>(n) * 1'000'000);
        EXPECT_EQ(estimator.Estimate().Valid, c.Valid);
    }
}

// A stream waiting for its trigger shows a count of 0, and a poll without new data repeats the
// count: neither may drag the line, since neither says when a frame was taken.
TEST(RateEstimator, WaitingAndRepeatedCountsDoNotMoveFrameZero)
{
    const double nominal = 10000.0;
    const int64_t t0 = 7'000'000'000;
    TRateEstimator estimator;
    estimator.Reset(nominal);
    for (int64_t t = 0; t < 500'000'000; t += 1'000'000) estimator.Add(0, t);  // waiting 0.5 s
    for (uint64_t n = 10; n <= 100000; n += 10) {
        const int64_t at = t0 + static_cast<int64_t>(n) * 100'000;
        estimator.Add(n, at);
        estimator.Add(n, at + 900'000);  // polled again before the next frames
    }
    const TRateEstimate& e = estimator.Estimate();
    ASSERT_TRUE(e.Valid);
    EXPECT_NEAR(e.Ppm, 0.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(e.T0MonotonicNs), static_cast<double>(t0), 2.0);
}
