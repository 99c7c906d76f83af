/*
 * Feeds an E14-140 ADC's sample lists to a block plot, either as a time window kept in FHistory or
 * as the last block drawn as curves. Block is the per-block entry: it rebuilds the per-position
 * sources when the control table changes and calls Prepare again on a change of period, format,
 * restart or lost-sample counter. It then turns lost samples into whole-frame gaps and pushes or
 * copies the data. Positions on the same physical input share one list and take its samples in
 * turn, by Rank and Sharers.
 */
#include "AdcPlotFeed.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "ADCModel.h"
#include "ControlTable.h"
#include "E140ADCProperty.h"
#include "SysUtils.h"

namespace kormak {

// FSources starts empty, so Prepare sets up no curves until the first Block with the plot showing
// reads the table.
TAdcPlotFeed::TAdcPlotFeed(QCustomPlot* plot, const vexa::TE140ADCProperty& adc, QObject* parent)
    : QObject(parent), FAdc(adc), FPlot(new TBlockPlot(plot, TLegendPlace::Below, 3, this))
{
    FFormat = FAdc.FormatData();
    Prepare();
}

void TAdcPlotFeed::SetWindow(int choice)
{
    // A choice outside PlotWindows is ignored; otherwise Curves(0) drops the last-block curves
    // before Prepare picks the mode.
    if (choice < 0 || choice >= static_cast<int>(PlotWindows.size())) return;
    FWindow = choice;
    FPlot->Curves(0);
    Prepare();
}

void TAdcPlotFeed::Restart()
{
    // FRestart makes the next Block with the plot showing call Prepare and take the current lost
    // count as its base; a window is also cleared now.
    FRestart = true;
    if (!Windowed()) return;
    // What is shown belongs to the measurement before.
    FHistory.Clear();
    FPlot->Changed();
}

// Returns false, keeping Rank and Sharers, when the count and every word match. Example: words A
// (input 3), B (input 5), C (input 3, same kind) give A rank 0 of 2 sharers, C rank 1 of 2, B rank
// 0 of 1.
bool TAdcPlotFeed::UpdateSources(size_t count)
{
    bool same = FSources.size() == count;
    for (size_t i = 0; same && i < count; ++i) same = FSources[i].Word == FAdc.ControlTableArray(static_cast<int>(i));
    if (same) return false;
    const auto listKey = [](uint32_t word) {
        return std::pair(vexa::ControlWordDifferential(word), vexa::ControlWordPhysical(word));
    };
    FSources.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
        TSource& source = FSources[i];
        source.Word = FAdc.ControlTableArray(static_cast<int>(i));
        // Logical channels on the same input share its list, taking turns in table order.
        source.Sharers = 0;
        for (size_t j = 0; j < count; ++j) {
            if (listKey(FAdc.ControlTableArray(static_cast<int>(j))) != listKey(source.Word)) continue;
            if (j < i) ++source.Rank;
            ++source.Sharers;
        }
        const uint16_t range = vexa::ControlWordRange(source.Word);
        const QString rangeText =
            range < vexa::E140VoltageList.size()
                ? QStringLiteral(", ±%1 В").arg(QString::fromStdString(vexa::FloatToStr(vexa::E140VoltageList[range])))
                : QString();
        source.Name = QStringLiteral("%1: %2 %3%4")
                          .arg(i)
                          .arg(vexa::ControlWordDifferential(source.Word) ? QStringLiteral("диф.")
                                                                           : QStringLiteral("вход"))
                          .arg(vexa::ControlWordPhysical(source.Word))
                          .arg(rangeText);
    }
    return true;
}

const std::vector<double>* TAdcPlotFeed::List(size_t i) const
{
    const uint32_t word = FSources[i].Word;
    const auto& lists = vexa::ControlWordDifferential(word) ? FAdc.ADCDiffSensors : FAdc.ADCSensors;
    const size_t channel = vexa::ControlWordPhysical(word);
    // Null for a physical channel beyond the lists of its kind.
    return channel < lists.size() ? &lists[channel] : nullptr;
}

void TAdcPlotFeed::Prepare()
{
    static const QString units[] = {QStringLiteral("В"), QStringLiteral("мВ"), QStringLiteral("Код АЦП")};
    const auto format = static_cast<size_t>(FFormat);
    // A format outside the three units leaves the value axis unlabelled.
    const QString valueLabel = format < std::size(units) ? units[format] : QString();
    std::vector<QString> names;
    for (const TSource& source : FSources) names.push_back(source.Name);
    if (Windowed()) {
        // Windows under a second in milliseconds, longer ones in seconds; the period is in ms.
        const double seconds = PlotWindows[static_cast<size_t>(FWindow)].Seconds;
        const bool inMs = seconds < 1.0;
        // A 0.5 s window gives a 500 ms span with the period kept in ms; a 10 s window gives 10 s
        // with the period divided by 1000.
        FHistory.Reset(std::move(names), inMs ? seconds * 1000.0 : seconds, inMs ? FPeriod : FPeriod / 1000.0);
        FPlot->SetAxisLabels(inMs ? QStringLiteral("Время, мс") : QStringLiteral("Время, с"), valueLabel);
        FPlot->SetSource(&FHistory);
    } else {
        // Nothing kept for a window not shown.
        FHistory.Reset({}, 0.0, 0.0);
        FPlot->SetAxisLabels(FPeriod > 0.0 ? QStringLiteral("Время, мс") : QStringLiteral("Номер отсчёта"), valueLabel);
        FPlot->SetSource(nullptr);
    }
    FMissedFrames = 0;
    FPlot->Changed();
}

void TAdcPlotFeed::Block()
{
    // Positions beyond the table length are never read.
    const size_t count = std::min<size_t>(FAdc.ADCControlCount(), static_cast<size_t>(FAdc.ControlTableLength()));
    const uint64_t lost = FAdc.LostSampleCount();
    if (!FPlot->Showing()) {
        // A hidden plot takes no data, but a window keeps the time: what it missed is a gap.
        // (A table changed meanwhile starts the window anew anyway.)
        if (Windowed() && !FRestart && count != 0 && count == FSources.size() && lost >= FLostSeen) {
            // Missed frames are the whole lost frames plus those channel 0 got in this block.
            // Example: 10 samples, Rank 1, Sharers 2 gives (10-1+2-1)/2 = 5.
            const uint64_t lostFrames = (lost - FLostSeen) / count;
            FLostSeen += lostFrames * count;
            const std::vector<double>* list = List(0);
            const size_t size = list != nullptr ? list->size() : 0;
            const TSource& first = FSources[0];
            FMissedFrames += lostFrames + (size > first.Rank ? (size - first.Rank + first.Sharers - 1) / first.Sharers : 0);
        }
        return;
    }
    const bool tableChanged = UpdateSources(count);
    const double period = FAdc.MeasurementPeriod();
    const vexa::TFormatData format = FAdc.FormatData();
    // A lost count below the last one seen means the counter restarted, so this is taken as a new
    // measurement.
    if (tableChanged || period != FPeriod || format != FFormat || FRestart || lost < FLostSeen) {
        FPeriod = period;
        FFormat = format;
        // Samples lost before the first block are no gap in what is shown.
        FLostSeen = lost;
        FRestart = false;
        Prepare();
    }
    if (count == 0) return;
    // Only whole frames count; the rest stays in the difference. Example: 7 more lost with count 3
    // gives 2 frames, and FLostSeen grows by 6.
    const uint64_t lostFrames = (lost - FLostSeen) / count;
    FLostSeen += lostFrames * count;
    if (Windowed()) {
        // The gap goes in before this block's samples.
        FHistory.Skip(FMissedFrames + lostFrames);
        FMissedFrames = 0;
        PushBlock(count);
    } else {
        CopyLastBlock(count);
    }
    FPlot->Changed();
}

void TAdcPlotFeed::PushBlock(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const TSource& source = FSources[i];
        const std::vector<double>* list = List(i);
        if (list == nullptr) continue;
        for (size_t k = source.Rank; k < list->size(); k += source.Sharers) FHistory.Push(i, (*list)[k]);
    }
}

void TAdcPlotFeed::CopyLastBlock(size_t count)
{
    // With no period, x is the sample number.
    const double dt = FPeriod > 0.0 ? FPeriod : 1.0;
    std::vector<TPlotCurve>& curves = FPlot->Curves(count);
    for (size_t i = 0; i < count; ++i) {
        const TSource& source = FSources[i];
        TPlotCurve& curve = curves[i];
        curve.Values.clear();
        if (const std::vector<double>* list = List(i))
            for (size_t k = source.Rank; k < list->size(); k += source.Sharers) curve.Values.push_back((*list)[k]);
        // Sample f of logical channel i was taken at (f * count + i) sample periods.
        curve.X0 = dt * static_cast<double>(i);
        curve.Dx = dt * static_cast<double>(count);
        curve.Name = source.Name;
    }
}

}  // namespace kormak
