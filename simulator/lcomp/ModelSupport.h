// Small pieces every device model needs: descriptor text fields, calibration guards, clock dividers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace lcompsim {

/// Writes text into a fixed descriptor field, zero-filled; a text that fills the field has no terminator.
inline void CopyField(char* dst, size_t width, const std::string& text)
{
    std::memset(dst, 0, width);
    std::memcpy(dst, text.data(), std::min(width, text.size()));
}

/// A calibration scale usable as a divisor: 0 (an unset coefficient) counts as 1.
inline double SafeScale(float s) { return std::fabs(s) < 1e-9f ? 1.0 : static_cast<double>(s); }

/// Rate (kHz) a clock of clockKHz settles to for a requested rate: the clock divided by the
/// whole divider nearest to the request, within minKHz..maxKHz. The request must be positive.
inline double SettleDividedRate(double requestedKHz, double clockKHz, double minKHz, double maxKHz,
                                uint32_t* divider)
{
    const double rate = std::clamp(requestedKHz, minKHz, maxKHz);
    const double minDiv = std::ceil(clockKHz / maxKHz);
    const double maxDiv = std::floor(clockKHz / minKHz);
    const double div = std::clamp(std::round(clockKHz / rate), minDiv, maxDiv);
    if (divider != nullptr) *divider = static_cast<uint32_t>(div);
    return clockKHz / div;
}

}  // namespace lcompsim
