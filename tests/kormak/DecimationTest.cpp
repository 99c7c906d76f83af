// The reduction of a block, or of a ring of min/max buckets, to a lowest/highest pair per pixel
// column: what reaches the plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "Decimation.h"

using kormak::MinMaxDecimate;
using kormak::TCurvePoints;

namespace {

std::vector<double> Sine(size_t n, double periods)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(2.0 * std::numbers::pi * periods * static_cast<double>(i) / n);
    return v;
}

// Sample index of a point at x (points are real samples of the block).
size_t IndexOf(double x, double x0, double dx) { return static_cast<size_t>(std::llround((x - x0) / dx)); }

}  // namespace

TEST(MinMaxDecimate, ShortBlocksPassEverySample)
{
    struct TCase {
        size_t Samples;
        int Columns;
    };
    for (const TCase c : {TCase{1, 1}, TCase{2, 1}, TCase{7, 4}, TCase{800, 400}}) {
        const std::vector<double> v = Sine(c.Samples, 1.5);
        TCurvePoints out;
        MinMaxDecimate(v, 2.0, 0.5, c.Columns, out);
        ASSERT_EQ(out.X.size(), c.Samples);
        for (size_t i = 0; i < c.Samples; ++i) {
            EXPECT_DOUBLE_EQ(out.X[i], 2.0 + 0.5 * static_cast<double>(i));
            EXPECT_EQ(out.Y[i], v[i]);
        }
    }
}

TEST(MinMaxDecimate, LongBlocksKeepTheEnvelopeOfEveryColumn)
{
    struct TCase {
        size_t Samples;
        int Columns;
        double Periods;
    };
    // 16 channels at 200 kHz in 10 ms blocks give 125 samples each; whole seconds give far more.
    for (const TCase c : {TCase{801, 400, 3.0}, TCase{2000, 437, 37.0}, TCase{200000, 300, 1000.0},
                          TCase{12345, 1, 2.0}, TCase{1001, 500, 250.0}}) {
        const std::vector<double> v = Sine(c.Samples, c.Periods);
        const double x0 = -1.0;
        const double dx = 0.005;
        TCurvePoints out;
        MinMaxDecimate(v, x0, dx, c.Columns, out);
        ASSERT_EQ(out.X.size(), 2 * static_cast<size_t>(c.Columns)) << c.Samples;
        ASSERT_EQ(out.Y.size(), out.X.size());
        ASSERT_TRUE(std::is_sorted(out.X.begin(), out.X.end()));
        // Every point is a sample of the block, at its own x.
        for (size_t k = 0; k < out.X.size(); ++k) {
            const size_t i = IndexOf(out.X[k], x0, dx);
            ASSERT_LT(i, v.size());
            EXPECT_EQ(out.Y[k], v[i]);
        }
        // Column by column: the pair holds the lowest and the highest sample of its run, and
        // the runs cover the block without gap or overlap.
        size_t next = 0;
        for (int col = 0; col < c.Columns; ++col) {
            const size_t begin = next;
            const size_t end = (static_cast<size_t>(col) + 1) * v.size() / static_cast<size_t>(c.Columns);
            next = end;
            const auto [lo, hi] = std::minmax_element(v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end));
            const double a = out.Y[2 * static_cast<size_t>(col)];
            const double b = out.Y[2 * static_cast<size_t>(col) + 1];
            EXPECT_EQ(std::min(a, b), *lo) << "column " << col;
            EXPECT_EQ(std::max(a, b), *hi) << "column " << col;
            EXPECT_GE(IndexOf(out.X[2 * static_cast<size_t>(col)], x0, dx), begin);
            EXPECT_LT(IndexOf(out.X[2 * static_cast<size_t>(col) + 1], x0, dx), end);
        }
        EXPECT_EQ(next, v.size());
        // The extremes of the whole block survive.
        EXPECT_EQ(*std::min_element(out.Y.begin(), out.Y.end()), *std::min_element(v.begin(), v.end()));
        EXPECT_EQ(*std::max_element(out.Y.begin(), out.Y.end()), *std::max_element(v.begin(), v.end()));
    }
}

TEST(MinMaxDecimate, NothingToDrawGivesNoPoints)
{
    TCurvePoints out;
    out.X = {1.0};
    out.Y = {1.0};
    MinMaxDecimate({}, 0.0, 1.0, 100, out);
    EXPECT_TRUE(out.X.empty());
    EXPECT_TRUE(out.Y.empty());
    const std::vector<double> v = Sine(100, 1.0);
    for (int columns : {0, -5}) {
        MinMaxDecimate(v, 0.0, 1.0, columns, out);
        EXPECT_TRUE(out.X.empty());
        EXPECT_TRUE(out.Y.empty());
    }
}

TEST(MinMaxDecimate, ASingleSpikeIsNeverLost)
{
    // A one-sample glitch in a long flat block: whatever the width, the plot shows it.
    for (size_t at : {size_t{0}, size_t{4999}, size_t{9999}}) {
        std::vector<double> v(10000, 0.0);
        v[at] = 5.0;
        for (int columns : {1, 3, 640, 4999}) {
            TCurvePoints out;
            MinMaxDecimate(v, 0.0, 1.0, columns, out);
            const auto spike = std::find(out.Y.begin(), out.Y.end(), 5.0);
            ASSERT_NE(spike, out.Y.end()) << at << " " << columns;
            EXPECT_DOUBLE_EQ(out.X[static_cast<size_t>(spike - out.Y.begin())], static_cast<double>(at));
        }
    }
}

namespace {

using kormak::TMinMaxBucket;

// Buckets of `perBucket` consecutive samples, as a ring of them holds a stream.
std::vector<TMinMaxBucket> Buckets(const std::vector<double>& v, size_t perBucket)
{
    std::vector<TMinMaxBucket> out;
    for (size_t begin = 0; begin < v.size(); begin += perBucket) {
        const size_t end = std::min(v.size(), begin + perBucket);
        const auto [lo, hi] = std::minmax_element(v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end));
        out.push_back({*lo, *hi, static_cast<uint32_t>(lo - v.begin() - static_cast<long>(begin)),
                       static_cast<uint32_t>(hi - v.begin() - static_cast<long>(begin))});
    }
    return out;
}

}  // namespace

TEST(MinMaxDecimateBuckets, FewBucketsGiveEachItsExtremesInOrder)
{
    struct TCase {
        size_t Samples;
        size_t PerBucket;
        int Columns;
    };
    // One-sample buckets are the samples themselves; longer ones give their lowest and highest.
    for (const TCase c : {TCase{1, 1, 1}, TCase{125, 1, 400}, TCase{800, 1, 400}, TCase{700, 7, 50}, TCase{99, 10, 5}}) {
        const std::vector<double> v = Sine(c.Samples, 2.5);
        const std::vector<TMinMaxBucket> buckets = Buckets(v, c.PerBucket);
        TCurvePoints out;
        MinMaxDecimate(buckets, c.PerBucket, -3.0, 0.25, c.Columns, out);
        std::vector<size_t> expected;
        for (size_t j = 0; j < buckets.size(); ++j) {
            const size_t lo = j * c.PerBucket + buckets[j].LowAt;
            const size_t hi = j * c.PerBucket + buckets[j].HighAt;
            expected.push_back(std::min(lo, hi));
            if (lo != hi) expected.push_back(std::max(lo, hi));
        }
        ASSERT_EQ(out.X.size(), expected.size()) << c.Samples << " " << c.PerBucket;
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_DOUBLE_EQ(out.X[k], -3.0 + 0.25 * static_cast<double>(expected[k]));
            EXPECT_EQ(out.Y[k], v[expected[k]]);
        }
        if (c.PerBucket == 1) {
            EXPECT_EQ(out.Y, v);
        }
    }
}

TEST(MinMaxDecimateBuckets, ManyBucketsKeepTheEnvelopeOfEveryColumn)
{
    struct TCase {
        size_t Samples;
        size_t PerBucket;
        int Columns;
        double Periods;
    };
    for (const TCase c : {TCase{200000, 49, 455, 1000.0}, TCase{4096, 1, 300, 20.0}, TCase{50000, 13, 1, 3.0},
                          TCase{12345, 3, 1000, 77.0}}) {
        const std::vector<double> v = Sine(c.Samples, c.Periods);
        const std::vector<TMinMaxBucket> buckets = Buckets(v, c.PerBucket);
        TCurvePoints out;
        MinMaxDecimate(buckets, c.PerBucket, 0.0, 1.0, c.Columns, out);
        ASSERT_TRUE(std::is_sorted(out.X.begin(), out.X.end()));
        // Column by column: the lowest and the highest sample of its buckets, each at its own x.
        size_t k = 0;
        const size_t cols = static_cast<size_t>(c.Columns);
        for (size_t col = 0; col < cols; ++col) {
            const size_t begin = col * buckets.size() / cols * c.PerBucket;
            const size_t end = std::min(v.size(), (col + 1) * buckets.size() / cols * c.PerBucket);
            const auto [lo, hi] = std::minmax_element(v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end));
            double low = 1e300;
            double high = -1e300;
            for (; k < out.X.size() && out.X[k] < static_cast<double>(end); ++k) {
                const size_t i = IndexOf(out.X[k], 0.0, 1.0);
                ASSERT_GE(i, begin);
                EXPECT_EQ(out.Y[k], v[i]);
                low = std::min(low, out.Y[k]);
                high = std::max(high, out.Y[k]);
            }
            EXPECT_EQ(low, *lo) << "column " << col;
            EXPECT_EQ(high, *hi) << "column " << col;
        }
        EXPECT_EQ(k, out.X.size());
        EXPECT_LE(out.X.size(), 2 * cols);
    }
}

TEST(MinMaxDecimateBuckets, EmptyBucketsBreakTheCurve)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TMinMaxBucket none{nan, nan, 0, 0};
    // Few buckets: each empty one is a NaN point at its start.
    std::vector<TMinMaxBucket> buckets{{1.0, 1.0, 0, 0}, none, none, {2.0, 3.0, 1, 0}};
    TCurvePoints out;
    MinMaxDecimate(buckets, 2, 0.0, 1.0, 100, out);
    ASSERT_EQ(out.X, (std::vector<double>{0.0, 2.0, 4.0, 6.0, 7.0}));
    EXPECT_EQ(out.Y[0], 1.0);
    EXPECT_TRUE(std::isnan(out.Y[1]) && std::isnan(out.Y[2]));
    EXPECT_EQ(out.Y[3], 3.0);
    EXPECT_EQ(out.Y[4], 2.0);

    // Many: a column of empty buckets breaks the curve, one with some values shows them.
    buckets.assign(400, none);
    buckets[5] = {-1.0, -1.0, 0, 0};
    MinMaxDecimate(buckets, 1, 0.0, 1.0, 10, out);
    ASSERT_EQ(out.X.size(), 10u);
    EXPECT_EQ(out.X[0], 5.0);
    EXPECT_EQ(out.Y[0], -1.0);
    for (size_t k = 1; k < out.X.size(); ++k) {
        EXPECT_EQ(out.X[k], 40.0 * static_cast<double>(k));
        EXPECT_TRUE(std::isnan(out.Y[k]));
    }

    // Infinities are values, not gaps: a column of nothing else keeps one of them.
    const double inf = std::numeric_limits<double>::infinity();
    buckets.assign(40, TMinMaxBucket{1.0, 1.0, 0, 0});
    for (size_t j = 0; j < 10; ++j) buckets[j] = {inf, inf, 0, 0};
    for (size_t j = 10; j < 20; ++j) buckets[j] = {-inf, -inf, 0, 0};
    MinMaxDecimate(buckets, 1, 0.0, 1.0, 4, out);
    ASSERT_EQ(out.Y.size(), 4u);
    EXPECT_EQ(out.Y[0], inf);
    EXPECT_EQ(out.Y[1], -inf);
    EXPECT_EQ(out.Y[2], 1.0);
    EXPECT_EQ(out.Y[3], 1.0);

    // Nothing to draw.
    MinMaxDecimate(std::span<const TMinMaxBucket>{}, 1, 0.0, 1.0, 10, out);
    EXPECT_TRUE(out.X.empty());
    MinMaxDecimate(buckets, 1, 0.0, 1.0, 0, out);
    EXPECT_TRUE(out.X.empty());
}
