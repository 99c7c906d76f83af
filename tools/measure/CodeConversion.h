// Raw ADC codes of an E14-140 table position in the unit asked for, computed in the order the
// component's conversion is defined: t = (code + offset) x scale, then range x t / full scale.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "VexaTypes.h"

namespace vexa::measure {

/// Converts the codes of each table position; one instance per table, unit and calibration.
class TCodeConverter {
public:
    /// Koef: the module's calibration (offsets of the ranges, then their scales) or empty for
    /// offsets 0 and scales 1. Every word must lie in the E14-140 model (TableText checks it).
    TCodeConverter(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef);

    /// Value of a code at table position Position (below the table's length).
    double Value(size_t Position, int16_t Code) const
    {
        const TPositionConversion& p = FPositions[Position];
        if (FRaw) return Code;
        const double t = (static_cast<double>(Code) + p.Offset) * p.Scale;
        const double x = p.Range * t;
        return FMilli ? x * 1000.0 / FFullScale : x / FFullScale;
    }

    /// True when the code lies beyond the module's full scale (±8000): clipped or not a code
    /// the module delivers.
    static bool BeyondFullScale(int16_t Code);

private:
    struct TPositionConversion {
        double Offset = 0.0;
        double Scale = 1.0;
        double Range = 1.0;  ///< volts
    };
    bool FRaw = false;
    bool FMilli = false;
    double FFullScale = 1.0;
    std::vector<TPositionConversion> FPositions;
};

}  // namespace vexa::measure
