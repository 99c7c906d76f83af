// Per-channel statistics of a measurement and their printed table.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>

#include "Measurement.h"

namespace vexa::measure {

/// Count, mean, minimum, maximum and root mean square of one column; all 0 when it is empty.
struct TChannelStats {
    size_t Count = 0;
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    double Rms = 0.0;
};

/// Statistics of a run of values.
TChannelStats ComputeStats(std::span<const double> Values);

/// One line per logical channel: title, count, mean, min, max, RMS.
void PrintStats(std::ostream& Out, const TMeasurement& M);

}  // namespace vexa::measure
