/*
 * Builds one conversion entry per table word. Offset and scale come from the calibration at the
 * word's range index, and the range in volts comes from E140VoltageList.
 */
#include "CodeConversion.h"

#include <cmath>

#include "ADCModel.h"

namespace vexa::measure {

TCodeConverter::TCodeConverter(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef)
    : FRaw(Unit == TFormatData::Code), FMilli(Unit == TFormatData::mV), FFullScale(E140ADCModel.FullScaleCode)
{
    const size_t half = Koef.size() / 2;
    for (uint32_t word : Table) {
        const uint16_t r = ControlWordRange(word);
        TPositionConversion p;
        // An index past the calibration keeps offset 0 and scale 1. With an empty Koef, half is 0,
        // so every position keeps them.
        if (r < half) {
            p.Offset = Koef[r];
            p.Scale = Koef[half + r];
        }
        p.Range = E140VoltageList.at(r);
        FPositions.push_back(p);
    }
}

bool TCodeConverter::BeyondFullScale(int16_t Code)
{
    return std::abs(static_cast<int>(Code)) > static_cast<int>(E140ADCModel.FullScaleCode);
}

}  // namespace vexa::measure
