/*
 * Copies each table position's offset and factor from the ADC component's own scan table for the
 * family, then applies them frame by frame to blocks of codes.
 */
#include "CodeValues.h"

#include "E140Scan.h"
#include "L791Scan.h"

namespace vexa::session {

TCodeValues::TCodeValues(std::span<const uint32_t> Table, TFormatData Unit, std::span<const float> Koef, bool L791)
    : FOffset(Table.size(), 0.0), FFactor(Table.size(), 1.0)
{
    const auto count = static_cast<uint32_t>(Table.size());
    if (L791) {
        const TL791ScanTable scan = BuildL791ScanTable(Table, count, Unit, Koef, L791ADCModel);
        // An L-791 slot q gives position q, while the E14-140 slots are grouped by target and each
        // names its own position.
        for (size_t q = 0; q < scan.Slots.size(); ++q) {
            FOffset[q] = scan.Slots[q].Offset;
            FFactor[q] = scan.Slots[q].Factor;
        }
        return;
    }
    const TScanTable scan = BuildScanTable(Table, count, Unit, Koef, E140ADCModel);
    for (const TScanTarget& target : scan.Targets) {
        for (const TScanSlot& slot : target.Slots) {
            FOffset[slot.Position] = slot.Offset;
            FFactor[slot.Position] = slot.Factor;
        }
    }
}

void TCodeValues::Append(std::span<const int16_t> Codes, std::vector<double>& Values) const
{
    const size_t width = FOffset.size();
    if (width == 0) return;
    // Only whole frames are converted: 10 codes with a width of 4 give 2 frames, and the last 2
    // codes are dropped.
    const size_t frames = Codes.size() / width;
    const size_t first = Values.size();
    // The new values follow whatever Values already held.
    Values.resize(first + frames * width);
    double* out = Values.data() + first;
    const int16_t* in = Codes.data();
    for (size_t f = 0; f < frames; ++f, in += width, out += width)
        for (size_t q = 0; q < width; ++q) out[q] = (static_cast<double>(in[q]) + FOffset[q]) * FFactor[q];
}

}  // namespace vexa::session
