/*
 * Keeps whole sample curves from the caller and reduces each one to the plot's pixel columns when
 * asked.
 */
#include "PlotSource.h"

#include <algorithm>

namespace kormak {

std::vector<TPlotCurve>& TSampleCurves::Curves(size_t count)
{
    FCurves.resize(count);
    return FCurves;
}

TAxisRange TSampleCurves::KeyRange() const
{
    double last = 0.0;
    for (const TPlotCurve& curve : FCurves)
        if (!curve.Values.empty())
            last = std::max(last, curve.X0 + curve.Dx * static_cast<double>(curve.Values.size() - 1));
    // Empty curves, or curves that all end at or before zero, give a range of 0..1, so the axis
    // always has width.
    return {0.0, last > 0.0 ? last : 1.0};
}

void TSampleCurves::Points(size_t i, int columns, TCurvePoints& out)
{
    const TPlotCurve& curve = FCurves[i];
    MinMaxDecimate(curve.Values, curve.X0, curve.Dx, columns, out);
}

}  // namespace kormak
