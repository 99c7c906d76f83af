#include "AxisRange.h"

#include <algorithm>
#include <cmath>

namespace kormak {

namespace {

// The smallest of 1, 2, 2.5, 5 x 10^k that is at least x (x > 0).
double NiceStepAtLeast(double x)
{
    const double decade = std::pow(10.0, std::floor(std::log10(x)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * decade >= x * (1.0 - 1e-12)) return m * decade;
    return 10.0 * decade;
}

}  // namespace

TAxisRange TStickyAxis::Around(double low, double high)
{
    const double span = high - low;
    const double margin = span > 0.0 ? span * 0.05 : std::max(1.0, std::abs(high) * 0.1);
    const double lower = low - margin;
    const double upper = high + margin;
    // About ten steps over the range: once moved, an end stays until the data pass it.
    const double step = NiceStepAtLeast((upper - lower) / 10.0);
    return {std::floor(lower / step) * step, std::ceil(upper / step) * step};
}

TAxisRange TStickyAxis::Follow(TAxisRange shown, double low, double high)
{
    if (low < shown.Lower || high > shown.Upper) {
        FSmallFor = 0;
        // Widening keeps what was shown, so that a signal swinging back needs no second change,
        // unless the data would then fill too little of the axis.
        const TAxisRange around = Around(low, high);
        const TAxisRange both{std::min(shown.Lower, around.Lower), std::max(shown.Upper, around.Upper)};
        return (high - low) * 3.0 >= both.Upper - both.Lower ? both : around;
    }
    if ((high - low) * 3.0 >= shown.Upper - shown.Lower) {
        FSmallFor = 0;
        return shown;
    }
    if (++FSmallFor < NarrowAfter) return shown;
    FSmallFor = 0;
    return Around(low, high);
}

}  // namespace kormak
