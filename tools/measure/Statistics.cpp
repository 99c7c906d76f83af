/*
 * Reduces each column of a measurement to count, mean, extremes and root mean square, and prints
 * one aligned row per logical channel under a header.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "TableText.h"

namespace vexa::measure {

TChannelStats ComputeStats(std::span<const double> Values)
{
    TChannelStats s;
    // An empty run returns the all-zero TChannelStats, so the divisions by the count below never
    // see zero.
    if (Values.empty()) return s;
    s.Count = Values.size();
    s.Min = Values.front();
    s.Max = Values.front();
    // Kahan sums: long measurements must not lose the small values to rounding.
    double sum = 0.0, sumC = 0.0, squares = 0.0, squaresC = 0.0;
    const auto add = [](double& total, double& c, double v) {
        // c carries the low-order part that the previous addition lost; subtracting it first puts
        // that part back into the next sum.
        const double y = v - c;
        const double t = total + y;
        c = (t - total) - y;
        total = t;
    };
    for (double v : Values) {
        s.Min = std::min(s.Min, v);
        s.Max = std::max(s.Max, v);
        add(sum, sumC, v);
        add(squares, squaresC, v * v);
    }
    const double n = static_cast<double>(s.Count);
    s.Mean = sum / n;
    // This is the root of the mean square, not a deviation: the values 1 and -1 give mean 0 and
    // Rms 1.
    s.Rms = std::sqrt(squares / n);
    return s;
}

void PrintStats(std::ostream& Out, const TMeasurement& M)
{
    char line[160];
    std::snprintf(line, sizeof line, "%-22s %10s %14s %14s %14s %14s\n", "channel", "count", "mean", "min", "max",
                  "rms");
    Out << line;
    for (size_t c = 0; c < M.Columns.size(); ++c) {
        const TChannelStats s = ComputeStats(M.Columns[c]);
        const std::string title = ColumnTitle(M.Table[c], M.Unit);
        // The title holds one two-byte character (±): pad by display width, not bytes.
        std::snprintf(line, sizeof line, "%-23s %10zu %14.6g %14.6g %14.6g %14.6g\n", title.c_str(), s.Count, s.Mean,
                      s.Min, s.Max, s.Rms);
        Out << line;
    }
}

}  // namespace vexa::measure
