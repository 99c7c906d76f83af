#include "BlockPlot.h"

#include <qcustomplot.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace kormak {

namespace {

constexpr int MinRedrawIntervalMs = (1000 + TBlockPlot::MaxRedrawsPerSecond - 1) / TBlockPlot::MaxRedrawsPerSecond;

}  // namespace

TBlockPlot::TBlockPlot(QCustomPlot* plot, TLegendPlace legend, int legendColumns, QObject* parent)
    : QObject(parent), FPlot(plot)
{
    FRedrawTimer.setSingleShot(true);
    connect(&FRedrawTimer, &QTimer::timeout, this, &TBlockPlot::Redraw);

    // The curves have a buffer of their own: while axes and legend stay as they are, a new block
    // redraws only the curves. Thin lines without antialiasing keep that cheap. Every buffer is
    // blended onto the widget at each redraw, which costs more than the curves themselves, so
    // there are just two: the curves on top, everything else (the empty overlay too) below.
    FPlot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    FPlot->addLayer(QStringLiteral("curves"), FPlot->layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    FCurveLayer = FPlot->layer(QStringLiteral("curves"));
    FCurveLayer->setMode(QCPLayer::lmBuffered);
    // The plot fills all of itself with its background: its parents need not paint beneath it.
    FPlot->setAttribute(Qt::WA_OpaquePaintEvent);
    FPlot->setCurrentLayer(FCurveLayer);
    FPlot->setNotAntialiasedElements(QCP::aePlottables);

    QFont small = FPlot->font();
    small.setPixelSize(11);
    for (QCPAxis* axis : {FPlot->xAxis, FPlot->yAxis}) {
        axis->setTickLabelFont(small);
        axis->setLabelFont(small);
    }
    FPlot->legend->setVisible(false);
    FPlot->legend->setFont(small);
    FPlot->legend->setRowSpacing(-2);
    // The legend leaves the axes for a cell of its own beside an empty element. A legend without
    // entries allows itself no more than its margins, and a grid cell no more than the least its
    // elements allow: alone, an empty legend would squeeze the axes of an empty plot too. The
    // empty element takes whatever the legend leaves.
    FPlot->axisRect()->insetLayout()->take(FPlot->legend);
    auto* cell = new QCPLayoutGrid;
    auto* filler = new QCPLayoutElement(FPlot);
    if (legend == TLegendPlace::Below) {
        FPlot->plotLayout()->addElement(1, 0, cell);
        cell->setMargins(QMargins(4, 0, 4, 4));
        cell->addElement(0, 0, FPlot->legend);
        cell->addElement(0, 1, filler);
        cell->setColumnStretchFactor(1, 0.001);
        FPlot->plotLayout()->setRowStretchFactor(1, 0.001);
        FPlot->plotLayout()->setRowSpacing(0);
    } else {
        FPlot->plotLayout()->addElement(0, 1, cell);
        cell->setMargins(QMargins(0, 4, 4, 0));
        cell->addElement(0, 0, FPlot->legend);
        cell->addElement(1, 0, filler);
        cell->setRowStretchFactor(0, 0.001);
        FPlot->plotLayout()->setColumnStretchFactor(1, 0.001);
        FPlot->plotLayout()->setColumnSpacing(0);
    }
    // Filled row by row, `legendColumns` entries to a row.
    FPlot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    FPlot->legend->setWrap(std::max(1, legendColumns));
}

void TBlockPlot::SetAxisLabels(const QString& x, const QString& y)
{
    if (FPlot->xAxis->label() == x && FPlot->yAxis->label() == y) return;
    FPlot->xAxis->setLabel(x);
    FPlot->yAxis->setLabel(y);
    FLayoutChanged = true;
}

std::vector<TPlotCurve>& TBlockPlot::Curves(size_t count) { return FCurves.Curves(count); }

void TBlockPlot::SetSource(TPlotSource* source)
{
    FSource = source;
}

void TBlockPlot::Changed()
{
    if (FRedrawTimer.isActive()) return;
    const qint64 since = FSinceRedraw.isValid() ? FSinceRedraw.elapsed() : MinRedrawIntervalMs;
    FRedrawTimer.start(static_cast<int>(std::max<qint64>(0, MinRedrawIntervalMs - since)));
}

bool TBlockPlot::Showing() const
{
    // Asked for every block, up to thousands a second, while the region in view costs a walk
    // over the widget's parents and their children.
    if (FSinceShowing.isValid() && FSinceShowing.elapsed() < MinRedrawIntervalMs) return FShowing;
    FSinceShowing.start();
    // A splitter that collapses the plot's panel leaves the plot its size, but nothing of it in view.
    FShowing = FPlot->isVisible() && !FPlot->visibleRegion().isEmpty();
    return FShowing;
}

int TBlockPlot::Columns() const { return std::max(1, FPlot->axisRect()->width()); }

QColor TBlockPlot::CurveColor(size_t i)
{
    static const std::array<QColor, 16> colors{
        QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),   QColor(255, 127, 14),
        QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
        QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128),     QColor(128, 0, 0),
        QColor(0, 100, 0),    QColor(184, 134, 11), QColor(75, 0, 130),    QColor(0, 0, 0)};
    return colors[i % colors.size()];
}

void TBlockPlot::Redraw()
{
    FRedrawTimer.stop();
    FSinceRedraw.start();
    ++FRedrawCount;
    TPlotSource& source = FSource != nullptr ? *FSource : FCurves;
    const size_t count = source.Count();
    bool layoutChanged = std::exchange(FLayoutChanged, false);
    while (FPlot->graphCount() > static_cast<int>(count)) {
        FPlot->removeGraph(FPlot->graphCount() - 1);
        layoutChanged = true;
    }
    while (FPlot->graphCount() < static_cast<int>(count)) {
        QCPGraph* graph = FPlot->addGraph();
        graph->setPen(QPen(CurveColor(static_cast<size_t>(FPlot->graphCount() - 1)), 1));
        // The curves arrive reduced already.
        graph->setAdaptiveSampling(false);
        layoutChanged = true;
    }
    for (size_t i = 0; i < count; ++i) {
        QCPGraph* graph = FPlot->graph(static_cast<int>(i));
        if (graph->name() == source.Name(i)) continue;
        graph->setName(source.Name(i));
        layoutChanged = true;
    }
    if (FPlot->legend->visible() != (count > 0)) {
        FPlot->legend->setVisible(count > 0);
        layoutChanged = true;
    }

    // The curves are reduced for the width the axes have now; the reduction keeps every extreme,
    // so the value range comes from the reduced curves. A steady signal keeps steady axes, so
    // that only its curves are redrawn.
    int columns = Columns();
    FPoints.resize(count);
    for (size_t i = 0; i < count; ++i) source.Points(i, columns, FPoints[i]);
    double yLow = std::numeric_limits<double>::infinity();
    double yHigh = -std::numeric_limits<double>::infinity();
    for (const TCurvePoints& points : FPoints)
        for (const double v : points.Y) {
            // Values that are not finite (a coefficient set so by hand) cannot be placed on an axis.
            if (!std::isfinite(v)) continue;
            yLow = std::min(yLow, v);
            yHigh = std::max(yHigh, v);
        }
    if (yLow > yHigh) {
        yLow = -1.0;
        yHigh = 1.0;
    }
    const TAxisRange shown{FPlot->yAxis->range().lower, FPlot->yAxis->range().upper};
    const TAxisRange value = FValueAxis.Follow(shown, yLow, yHigh);
    if (value != shown) {
        FPlot->yAxis->setRange(value.Lower, value.Upper);
        layoutChanged = true;
    }
    const TAxisRange key = source.KeyRange();
    if (FPlot->xAxis->range().lower != key.Lower || FPlot->xAxis->range().upper != key.Upper) {
        FPlot->xAxis->setRange(key.Lower, key.Upper);
        layoutChanged = true;
    }
    // New ranges or texts can move the axes: the layout is brought up to date, and curves reduced
    // for another width are reduced again.
    if (layoutChanged) {
        for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
            FPlot->plotLayout()->update(phase);
        if (Columns() != columns) {
            columns = Columns();
            for (size_t i = 0; i < count; ++i) source.Points(i, columns, FPoints[i]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const TCurvePoints& points = FPoints[i];
        FData.resize(static_cast<qsizetype>(points.X.size()));
        for (size_t k = 0; k < points.X.size(); ++k)
            FData[static_cast<qsizetype>(k)] = QCPGraphData(points.X[k], points.Y[k]);
        FPlot->graph(static_cast<int>(i))->data()->set(FData, true);
    }
    if (layoutChanged) {
        ++FLayoutRedrawCount;
        FPlot->replot(QCustomPlot::rpQueuedRefresh);
    } else {
        FCurveLayer->replot();
    }
}

}  // namespace kormak
