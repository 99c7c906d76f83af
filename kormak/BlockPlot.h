// A live plot of several curves on a QCustomPlot of the form: the last block, a waveform, or a
// window of the recent past, each reduced to what the plot's pixel columns can show.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <qcustomplot.h>

#include <cstdint>
#include <vector>

#include "AxisRange.h"
#include "Decimation.h"
#include "PlotSource.h"


namespace kormak {

/// Where the legend goes: never over the curves.
enum class TLegendPlace {
    Below,  ///< a row under the axes, filled row by row
    Right,  ///< a column right of the axes, at the top
};

/// Draws the curves of a source on a plot it does not own. Before drawing, every curve is reduced
/// to a lowest/highest pair per pixel column of the plot, so a long curve costs the plot no more
/// than a short one. It is redrawn at most MaxRedrawsPerSecond times a second, which a live view
/// does not need to exceed: every redraw costs the main thread.
class TBlockPlot : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxRedrawsPerSecond = 20;

    /// Sets up axes and legend of `plot`, the legend in `legendColumns` columns.
    TBlockPlot(QCustomPlot* plot, TLegendPlace legend, int legendColumns, QObject* parent = nullptr);

    void SetAxisLabels(const QString& x, const QString& y);
    /// The plot's own curves, `count` of them; the caller fills them, then calls Changed. They
    /// are drawn while no other source is set.
    std::vector<TPlotCurve>& Curves(size_t count);
    /// Draws `source` (not owned; it must outlive the plot or be replaced first) instead of the
    /// plot's own curves; null goes back to them.
    void SetSource(TPlotSource* source);
    /// Asks for a redraw: as soon as the event loop runs, but not sooner than 1/20 s after the
    /// last one.
    void Changed();
    /// Draws the curves now.
    void Redraw();
    /// True when some of the plot can be seen: shown and not collapsed away. A hidden plot needs
    /// no data. Worked out at most once per redraw interval.
    bool Showing() const;
    /// Pixel columns the curves are reduced to: the width of the plot's axes.
    int Columns() const;
    /// Colour of curve i.
    static QColor CurveColor(size_t i);
    QCustomPlot* Plot() const { return FPlot; }
    /// Redraws so far, and those of them that drew axes and legend anew.
    uint64_t RedrawCount() const { return FRedrawCount; }
    uint64_t LayoutRedrawCount() const { return FLayoutRedrawCount; }

private:
    QCustomPlot* FPlot;
    QTimer FRedrawTimer;
    QElapsedTimer FSinceRedraw;
    mutable QElapsedTimer FSinceShowing;
    mutable bool FShowing = false;
    TSampleCurves FCurves;
    TPlotSource* FSource = nullptr;
    /// The reduced curves of the last redraw, kept for their capacity.
    std::vector<TCurvePoints> FPoints;
    QVector<QCPGraphData> FData;
    QCPLayer* FCurveLayer = nullptr;
    TStickyAxis FValueAxis;
    /// Axis texts changed since the last redraw.
    bool FLayoutChanged = true;
    uint64_t FRedrawCount = 0;
    uint64_t FLayoutRedrawCount = 0;
};

}  // namespace kormak
