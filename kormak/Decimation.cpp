#include "Decimation.h"

#include <cstddef>
#include <limits>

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

void MinMaxDecimate(std::span<const TMinMaxBucket> buckets, uint64_t perBucket, double x0, double dx, int columns,
                    TCurvePoints& out)
{
    out.X.clear();
    out.Y.clear();
    const size_t n = buckets.size();
    if (n == 0 || columns < 1 || perBucket == 0) return;
    const auto sampleAt = [&](size_t bucket, uint32_t offset) { return bucket * perBucket + offset; };
    const auto emit = [&](uint64_t sample, double y) {
        out.X.push_back(x0 + dx * static_cast<double>(sample));
        out.Y.push_back(y);
    };
    // The lowest and the highest of buckets [begin, end), in the order they occur. A redraw runs
    // this over every bucket of every curve: the extremes so far stay in registers, and an empty
    // bucket (NaN) loses every comparison.
    const auto emitRun = [&](size_t begin, size_t end) {
        size_t lo = end;
        size_t hi = end;
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (size_t j = begin; j < end; ++j) {
            const double l = buckets[j].Low;
            const double h = buckets[j].High;
            if (l < low) {
                low = l;
                lo = j;
            }
            if (h > high) {
                high = h;
                hi = j;
            }
        }
        // Only infinities of one sign: their bucket gives both ends.
        if (lo == end) lo = hi;
        if (hi == end) hi = lo;
        if (lo == end) {
            emit(sampleAt(begin, 0), std::numeric_limits<double>::quiet_NaN());
            return;
        }
        const uint64_t lowAt = sampleAt(lo, buckets[lo].LowAt);
        const uint64_t highAt = sampleAt(hi, buckets[hi].HighAt);
        if (lowAt == highAt) {
            emit(lowAt, buckets[lo].Low);
        } else if (lowAt < highAt) {
            emit(lowAt, buckets[lo].Low);
            emit(highAt, buckets[hi].High);
        } else {
            emit(highAt, buckets[hi].High);
            emit(lowAt, buckets[lo].Low);
        }
    };
    const auto cols = static_cast<size_t>(columns);
    const size_t runs = n <= 2 * cols ? n : cols;
    out.X.reserve(2 * runs);
    out.Y.reserve(2 * runs);
    for (size_t c = 0; c < runs; ++c) emitRun(c * n / runs, (c + 1) * n / runs);
}

}  // namespace kormak
