// What a live plot draws: curves that reduce themselves to the plot's pixel columns.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

#include "AxisRange.h"
#include "Decimation.h"

namespace kormak {

/// The curves of a plot as the plot asks for them at a redraw.
class TPlotSource {
public:
    virtual ~TPlotSource() = default;

    virtual size_t Count() const = 0;
    /// Legend text of curve i.
    virtual const QString& Name(size_t i) const = 0;
    /// The x range the curves are drawn over.
    virtual TAxisRange KeyRange() const = 0;
    /// Curve i reduced to at most two points per column (`columns` >= 1), x ascending, keeping
    /// its lowest and its highest value.
    virtual void Points(size_t i, int columns, TCurvePoints& out) = 0;
};

/// One curve given as samples: sample i at x = X0 + i * Dx.
struct TPlotCurve {
    QString Name;
    std::vector<double> Values;
    double X0 = 0.0;
    double Dx = 1.0;
};

/// Curves handed over whole, such as one block or a waveform, drawn from x = 0 to their last
/// sample.
class TSampleCurves : public TPlotSource {
public:
    /// The curves, `count` of them; the caller fills them.
    std::vector<TPlotCurve>& Curves(size_t count);

    size_t Count() const override { return FCurves.size(); }
    const QString& Name(size_t i) const override { return FCurves[i].Name; }
    TAxisRange KeyRange() const override;
    void Points(size_t i, int columns, TCurvePoints& out) override;

private:
    std::vector<TPlotCurve> FCurves;
};

}  // namespace kormak
