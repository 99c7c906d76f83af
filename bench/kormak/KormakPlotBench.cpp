// What the live plot costs the test window: the window, offscreen, on the simulated E14-140 in
// real time, runs a Cycle measurement (16 channels, 200 kHz, 10 ms blocks and the window's
// stored plot span by default) and the main thread's CPU time is measured in turns with the plot
// shown and with the plot collapsed by the splitter, as a user would hide it. Prints both as a
// percentage of one core, the difference of the medians (the machine's other load moves single
// turns a lot), and blocks, redraws and lost samples per turn.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AdcPlotFeed.h"
#include "BlockPlot.h"
#include "E140ADCProperty.h"
#include "KormakUnit.h"
#include "QtSynchronize.h"
#include "ThreadCpu.h"
#include "VexaE140.h"

using vexabench::ThreadCpuSeconds;

namespace {

// Command-line settings. The defaults are the ones the usage text lists. Window holds an index
// into kormak::PlotWindows, not milliseconds.
struct TOptions {
    double TurnS = 3.0;
    int Turns = 6;
    int Channels = 16;
    double BlockMs = 10.0;
    int BlockFrames = 0;  ///< instead of BlockMs when > 0
    int Window = kormak::DefaultPlotWindow;
};

// The plot span of `ms` milliseconds (0: the last block), or -1.
int WindowOf(double ms)
{
    // Spans are compared exactly, so a value that is not one of the listed spans returns -1, and
    // Parse rejects it.
    for (size_t k = 0; k < kormak::PlotWindows.size(); ++k)
        if (kormak::PlotWindows[k].Seconds * 1000.0 == ms) return static_cast<int>(k);
    return -1;
}

// Runs the event loop as the program does, blocking while nothing is due.
void Pump(double seconds)
{
    // A nested event loop that a single-shot timer quits. The main thread sleeps in it between
    // events, so its CPU time counts only the work those events cause. The duration is truncated
    // to whole milliseconds.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

struct TTurn {
    double CpuPercent = 0.0;
    double BlocksPerS = 0.0;
    double RedrawsPerS = 0.0;
    double AxisRedrawsPerS = 0.0;
    uint64_t Lost = 0;
};

TTurn Measure(kormak::TFormKormak& form, double seconds)
{
    // Every counter is read before the turn and again after it. Rates are the differences divided
    // by the turn's wall time.
    const uint64_t blocks0 = form.BlockCount();
    const uint64_t redraws0 = form.AdcPlot().RedrawCount();
    const uint64_t axisRedraws0 = form.AdcPlot().LayoutRedrawCount();
    const uint64_t lost0 = form.VexaE1401->ADC()->LostSampleCount();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = ThreadCpuSeconds();
    Pump(seconds);
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    // CPU is given as a share of one core: 0.15 s of thread CPU over 3.0 s of wall time gives 5.0.
    // Lost is a count over the turn, not a rate.
    return {100.0 * cpu / elapsed, static_cast<double>(form.BlockCount() - blocks0) / elapsed,
            static_cast<double>(form.AdcPlot().RedrawCount() - redraws0) / elapsed,
            static_cast<double>(form.AdcPlot().LayoutRedrawCount() - axisRedraws0) / elapsed,
            form.VexaE1401->ADC()->LostSampleCount() - lost0};
}

// Works on its own copy. An empty list gives 0. For an even count it takes the mean of the two
// middle values, so {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives 2.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

bool Parse(int argc, char** argv, TOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a flag given last with no value fails the parse. The
        // index then steps past the value.
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--turn") o.TurnS = std::atof(v);
        else if (a == "--turns") o.Turns = std::atoi(v);
        else if (a == "--channels") o.Channels = std::atoi(v);
        else if (a == "--block-ms") o.BlockMs = std::atof(v);
        else if (a == "--block-frames") o.BlockFrames = std::atoi(v);
        else if (a == "--window") o.Window = WindowOf(std::atof(v));
        else return false;
    }
    // BlockFrames of 0 means the block length comes from BlockMs. The -1 that WindowOf returns for
    // an unknown span fails the last test.
    return o.TurnS > 0 && o.Turns > 0 && o.Channels >= 1 && o.Channels <= 32 && o.BlockMs > 0 && o.BlockFrames >= 0 &&
           o.Window >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TOptions o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: kormak_plot_bench [--turn S] [--turns N] [--channels N] [--block-ms MS]\n"
                     "                         [--block-frames N] [--window MS]\n"
                     "  --turn S          seconds per turn with and without the plot (3)\n"
                     "  --turns N         turns of each (6), alternating\n"
                     "  --channels N      logical channels, single-ended inputs 0..N-1 (16)\n"
                     "  --block-ms MS     length of one block at 200 kHz (10)\n"
                     "  --block-frames N  length of one block in frames instead (1: one frame a block)\n"
                     "  --window MS       span of the plot: 10, 100, 1000 or 10000, 0 for the last block (100)\n");
        // Exit code 2 means bad arguments, and 1 means no module.
        return 2;
    }
    // Offscreen is used only when the caller has not chosen a Qt platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    vexa::InstallQtSynchronize(&app);

    kormak::TFormKormak form;
    form.show();
    // Selects slot 0 and presses its button before Connect, the same steps a user takes.
    form.SpinEditNumSlot->setValue(0);
    form.ButtonSlot0->click();
    if (!form.VexaE1401->Connect()) {
        std::fprintf(stderr, "kormak_plot_bench: no module at slot 0\n");
        return 1;
    }
    vexa::TE140ADCProperty& adc = *form.VexaE1401->ADC();
    std::string table;
    // Builds the control table "0;1;...;N-1;", one single-ended input per logical channel.
    for (int i = 0; i < o.Channels; ++i) table += std::to_string(i) + ";";
    adc.SetADCControlCount(static_cast<uint32_t>(o.Channels));
    adc.SetControlTable(table);
    form.ComboBoxPlotWindow->setCurrentIndex(o.Window);
    // 200 kHz is the total rate over all channels. At 10 ms and 16 channels: 200 x 10 / 16 = 125
    // frames, with +0.5 to round. The printed length is then 125 x 16 / 200 = 10.000 ms. The
    // result is never below 1.
    const auto frames = std::max(1, o.BlockFrames > 0 ? o.BlockFrames : static_cast<int>(200.0 * o.BlockMs / o.Channels + 0.5));
    form.SpinEditMeasuringCount->setValue(frames);
    form.CheckBoxCycle->setChecked(true);
    form.ButtonMeasure->click();
    // Lets the stream and the first redraws start before any turn is measured.
    Pump(1.0);

    // The width and the shown sizes are taken once. Every turn restores exactly this layout after
    // collapsing the plot pane.
    const int total = form.Splitter1->width();
    const QList<int> shown = form.Splitter1->sizes();
    std::printf("kormak_plot_bench: %d channels, 200 kHz, %d frames per block (%.3f ms), plot span %s, %.1f s turns\n",
                o.Channels, frames, frames * o.Channels / 200.0,
                form.ComboBoxPlotWindow->currentText().toUtf8().constData(), o.TurnS);
    std::vector<double> with;
    std::vector<double> without;
    for (int turn = 0; turn < o.Turns; ++turn) {
        // Gives the whole width to the first pane, which collapses the plot as a user would.
        form.Splitter1->setSizes({total, 0});
        // The short pause keeps the relayout caused by the splitter change out of the measured
        // turn.
        Pump(0.2);
        // Within each turn the turn without the plot runs first, so the two cases alternate across
        // the run.
        const TTurn off = Measure(form, o.TurnS);
        form.Splitter1->setSizes(shown);
        Pump(0.2);
        const TTurn on = Measure(form, o.TurnS);
        std::printf("  turn %d: without plot %5.2f %% of a core (%.0f blocks/s, %.1f redraws/s, %llu lost); with plot %5.2f %% "
                    "(%.0f blocks/s, %.1f redraws/s, %.1f of them with axes, %llu lost)\n",
                    turn + 1, off.CpuPercent, off.BlocksPerS, off.RedrawsPerS, static_cast<unsigned long long>(off.Lost),
                    on.CpuPercent, on.BlocksPerS, on.RedrawsPerS, on.AxisRedrawsPerS, static_cast<unsigned long long>(on.Lost));
        with.push_back(on.CpuPercent);
        without.push_back(off.CpuPercent);
    }
    // Medians are used because the machine's other load moves single turns a lot.
    const double withMedian = Median(with);
    const double withoutMedian = Median(without);
    std::printf("main thread, medians: without plot %.2f %%, with plot %.2f %% of a core; the plot adds %.2f %%\n",
                withoutMedian, withMedian, withMedian - withoutMedian);

    // This total covers the whole run, including the settling time and the pauses between turns.
    std::printf("lost samples: %llu\n", static_cast<unsigned long long>(adc.LostSampleCount()));
    return 0;
}
