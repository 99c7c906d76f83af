// Reduction of a block of samples to what a plot can show: the lowest and the highest sample of
// every pixel column, so that a dense signal keeps its envelope at any length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kormak {

/// Points of one decimated curve, x ascending.
struct TCurvePoints {
    std::vector<double> X;
    std::vector<double> Y;
};

/// Sample i of `values` lies at x = x0 + i * dx. With at most two samples per column every sample
/// is kept. Otherwise the samples are cut into `columns` runs of (nearly) equal length, and each
/// run gives its lowest and its highest sample, in the order they occur, at their own x. An empty
/// block or columns < 1 gives no points. `out` is reused (its capacity kept).
void MinMaxDecimate(std::span<const double> values, double x0, double dx, int columns, TCurvePoints& out);

/// The lowest and the highest of a run of consecutive samples, at their offsets in the run. A run
/// without samples (lost, or not taken) has NaN for both.
struct TMinMaxBucket {
    double Low = 0.0;
    double High = 0.0;
    uint32_t LowAt = 0;
    uint32_t HighAt = 0;

    bool Empty() const { return Low != Low; }
};

/// The same reduction for runs already reduced: bucket j holds samples j * perBucket onwards,
/// sample s at x = x0 + s * dx. With at most two buckets per column every bucket gives its lowest
/// and highest sample (one point when they are the same sample); otherwise the buckets are cut
/// into `columns` runs and each gives the lowest and the highest of its buckets, in the order they
/// occur. Empty buckets are skipped; a column (or a bucket) with nothing but empty buckets gives
/// one NaN point at its start, which a plot draws as a break in the curve.
void MinMaxDecimate(std::span<const TMinMaxBucket> buckets, uint64_t perBucket, double x0, double dx, int columns,
                    TCurvePoints& out);

}  // namespace kormak
