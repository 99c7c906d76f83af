// CSV output of a measurement: a header naming input, range and unit per column, then one
// line per frame.
#pragma once

#include <ostream>
#include <string>

#include "Measurement.h"

namespace vexa::measure {

/// Writes M: the header line of column titles, then each frame's values separated by ',',
/// numbers as the shortest text that reads back as the same double ('.' as separator).
void WriteCsv(std::ostream& Out, const TMeasurement& M);

/// Writes M to a file (created or replaced); TToolError naming the file and the reason when it
/// cannot be written.
void WriteCsvFile(const std::string& FileName, const TMeasurement& M);

}  // namespace vexa::measure
