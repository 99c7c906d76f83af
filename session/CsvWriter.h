// CSV text of a measurement: a header naming input, range and unit per column, then one line
// per frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "CodeConversion.h"
#include "VexaTypes.h"

namespace vexa::session {

/// The header line (with its newline): the column titles separated by ','.
std::string CsvHeader(std::span<const uint32_t> Table, TFormatData Unit, TFamily Family = TFamily::E140);

/// Appends one line per frame of Codes (whole frames of Channels codes each), the values
/// converted and separated by ','.
void AppendCsvLines(std::string& Text, std::span<const int16_t> Codes, size_t Channels,
                    const TCodeConverter& Converter);

/// The shortest text that reads back as the same double ('.' as separator, no locale).
void AppendNumber(std::string& Text, double Value);

}  // namespace vexa::session
