// The values of a measurement as one column per logical channel, taken from the ADC's lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ADCProperty.h"
#include "VexaTypes.h"

namespace vexa::measure {

/// Values of one measurement: column i holds the values of table position i, frame by frame.
struct TMeasurement {
    std::vector<uint32_t> Table;
    TFormatData Unit = TFormatData::V;
    std::vector<std::vector<double>> Columns;

    /// An empty measurement over a table: one empty column per position.
    TMeasurement(std::vector<uint32_t> Table, TFormatData Unit);
    /// Complete frames held (every column has exactly this many values).
    size_t Frames() const { return Columns.empty() ? 0 : Columns.front().size(); }
};

/// Appends the complete frames held in the ADC's result lists to M and returns how many.
/// A list fed by k table positions holds their values interleaved in frame order, so value
/// f*k + j belongs to frame f of the list's j-th position; a trailing incomplete frame (a
/// measurement stopped mid-frame) is left out. The lists are not changed. Table positions
/// must lie inside the lists (the table was checked against the E14-140 model).
size_t HarvestFrames(const TADCProperty& ADC, TMeasurement& M);

/// Samples held in the lists that M's table feeds (each list counted once).
size_t HeldSamples(const TADCProperty& ADC, const TMeasurement& M);

}  // namespace vexa::measure
