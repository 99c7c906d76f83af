// The history behind the scrolling plot: consecutive blocks of any length fill one window, which
// ends at the newest frame, keeps every extreme, breaks where frames are missing, and holds the
// same memory however long the stream runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "PlotHistory.h"

using kormak::TCurvePoints;
using kormak::TPlotHistory;

namespace {

std::vector<QString> Names(size_t n)
{
    std::vector<QString> names;
    for (size_t i = 0; i < n; ++i) names.push_back(QString::number(i));
    return names;
}

// Sample f of curve i: distinct for every sample, so order and origin can be told.
double Value(size_t i, uint64_t f) { return static_cast<double>(f) * 10.0 + static_cast<double>(i); }

// Frames [from, to) of every curve, in blocks of `block` frames.
void Feed(TPlotHistory& h, uint64_t from, uint64_t to, uint64_t block)
{
    for (uint64_t f0 = from; f0 < to; f0 += block)
        for (size_t i = 0; i < h.Count(); ++i)
            for (uint64_t f = f0; f < std::min(to, f0 + block); ++f) h.Push(i, Value(i, f));
}

// The lowest and the highest value the points of every curve show (NaN breaks aside).
std::pair<double, double> Extremes(TPlotHistory& h)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    TCurvePoints p;
    for (size_t i = 0; i < h.Count(); ++i) {
        h.Points(i, 455, p);
        for (const double y : p.Y) {
            if (std::isnan(y)) continue;
            low = std::min(low, y);
            high = std::max(high, y);
        }
    }
    return {low, high};
}

}  // namespace

TEST(PlotHistory, ConsecutiveBlocksOfAnyLengthFillTheWindowInOrder)
{
    // 4 curves, 5 units between samples, so 20 between frames: a span of 2000 holds 100 frames,
    // fewer than the plot has columns, so each sample is a point of its own.
    constexpr double period = 5.0;
    constexpr uint64_t frames = 1234;
    for (const uint64_t block : {uint64_t{1}, uint64_t{3}, uint64_t{100}, uint64_t{777}, frames}) {
        TPlotHistory h;
        h.Reset(Names(4), 2000.0, period);
        ASSERT_EQ(h.WindowSamples(), 100u);
        Feed(h, 0, frames, block);
        EXPECT_EQ(h.Frames(), frames);
        for (size_t i = 0; i < 4; ++i) {
            TCurvePoints p;
            h.Points(i, 455, p);
            ASSERT_EQ(p.X.size(), 100u) << "block " << block;
            for (size_t k = 0; k < p.X.size(); ++k) {
                // The last 100 frames, oldest first; frame f of curve i at (f - frames) frames
                // plus i periods from the end of the newest frame.
                const uint64_t f = frames - 100 + k;
                EXPECT_EQ(p.Y[k], Value(i, f)) << "block " << block;
                EXPECT_DOUBLE_EQ(p.X[k], (static_cast<double>(f) - frames) * 4 * period + static_cast<double>(i) * period);
            }
            // The window: from its span back to the newest frame.
            EXPECT_DOUBLE_EQ(p.X.front(), -2000.0 + static_cast<double>(i) * period);
            EXPECT_DOUBLE_EQ(p.X.back(), -20.0 + static_cast<double>(i) * period);
        }
        EXPECT_EQ(h.KeyRange(), (kormak::TAxisRange{-2000.0, 0.0}));
    }
}

TEST(PlotHistory, ALongWindowKeepsEveryExtremeAtItsTime)
{
    // 10 s of one curve at 200 kHz in ms: two million samples in at most MaxBuckets buckets.
    TPlotHistory h;
    h.Reset(Names(1), 10000.0, 0.005);
    EXPECT_EQ(h.WindowSamples(), 2000000u);
    EXPECT_LE(h.WindowSamples(), h.SamplesPerBucket() * TPlotHistory::MaxBuckets);
    const uint64_t total = 2600000;
    const uint64_t spikeUp = 1234567;
    const uint64_t spikeDown = 2599998;
    const uint64_t tooOld = 500000;  // before the window
    for (uint64_t f = 0; f < total; ++f) {
        double v = std::sin(static_cast<double>(f) * 1e-3);
        if (f == spikeUp) v = 7.0;
        if (f == spikeDown) v = -9.0;
        if (f == tooOld) v = 100.0;
        h.Push(0, v);
    }
    TCurvePoints p;
    h.Points(0, 455, p);
    ASSERT_LE(p.X.size(), 2u * 455u);
    ASSERT_TRUE(std::is_sorted(p.X.begin(), p.X.end()));
    const auto at = [&](double value) {
        const auto it = std::find(p.Y.begin(), p.Y.end(), value);
        return it == p.Y.end() ? std::numeric_limits<double>::quiet_NaN() : p.X[static_cast<size_t>(it - p.Y.begin())];
    };
    EXPECT_NEAR(at(7.0), -static_cast<double>(total - spikeUp) * 0.005, 1e-6);
    EXPECT_NEAR(at(-9.0), -static_cast<double>(total - spikeDown) * 0.005, 1e-6);
    EXPECT_TRUE(std::isnan(at(100.0)));
    // The points span the window: the first and the last column hold the extremes of its ends.
    const double bucket = static_cast<double>(h.SamplesPerBucket()) * 0.005;
    const double column = 10000.0 / 455 + bucket;
    EXPECT_GE(p.X.front(), -10000.0 - bucket);
    EXPECT_LE(p.X.front(), -10000.0 + column);
    EXPECT_GE(p.X.back(), -column);
    EXPECT_LE(p.X.back(), 0.0);
    EXPECT_EQ(Extremes(h), std::pair(-9.0, 7.0));
}

TEST(PlotHistory, MemoryIsSetByTheWindowAloneAndStaysSmall)
{
    // 16 channels at 200 kHz (ms): windows of 1 s and 10 s.
    TPlotHistory oneSecond;
    oneSecond.Reset(Names(16), 1000.0, 0.005);
    TPlotHistory tenSeconds;
    tenSeconds.Reset(Names(16), 10000.0, 0.005);
    const size_t bytes = tenSeconds.Bytes();
    // Ten times the window, not ten times the memory; far less than the raw samples (16 MB).
    EXPECT_LT(bytes, oneSecond.Bytes() * 3 / 2);
    EXPECT_LT(bytes, 125000u * 16u * sizeof(double) / 4);

    // Three windows' worth of 10 ms blocks, with gaps and redraws between: nothing grows.
    TCurvePoints p;
    for (int round = 0; round < 3; ++round) {
        Feed(tenSeconds, 0, 125000, 125);
        tenSeconds.Skip(1000);
        for (size_t i = 0; i < 16; ++i) tenSeconds.Points(i, 2000, p);
        EXPECT_EQ(tenSeconds.Bytes(), bytes) << "round " << round;
    }
}

TEST(PlotHistory, MissingFramesBreakTheCurvesAndKeepTheTime)
{
    TPlotHistory h;
    h.Reset(Names(2), 1000.0, 1.0);  // 500 frames
    Feed(h, 0, 100, 10);
    h.Skip(50);
    Feed(h, 150, 250, 7);
    EXPECT_EQ(h.Frames(), 250u);
    TCurvePoints p;
    h.Points(1, 455, p);
    size_t finite = 0;
    size_t breaks = 0;
    for (size_t k = 0; k < p.X.size(); ++k) {
        if (std::isnan(p.Y[k])) {
            ++breaks;
            // The break lies in the gap.
            EXPECT_GE(p.X[k], (100.0 - 250.0) * 2.0);
            EXPECT_LT(p.X[k], (150.0 - 250.0) * 2.0);
            continue;
        }
        // Every sample at the time it was taken: frame f of curve 1 holds Value(1, f).
        const double f = std::round((p.X[k] - 1.0) / 2.0) + 250.0;
        EXPECT_EQ(p.Y[k], Value(1, static_cast<uint64_t>(f)));
        ++finite;
    }
    EXPECT_EQ(finite, 200u);
    EXPECT_GE(breaks, 1u);

    // A gap longer than the window leaves nothing from before it.
    h.Skip(600);
    Feed(h, 850, 860, 10);
    h.Points(0, 455, p);
    std::vector<double> values;
    for (const double y : p.Y)
        if (!std::isnan(y)) values.push_back(y);
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values.front(), Value(0, 850));
    EXPECT_EQ(Extremes(h), std::pair(Value(0, 850), Value(1, 859)));
}

TEST(PlotHistory, ClearAndResetStartAgain)
{
    TPlotHistory h;
    h.Reset(Names(3), 50.0, 0.5);
    Feed(h, 0, 40, 4);
    h.Clear();
    EXPECT_EQ(h.Frames(), 0u);
    TCurvePoints p;
    h.Points(2, 100, p);
    EXPECT_TRUE(p.Y.empty());
    Feed(h, 0, 2, 1);
    h.Points(2, 100, p);
    ASSERT_EQ(p.Y.size(), 2u);
    EXPECT_EQ(p.Y[0], Value(2, 0));
    EXPECT_DOUBLE_EQ(p.X[1], -1.5 + 1.0);

    // A new set-up: other curves, another span.
    h.Reset(Names(1), 10.0, 2.0);
    EXPECT_EQ(h.Count(), 1u);
    EXPECT_EQ(h.WindowSamples(), 5u);
    EXPECT_EQ(h.KeyRange(), (kormak::TAxisRange{-10.0, 0.0}));
    EXPECT_EQ(h.Frames(), 0u);
    // Without a period the window holds a frame; without curves, nothing.
    h.Reset(Names(2), 10.0, 0.0);
    Feed(h, 0, 5, 5);
    h.Points(0, 100, p);
    ASSERT_EQ(p.Y.size(), 1u);
    EXPECT_EQ(p.Y[0], Value(0, 4));
    h.Reset({}, 10.0, 1.0);
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(h.Frames(), 0u);
}

TEST(PlotHistory, ValuesThatAreNotNumbersHideNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TPlotHistory h;
    h.Reset(Names(1), 100000.0, 1.0);  // 100000 samples: buckets of 25
    ASSERT_GT(h.SamplesPerBucket(), 1u);
    for (int k = 0; k < 1000; ++k) h.Push(0, k == 0 ? nan : (k == 500 ? inf : (k == 700 ? -3.0 : 1.0)));
    TCurvePoints p;
    h.Points(0, 455, p);
    // The lowest value shows, and no bucket is lost to the NaN that began it.
    EXPECT_NE(std::find(p.Y.begin(), p.Y.end(), -3.0), p.Y.end());
    EXPECT_NE(std::find(p.Y.begin(), p.Y.end(), inf), p.Y.end());
    EXPECT_EQ(std::count_if(p.Y.begin(), p.Y.end(), [](double y) { return std::isnan(y); }), 0);
    EXPECT_GT(std::count(p.Y.begin(), p.Y.end(), 1.0), 0);
}
