// The reduction of a block to a lowest/highest pair per pixel column: what reaches the plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
