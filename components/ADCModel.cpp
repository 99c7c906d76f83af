/*
 * Converts raw readings to volts or millivolts from a device family's model and chooses stream
 * page layouts. ADCPageLayout rounds the block size and hands totals above the largest page to
 * FitPages. It then rejects any layout whose page size × page count overflows 32 bits.
 */
#include "ADCModel.h"

#include <limits>

namespace vexa {

double ConvertReadingCode(int16_t Code, size_t Range, TFormatData Format, std::span<const float> Koef,
                          const TADCModel& Model)
{
    if (Format == TFormatData::Code) return Code;
    const size_t half = Koef.size() / 2;
    double offset = 0.0;
    double scale = 1.0;
    // Koef holds offsets and then scales. With eight coefficients, half is 4, so range 2 uses
    // Koef[2] and Koef[6]. A range past half keeps offset 0 and scale 1.
    if (Range < half) {
        offset = Koef[Range];
        scale = Koef[half + Range];
    }
    const double t = (Code + offset) * scale;
    const double range = Model.VoltageList[Range];
    if (Format == TFormatData::mV) return t * range * 1000.0 / Model.FullScaleCode;
    return t * range / Model.FullScaleCode;
}

TPageLayout FitPages(uint64_t T, uint32_t MaxPageSize)
{
    const uint64_t maxSize = MaxPageSize;
    uint64_t bestSize = maxSize;
    uint64_t bestCount = (T + maxSize - 1) / maxSize;
    uint64_t waste = bestSize * bestCount - T;
    // Tries every smaller multiple of 32, largest first, and stops at zero waste. The strict <
    // keeps the larger page on a tie. Example with T = 65,536 and a maximum of 65,504: the search
    // reaches 32,768 × 2 with no waste.
    for (uint64_t n = maxSize / 32 - 1; n >= 1 && waste != 0; --n) {
        const uint64_t size = 32 * n;
        const uint64_t count = (T + size - 1) / size;
        const uint64_t w = size * count - T;
        if (w < waste) {
            bestSize = size;
            bestCount = count;
            waste = w;
        }
    }
    // The count can only exceed 32 bits for T near 2^37, which a 32-bit total never reaches.
    return {static_cast<uint32_t>(bestSize), static_cast<uint32_t>(bestCount)};
}

std::optional<TPageLayout> ADCPageLayout(uint32_t Total, uint32_t MaxPageSize)
{
    // Rounded in 64 bits: a total near 2^32 must not wrap to a tiny page.
    uint64_t T = (static_cast<uint64_t>(Total) + 31) / 32 * 32;
    // A total of 0 rounds to 0 and is raised to one page of 32.
    if (T < 32) T = 32;
    TPageLayout layout;
    if (T > MaxPageSize)
        layout = FitPages(T, MaxPageSize);
    else
        layout = {static_cast<uint32_t>(T), 1};
    // FitPages may round up past 2^32 − 1, so the product is checked in 64 bits.
    if (static_cast<uint64_t>(layout.PageSize) * layout.PageCount > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return layout;
}

}  // namespace vexa
