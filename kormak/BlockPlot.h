// A live plot of the last block of samples of several curves, on a QCustomPlot of the form.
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


namespace kormak {

/// One curve: its legend text and its samples, sample i at x = X0 + i * Dx.
struct TPlotCurve {
    QString Name;
    std::vector<double> Values;
    double X0 = 0.0;
    double Dx = 1.0;
};

/// Draws the curves it is handed on a plot it does not own. Before drawing, every curve is
/// reduced to a lowest/highest pair per pixel column of the plot, so a long block costs the plot
/// no more than a short one. It is redrawn at most MaxRedrawsPerSecond times a second, which a
/// live view does not need to exceed: every redraw costs the main thread.
class TBlockPlot : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxRedrawsPerSecond = 20;

    /// Sets up axes and legend of `plot` (legend in `legendColumns` columns below the axes when
    /// `legendBelow`, otherwise inside at the top right).
    TBlockPlot(QCustomPlot* plot, bool legendBelow, int legendColumns, QObject* parent = nullptr);

    void SetAxisLabels(const QString& x, const QString& y);
    /// The curves of the next redraw, `count` of them; the caller fills them, then calls Changed.
    std::vector<TPlotCurve>& Curves(size_t count);
    /// Asks for a redraw: as soon as the event loop runs, but not sooner than 1/20 s after the
    /// last one.
    void Changed();
    /// Draws the curves now.
    void Redraw();
    /// True when some of the plot can be seen: shown and not collapsed away. A hidden plot needs
    /// no data.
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
    std::vector<TPlotCurve> FCurves;
    TCurvePoints FPoints;
    QVector<QCPGraphData> FData;
    QCPLayer* FCurveLayer = nullptr;
    TStickyAxis FValueAxis;
    /// Axis texts changed since the last redraw.
    bool FLayoutChanged = true;
    uint64_t FRedrawCount = 0;
    uint64_t FLayoutRedrawCount = 0;
};

}  // namespace kormak
