// Raw ADC codes of a table position of either family in the unit asked for, computed in the order the
// component's conversion is defined: t = (code + offset) x scale, then range x t / full scale.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Family.h"
#include "VexaTypes.h"

namespace vexa::session {

/// Converts the codes of each table position; one instance per table, unit and calibration.
class TCodeConverter {
public:
    /// Koef: the module's calibration (offsets of the ranges, then their scales) or empty for
    /// offsets 0 and scales 1. Every word must lie in the family's model (TableText checks it).
    /// An L-791 digital-input entry's code is the input word, given as it is in every unit.
    TCodeConverter(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef,
                   TFamily Family = TFamily::E140);

    /// Value of a code at table position Position (below the table's length).
    double Value(size_t Position, int16_t Code) const
    {
        const TPositionConversion& p = FPositions[Position];
        if (p.Word) return static_cast<uint16_t>(Code);
        if (FRaw) return Code;
        const double t = (static_cast<double>(Code) + p.Offset) * p.Scale;
        const double x = p.Range * t;
        return FMilli ? x * 1000.0 / FFullScale : x / FFullScale;
    }

    /// True when an analog position's code lies beyond the family's full scale (E14-140 ±8000,
    /// L-791 ±8191): clipped or not a code the module delivers.
    bool BeyondFullScale(size_t Position, int16_t Code) const;
    /// The family's full-scale code.
    double FullScale() const { return FFullScale; }

private:
    struct TPositionConversion {
        double Offset = 0.0;
        double Scale = 1.0;
        double Range = 1.0;  ///< volts
        bool Word = false;   ///< a digital-input entry: the code is the input word
    };
    bool FRaw = false;
    bool FMilli = false;
    double FFullScale = 1.0;
    std::vector<TPositionConversion> FPositions;
};

}  // namespace vexa::session
