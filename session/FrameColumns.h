// Whole frames of a measurement as NumPy wants them: row after row, one column per table position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ADCProperty.h"

namespace vexa::session {

/// The complete frames held in the ADC's result lists, row-major (frame x table position), in the
/// lists' unit. A list fed by k positions holds their values interleaved in frame order, so value
/// f*k + j belongs to frame f of the list's j-th position; a trailing incomplete frame is left
/// out and the lists are not changed. Positions must lie inside the lists.
std::vector<double> HeldFrames(const TADCProperty& ADC, const std::vector<uint32_t>& Table, size_t& Frames);

/// Raw codes held as values (lists in FormatData Code) narrowed to their 16 bits.
std::vector<int16_t> NarrowCodes(const std::vector<double>& Codes);

/// Moves up to MaxFrames complete frames from the ADC's result lists (which hold raw codes) to the
/// end of Codes, frame after frame, and removes them from the lists; what is left over stays.
/// Positions must lie inside the lists. Returns the frames moved.
size_t TakeFrameCodes(TADCProperty& ADC, const std::vector<uint32_t>& Table, uint64_t MaxFrames,
                      std::vector<int16_t>& Codes);

/// An E14-140 measurement file (16-bit codes, sample k at position k mod the table's length) as
/// rows of values in Unit with the calibration Koef (empty: offsets 0, scales 1); a trailing
/// incomplete frame is left out. Throws TFileFailure naming the file when it cannot be read.
std::vector<double> FileFrames(const std::string& Path, const std::vector<uint32_t>& Table, TFormatData Unit,
                               const std::vector<float>& Koef, size_t& Frames);

}  // namespace vexa::session
