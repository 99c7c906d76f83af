// The test window's plot of the ADC's blocks: a window of the recent past that scrolls as blocks
// arrive, filled from consecutive blocks whatever their length, or the last block alone.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockPlot.h"
#include "PlotHistory.h"
#include "VexaTypes.h"

class QCustomPlot;

namespace vexa {
class TE140ADCProperty;
}

namespace kormak {

/// A span the plot can show, as the user picks it.
struct TPlotWindow {
    const char* Text;  ///< UTF-8
    double Seconds;    ///< 0: the last block alone
};

inline constexpr std::array<TPlotWindow, 5> PlotWindows{{
    {"10 мс", 0.01},
    {"100 мс", 0.1},
    {"1 с", 1.0},
    {"10 с", 10.0},
    {"Последний блок", 0.0},
}};
inline constexpr int DefaultPlotWindow = 1;

/// Feeds the blocks of an ADC to a plot, one curve per logical channel. In a time window the
/// newest frame ends at 0 and the window reaches back from it; frames the module lost, and the
/// frames of blocks that arrive while the plot is hidden, leave a gap of their true length. The
/// last-block view draws the block from its first frame on. Without a sample period (nothing set
/// up yet) the time is unknown: the plot shows the last block over sample numbers.
class TAdcPlotFeed : public QObject {
public:
    TAdcPlotFeed(QCustomPlot* plot, const vexa::TE140ADCProperty& adc, QObject* parent = nullptr);

    TBlockPlot& Plot() const { return *FPlot; }
    const TPlotHistory& History() const { return FHistory; }
    /// Shows PlotWindows[choice] (an index outside is ignored), empty until the next block.
    void SetWindow(int choice);
    /// A new measurement begins: a time window drops what it shows.
    void Restart();
    /// Takes the block the ADC has just delivered (in OnReadData, before its lists are emptied).
    void Block();

private:
    /// Where logical channel i of the table takes its values from, and its legend text: worked
    /// out when the table changes, not for every block.
    struct TSource {
        uint32_t Word = 0;
        size_t Rank = 0;     ///< among the positions sharing its list, in table order
        size_t Sharers = 1;  ///< positions sharing its list
        QString Name;
    };
    /// True when the table's first `count` entries changed since the last call.
    bool UpdateSources(size_t count);
    /// The list logical channel i takes its values from, or null.
    const std::vector<double>* List(size_t i) const;
    /// A time window is chosen and the time of the samples known (or no table yet: the empty
    /// window shows its axes).
    bool Windowed() const
    {
        return PlotWindows[static_cast<size_t>(FWindow)].Seconds > 0.0 && (FPeriod > 0.0 || FSources.empty());
    }
    /// Sets the history and the axis texts up for the window, table, period and unit.
    void Prepare();
    void PushBlock(size_t count);
    void CopyLastBlock(size_t count);

    const vexa::TE140ADCProperty& FAdc;
    TBlockPlot* FPlot;
    TPlotHistory FHistory;
    std::vector<TSource> FSources;
    int FWindow = DefaultPlotWindow;  ///< index into PlotWindows
    double FPeriod = 0.0;
    vexa::TFormatData FFormat = vexa::TFormatData::V;
    /// The next block begins a measurement.
    bool FRestart = true;
    /// Lost samples already accounted for.
    uint64_t FLostSeen = 0;
    /// Frames the history has not seen since its newest one.
    uint64_t FMissedFrames = 0;
};

}  // namespace kormak
