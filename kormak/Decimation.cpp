#include "Decimation.h"

#include <cstddef>

namespace kormak {

void MinMaxDecimate(std::span<const double> values, double x0, double dx, int columns, TCurvePoints& out)
{
    out.X.clear();
    out.Y.clear();
    const size_t n = values.size();
    if (n == 0 || columns < 1) return;
    const auto emit = [&](size_t i) {
        out.X.push_back(x0 + dx * static_cast<double>(i));
        out.Y.push_back(values[i]);
    };
    const auto cols = static_cast<size_t>(columns);
    if (n <= 2 * cols) {
        out.X.reserve(n);
        out.Y.reserve(n);
        for (size_t i = 0; i < n; ++i) emit(i);
        return;
    }
    out.X.reserve(2 * cols);
    out.Y.reserve(2 * cols);
    for (size_t c = 0; c < cols; ++c) {
        // Run c covers [c * n / cols, (c + 1) * n / cols): every sample in exactly one run.
        const size_t begin = c * n / cols;
        const size_t end = (c + 1) * n / cols;
        size_t lo = begin;
        size_t hi = begin;
        for (size_t i = begin + 1; i < end; ++i) {
            if (values[i] < values[lo]) lo = i;
            if (values[i] > values[hi]) hi = i;
        }
        emit(lo < hi ? lo : hi);
        emit(lo < hi ? hi : lo);
    }
}

}  // namespace kormak
