// Per-channel statistics of a measurement, gathered value by value, and their printed table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "Family.h"
#include "VexaTypes.h"

namespace vexa::session {

/// Count, mean, minimum, maximum and root mean square of one column; Count 0 means no values
/// (the others are then meaningless and printed as "–").
struct TChannelStats {
    uint64_t Count = 0;
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    double Rms = 0.0;
};

/// Statistics of an unbounded run of values in constant memory.
class TRunningStats {
public:
    void Add(double Value)
    {
        if (FCount == 0 || Value < FMin) FMin = Value;
        if (FCount == 0 || Value > FMax) FMax = Value;
        ++FCount;
        Kahan(FSum, FSumC, Value);
        Kahan(FSquares, FSquaresC, Value * Value);
    }
    TChannelStats Result() const;

private:
    // Kahan sums: long measurements must not lose the small values to rounding.
    static void Kahan(double& total, double& c, double v)
    {
        const double y = v - c;
        const double t = total + y;
        c = (t - total) - y;
        total = t;
    }

    uint64_t FCount = 0;
    double FMin = 0.0, FMax = 0.0;
    double FSum = 0.0, FSumC = 0.0, FSquares = 0.0, FSquaresC = 0.0;
};

/// Statistics of a run of values.
TChannelStats ComputeStats(std::span<const double> Values);

/// One line per logical channel: title, count, mean, min, max, RMS ("–" for a channel without
/// values).
void PrintStats(std::ostream& Out, std::span<const uint32_t> Table, TFormatData Unit,
                std::span<const TChannelStats> Stats, TFamily Family = TFamily::E140);

}  // namespace vexa::session
