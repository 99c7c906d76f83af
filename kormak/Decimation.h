// Reduction of a block of samples to what a plot can show: the lowest and the highest sample of
// every pixel column, so that a dense signal keeps its envelope at any length.
#pragma once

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

}  // namespace kormak
