/*
 * Builds each table position's conversion from its control word and the calibration, and tests
 * analog codes against the family's full scale.
 */
#include "CodeConversion.h"

#include <cmath>

#include "ADCModel.h"

namespace vexa::session {

TCodeConverter::TCodeConverter(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef,
                               TFamily Family)
    : FRaw(Unit == TFormatData::Code), FMilli(Unit == TFormatData::mV), FFullScale(ModelOf(Family).FullScaleCode)
{
    const TADCModel& model = ModelOf(Family);
    // Koef holds every range's offset, then every range's scale, so half splits them: with 8
    // values, range 2 takes Koef[2] as offset and Koef[6] as scale. A range at or past half, as
    // with an empty Koef, keeps offset 0 and scale 1.
    const size_t half = Koef.size() / 2;
    for (uint32_t word : Table) {
        const uint16_t r = ControlWordRange(word);
        TPositionConversion p;
        if (r < half) {
            p.Offset = Koef[r];
            p.Scale = Koef[half + r];
        }
        // A range outside the model's voltage list falls back to entry 0.
        p.Range = model.VoltageList[r < model.VoltageList.size() ? r : 0];
        p.Word = ControlWordDIN(word);
        FPositions.push_back(p);
    }
}

bool TCodeConverter::BeyondFullScale(size_t Position, int16_t Code) const
{
    // Digital-input words are never beyond full scale; widening to int first keeps abs defined for
    // -32768.
    return !FPositions[Position].Word && std::abs(static_cast<int>(Code)) > static_cast<int>(FFullScale);
}

}  // namespace vexa::session
