#include "AcquireCommand.h"

#include <algorithm>
#include <cmath>

#include "ADCModel.h"
#include "ArgList.h"
#include "DateTime.h"
#include "FrameWriter.h"
#include "Measurement.h"
#include "ProgressBar.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string AcquireHelp()
{
    return "usage: vexa-measure acquire --table TABLE (--frames N | --time MS) [options]\n"
           "\n"
           "Runs one ADC measurement on an E14-140 and writes the values as CSV and/or the raw\n"
           "measurement file as they arrive, in constant memory whatever the length; prints count,\n"
           "mean, min, max and RMS of every logical channel and the number of samples lost.\n"
           "Ctrl-C stops the measurement and writes what was measured.\n"
           "\n"
           "  --table TABLE   logical channels: the text form of the control table (\"32;1;\") or\n"
           "                  INPUT[:RANGE] entries separated by ',' (\"X1-Y1:10,X2:2.5\"); inputs\n"
           "                  X1..X16, Y1..Y16, X1-Y1..X16-Y16; ranges 10, 2.5, 0.625, 0.15625 V\n"
           "                  (10 when left out)\n"
           "  --frames N      N frames (one sample of every logical channel each) per block, any number\n"
           "  --time MS       measure for at least MS milliseconds per block (whole 32-frame blocks)\n"
           "  --rate KHZ      sample rate in kHz, above 0 up to 200 (default 200); the module\n"
           "                  settles it to what its clock can divide down to\n"
           "  --cycle K       K blocks back to back (default 1)\n"
           "  --sync MODE     none (default); start when the synchronisation channel is at or above\n"
           "                  the threshold (analog-above, also `analog`), at or below it\n"
           "                  (analog-below), crosses it rising (analog-rise) or falling\n"
           "                  (analog-fall); ttl (start on a TTL pulse), ttl-frame (one frame per\n"
           "                  TTL pulse). The tool says while it waits for the trigger.\n"
           "  --threshold MV  analog synchronisation threshold in millivolts (default 0)\n"
           "  --sync-channel C  channel watched by analog synchronisation, INPUT[:RANGE] or a control\n"
           "                  word (default: the first logical channel)\n"
           "  --unit U        V (default), mV or code (raw converter codes, no calibration)\n"
           "  --csv FILE      write the values: a header naming input, range and unit of each\n"
           "                  column, then one line per frame; `-` writes them to the standard\n"
           "                  output (the summary then goes to the standard error)\n"
           "  --raw FILE      record the raw measurement file (16-bit codes, no header), to be\n"
           "                  converted later with `vexa-measure replay`\n"
           "  --help          this text\n"
           "Module:\n" +
           std::string(ModuleOptionsHelp) +
           "\n"
           "The outputs are opened before the module is looked for, and replace what their files held\n"
           "only once the measurement has started: a command that fails before it measures leaves\n"
           "every file as it was. Two names of one file (also the file the standard output goes to\n"
           "with `--csv -`) are refused. Samples the module overwrote before they were read are\n"
           "counted (\"lost samples\") and warned about. The summary counts the frames written.\n"
           "Exit codes: 0 done, 1 no module, a device or file error, or output lost (a full disk, a\n"
           "closed pipe), 2 bad arguments or two names of one file, 130 stopped by Ctrl-C, 143 by\n"
           "SIGTERM (the CSV and raw file hold the complete frames measured until then).\n";
}


namespace {

// Ring buffer asked of the driver, in samples: the slack the reader has before the module
// overwrites what it has not read (0.2 s at 20 million samples a second).
constexpr uint32_t RingSamples = uint32_t{1} << 22;
// Samples of one Cycle block of a long measurement by count; the frames are taken from the
// lists after every supervision step, so this bounds memory, not latency.
constexpr uint64_t BlockSamples = uint64_t{1} << 19;
// Largest measurement by count: the frame counter's range.
constexpr uint64_t MaxFrames = uint64_t{1} << 62;

struct TSyncName {
    const char* Name;
    TSyncMode Mode;
};
constexpr TSyncName SyncNames[] = {
    {"none", TSyncMode::None},
    {"analog", TSyncMode::AnalogAbove},
    {"analog-above", TSyncMode::AnalogAbove},
    {"analog-below", TSyncMode::AnalogBelow},
    {"analog-rise", TSyncMode::AnalogRise},
    {"analog-fall", TSyncMode::AnalogFall},
    {"ttl", TSyncMode::Ttl},
    {"ttl-frame", TSyncMode::TtlFrame},
};

TSyncMode ParseSync(const std::string& text)
{
    for (const TSyncName& s : SyncNames)
        if (text == s.Name) return s.Mode;
    throw TUsageError("--sync: '" + text +
                      "' is not a mode (none, analog-above, analog-below, analog-rise, analog-fall, ttl, ttl-frame)");
}

uint32_t SyncWord(const TAcquireOptions& o)
{
    return o.SyncChannel.value_or(o.Table.front());
}

// What the measurement waits for, in the user's words.
std::string TriggerText(const TAcquireOptions& o)
{
    const std::string channel = ReadableEntry(SyncWord(o));
    const std::string level = std::to_string(o.ThresholdMv) + " mV";
    switch (o.Sync) {
    case TSyncMode::None: return {};
    case TSyncMode::AnalogAbove: return channel + " at or above " + level;
    case TSyncMode::AnalogBelow: return channel + " at or below " + level;
    case TSyncMode::AnalogRise: return channel + " rising through " + level;
    case TSyncMode::AnalogFall: return channel + " falling through " + level;
    case TSyncMode::Ttl: return "a TTL start pulse";
    case TSyncMode::TtlFrame: return "TTL pulses, one frame each";
    }
    return {};
}

// Adds one member; the component replaces the rest of its group with it.
void AddSynchro(TE140ADCProperty& adc, TE140SynchroOption member)
{
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{member});
}

void ApplySync(TE140ADCProperty& adc, const TAcquireOptions& o)
{
    switch (o.Sync) {
    case TSyncMode::None: AddSynchro(adc, E140NoSync); return;
    case TSyncMode::Ttl: AddSynchro(adc, E140TTLStartSync); return;
    case TSyncMode::TtlFrame: AddSynchro(adc, E140TTLKadrSync); return;
    default: break;
    }
    AddSynchro(adc, E140AnalogSync);
    const bool falling = o.Sync == TSyncMode::AnalogBelow || o.Sync == TSyncMode::AnalogFall;
    AddSynchro(adc, falling ? E140LowerLevelTopToDown : E140HigherLevelDownToUp);
    const bool transition = o.Sync == TSyncMode::AnalogRise || o.Sync == TSyncMode::AnalogFall;
    AddSynchro(adc, transition ? E140TransitionSens : E140LevelSens);
    const uint32_t word = SyncWord(o);
    // The component sets bit 5 (differential in the table) when DiffMode is false: pass the
    // opposite of the word's flag so that the watched word is the one the table would hold.
    adc.SetSyncLogicalChannel(ControlWordPhysical(word), ControlWordRange(word), !ControlWordDifferential(word));
    adc.SetSyncPorog(o.ThresholdMv);
}

double ExpectedMs(const TAcquireOptions& o, double rateKHz)
{
    if (o.TimeMs != 0) return static_cast<double>(o.TimeMs) * o.Cycle;
    if (!(rateKHz > 0.0)) return 0.0;
    return static_cast<double>(o.Frames) * static_cast<double>(o.Table.size()) * o.Cycle / rateKHz;
}

}  // namespace

TAcquireOptions ParseAcquireArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words,
                        {"table", "frames", "time", "rate", "cycle", "sync", "threshold", "sync-channel", "unit",
                         "csv", "raw", "serial", "slot"},
                        {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TAcquireOptions o;
    o.Module = ParseModuleChoice(args);

    const auto table = args.Value("table");
    if (!table) throw TUsageError("--table is required (for example --table X1:10,X2:2.5)");
    o.Table = ParseControlTable(*table);

    const auto frames = args.Value("frames");
    const auto time = args.Value("time");
    if (frames && time) throw TUsageError("give --frames or --time, not both");
    if (!frames && !time) throw TUsageError("give the length of the measurement: --frames N or --time MS");
    if (frames) o.Frames = ParseUnsigned(*frames, "--frames", 1, MaxFrames);
    if (time) o.TimeMs = static_cast<uint32_t>(ParseUnsigned(*time, "--time", 1, UINT32_MAX));

    if (const auto rate = args.Value("rate")) {
        o.RateKHz = ParseNumber(*rate, "--rate", 0.0, 200.0);
        if (!(*o.RateKHz > 0.0)) throw TUsageError("--rate: the rate must be above 0 kHz");
    }
    if (const auto cycle = args.Value("cycle")) o.Cycle = static_cast<uint32_t>(ParseUnsigned(*cycle, "--cycle", 1, UINT32_MAX));
    if (o.Frames != 0 && o.Frames > MaxFrames / o.Cycle)
        throw TUsageError("--frames × --cycle: more than " + std::to_string(MaxFrames) + " frames");
    if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
    if (const auto sync = args.Value("sync")) o.Sync = ParseSync(*sync);

    const auto threshold = args.Value("threshold");
    const auto syncChannel = args.Value("sync-channel");
    if ((threshold || syncChannel) && !IsAnalog(o.Sync))
        throw TUsageError("--threshold and --sync-channel apply to the analog --sync modes only");
    if (syncChannel) o.SyncChannel = ParseChannelEntry(*syncChannel, "--sync-channel");
    if (threshold) {
        const double rangeMv = E140VoltageList[ControlWordRange(SyncWord(o))] * 1000.0;
        o.ThresholdMv = static_cast<int16_t>(ParseSigned(*threshold, "--threshold", -static_cast<int64_t>(rangeMv),
                                                         static_cast<int64_t>(rangeMv)));
    }

    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto raw = args.Value("raw")) {
        if (raw->empty()) throw TUsageError("--raw: the file name is empty");
        if (*raw == "-") throw TUsageError("--raw: the raw file cannot go to the standard output");
        o.RawPath = *raw;
    }
    if (!o.CsvPath.empty() && o.CsvPath == o.RawPath) throw TUsageError("--csv and --raw name the same file");
    return o;
}

TAcquireResult Acquire(const TAcquireOptions& Options, const TToolContext& Context, TFrameSink& Sink)
{
    const TAcquireOptions& o = Options;
    const size_t channels = o.Table.size();
    const bool timed = o.TimeMs != 0;
    const uint64_t total = timed ? 0 : o.Frames * o.Cycle;
    // A long measurement by count runs as Cycle blocks, stopped after the frames asked.
    const uint64_t blockFrames = timed ? 0 : std::min<uint64_t>(total, std::max<uint64_t>(1, BlockSamples / channels));
    const bool cycle = timed ? o.Cycle > 1 : blockFrames < total;

    // Declared before the component: its handlers write here until it is gone.
    TAcquireResult r;
    bool done = false;
    bool sampled = false;  // the module has delivered samples: a trigger has fired
    uint32_t periods = 0;
    std::vector<int16_t> codes;

    TVexaE140 vexa(nullptr);
    TErrorLog errors;
    errors.Attach(vexa);
    // With a handler the component marks the stream settings modified on connection.
    vexa.SetOnConnect([](TObject*) {});
    ConnectModule(vexa, o.Module);
    r.Module = ModuleDescription(vexa);

    TE140ADCProperty& adc = *vexa.ADC();
    for (size_t i = 0; i < channels; ++i) adc.SetControlTableArray(static_cast<int>(i), o.Table[i]);
    adc.SetADCControlCount(static_cast<uint32_t>(channels));
    if (o.RateKHz) adc.SetFrequency(*o.RateKHz);
    // The lists hold raw codes: the raw file takes them as they are, the sink converts them.
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(cycle);
    adc.SetSizeBuffer(RingSamples);
    ApplySync(adc, o);
    for (int i = 0; i < adc.KoefADCCount(); ++i) r.Koef.push_back(adc.KoefADC(i));
    Sink.Calibration(r.Koef);

    // Complete frames from the lists to the sink, no more than the frames asked.
    const auto deliver = [&] {
        codes.clear();
        const size_t frames = HarvestFrames(adc, o.Table, codes);
        sampled = sampled || frames != 0;
        const uint64_t take = timed ? frames : std::min<uint64_t>(frames, total - r.Frames);
        if (take == 0) return;
        Sink.Frames(std::span<const int16_t>(codes.data(), static_cast<size_t>(take) * channels));
        r.Frames += take;
    };
    const auto fail = [&](const std::string& why) {
        r.Failure = why;
        done = true;
        adc.StopADCStream();
    };

    vexa.SetOnReadData([&](TObject*) {
        try {
            deliver();
        } catch (const TToolError& e) {
            fail(e.what());
            return;
        }
        ++periods;
        if (timed ? periods >= o.Cycle : r.Frames >= total) {
            done = true;
            // Outside Cycle mode the component ends the measurement itself.
            if (cycle) adc.StopADCStream();
        } else if (!timed) {
            // Hands the lists back: scanning goes on with the next block.
            adc.SetStopScanADCData(false);
        }
    });

    if (timed)
        adc.SetADCMeasuringTime(o.TimeMs);
    else
        adc.SetADCMeasuringCount(static_cast<uint32_t>(blockFrames));
    if (!errors.Empty()) throw TToolError("the measurement did not start: " + errors.Text());
    if ((vexa.StatusVexa() & StatusADCRunning) == 0)
        throw TToolError("the measurement did not start: the module refused the settings");
    if (adc.MeasurementPeriod() > 0.0) r.RateKHz = 1.0 / adc.MeasurementPeriod();
    try {
        Sink.Started();
    } catch (const TToolError&) {
        adc.StopADCStream();
        vexa.SetOnReadData({});
        throw;
    }

    *Context.Err << "vexa-measure: measuring " << ChannelCountText(channels) << " at " << NumberText(r.RateKHz)
                 << " kHz on " << r.Module << "; Ctrl-C stops" << std::endl;
    bool waiting = o.Sync != TSyncMode::None;
    if (waiting) *Context.Err << "vexa-measure: waiting for the trigger: " << TriggerText(o) << std::endl;

    const double expectedMs = ExpectedMs(o, r.RateKHz);
    TProgressBar bar(*Context.Err, Context.ProgressAllowed && expectedMs > 1000.0);
    // Said once, as soon as samples are seen: also after the step that brought the first samples
    // and ended a short measurement at once.
    const auto announceTrigger = [&] {
        if (!waiting || (!sampled && HeldSamples(adc, o.Table) == 0)) return;
        waiting = false;
        bar.Finish();
        *Context.Err << "vexa-measure: triggered" << std::endl;
    };
    const TDateTime begin = Now();
    while (!done) {
        if (StopRequested(Context)) {
            r.Interrupted = true;
            break;
        }
        PumpOnce(Context, vexa);
        announceTrigger();
        if (done) break;
        if (!errors.Empty()) {
            r.Failure = errors.Text();
            break;
        }
        if (!vexa.Connect()) {
            r.Failure = "the module was disconnected";
            break;
        }
        if ((vexa.StatusVexa() & StatusADCRunning) == 0) {
            r.Failure = "the measurement stopped unexpectedly";
            break;
        }
        // Between blocks too: the lists never hold more than one step's samples.
        try {
            deliver();
        } catch (const TToolError& e) {
            fail(e.what());
            break;
        }
        if (bar.Enabled()) {
            double fraction = 0.0;
            if (timed)
                fraction = static_cast<double>(MilliSecondsBetween(begin, Now())) / expectedMs;
            else
                fraction = static_cast<double>(r.Frames) / static_cast<double>(total);
            bar.Update(fraction, waiting ? "waiting for the trigger" : "");
        }
    }
    bar.Finish();
    if (!done || (vexa.StatusVexa() & StatusADCRunning) != 0) adc.StopADCStream();
    if (r.Failure.empty()) {
        try {
            deliver();
        } catch (const TToolError& e) {
            r.Failure = e.what();
        }
    }
    announceTrigger();
    r.LostSamples = adc.LostSampleCount();
    vexa.SetOnReadData({});
    return r;
}

namespace {

// The outputs of RunAcquire as the measurement's sink: they take over their files once the
// module has started.
class TWriterSink : public TFrameSink {
public:
    explicit TWriterSink(TFrameWriter& Writer) : FWriter(Writer) {}
    void Calibration(std::span<const float> Koef) override { FWriter.SetCalibration(Koef); }
    void Started() override { FWriter.Begin(); }
    void Frames(std::span<const int16_t> Codes) override { FWriter.Write(Codes); }

private:
    TFrameWriter& FWriter;
};

}  // namespace

int RunAcquire(const TAcquireOptions& Options, const TToolContext& Context)
{
    // Opened before the module is looked for: an output that cannot be created, or two that are
    // one file, cost no measurement. A missing file created here goes again if nothing is measured.
    TFrameWriter writer(Options.Table, Options.Unit);
    if (!Options.CsvPath.empty()) writer.OpenCsv(Options.CsvPath, *Context.Out, Context.OutFd);
    if (!Options.RawPath.empty()) writer.OpenRaw(Options.RawPath);
    RefuseOneFileTwice(writer.Outputs());
    TWriterSink sink(writer);
    TAcquireResult r = Acquire(Options, Context, sink);
    try {
        writer.Close();
    } catch (const TToolError& e) {
        if (r.Failure.empty()) r.Failure = e.what();
    }

    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    std::string koef;
    for (float k : r.Koef) koef += (koef.empty() ? "" : ",") + NumberText(k);
    out << "module: " << r.Module << '\n'
        << "table: " << ReadableTable(Options.Table) << " (" << ChannelCountText(Options.Table.size()) << ")\n"
        << "rate: " << NumberText(r.RateKHz) << " kHz\n"
        << "calibration: " << koef << '\n'
        << "frames: " << writer.Frames() << '\n';
    const std::vector<TChannelStats> stats = writer.Stats();
    PrintStats(out, Options.Table, Options.Unit, stats);
    out << "lost samples: " << r.LostSamples << '\n';
    if (!Options.CsvPath.empty()) out << "csv: " << (Options.CsvPath == "-" ? "standard output" : Options.CsvPath) << '\n';
    if (!Options.RawPath.empty()) out << "raw: " << Options.RawPath << '\n';
    out.flush();
    if (r.LostSamples != 0)
        *Context.Err << "vexa-measure: warning: " << r.LostSamples
                     << " samples were overwritten before they were read; the values jump there" << std::endl;
    if (writer.BeyondFullScale() != 0)
        *Context.Err << "vexa-measure: warning: " << writer.BeyondFullScale()
                     << " samples beyond the full scale (±8000) of their range" << std::endl;
    if (!r.Failure.empty()) {
        *Context.Err << "vexa-measure: " << r.Failure << std::endl;
        return ExitFailure;
    }
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << writer.Frames() << " complete frames written" << std::endl;
        return StopExitCode(Context);
    }
    return ExitOk;
}

}  // namespace vexa::measure
