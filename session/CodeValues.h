// Raw codes of whole frames as values in a unit, with the components' own conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ADCModel.h"
#include "VexaTypes.h"

namespace vexa::session {

/// The conversion of each table position: a code c becomes (c + Offset) x Factor, the very
/// expression the ADC component's scan applies.
class TCodeValues {
public:
    /// The positions of Table in Unit with the calibration Koef (empty: offsets 0, scales 1), as
    /// the scan table of an E14-140 (L791 false) or of an L-791 gives them.
    TCodeValues(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef, bool L791);

    /// Appends the values of Codes (whole frames, sample k at position k mod the table's length).
    void Append(std::span<const int16_t> Codes, std::vector<double>& Values) const;

private:
    std::vector<double> FOffset;
    std::vector<double> FFactor;
};

}  // namespace vexa::session
