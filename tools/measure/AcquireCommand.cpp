#include "AcquireCommand.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "ADCModel.h"
#include "ArgList.h"
#include "CsvWriter.h"
#include "DateTime.h"
#include "FileStream.h"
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
           "measurement file; prints count, mean, min, max and RMS of every logical channel and the\n"
           "number of samples lost. Ctrl-C stops the measurement and writes what was measured.\n"
           "\n"
           "  --table TABLE   logical channels: the text form of the control table (\"32;1;\") or\n"
           "                  INPUT[:RANGE] entries separated by ',' (\"X1-Y1:10,X2:2.5\"); inputs\n"
           "                  X1..X16, Y1..Y16, X1-Y1..X16-Y16; ranges 10, 2.5, 0.625, 0.15625 V\n"
           "                  (10 when left out)\n"
           "  --frames N      N frames (one sample of every logical channel each) per block\n"
           "  --time MS       measure for at least MS milliseconds per block (whole 32-frame blocks)\n"
           "  --rate KHZ      sample rate in kHz, above 0 up to 200 (default 200); the module\n"
           "                  settles it to what its clock can divide down to\n"
           "  --cycle K       K blocks back to back (default 1)\n"
           "  --sync MODE     none (default), analog, ttl (start on a TTL pulse), ttl-frame (one\n"
           "                  frame per TTL pulse)\n"
           "  --threshold MV  analog synchronisation threshold in millivolts (default 0), rising\n"
           "  --sync-channel C  channel watched by analog synchronisation, INPUT[:RANGE] or a control\n"
           "                  word (default: the first logical channel)\n"
           "  --unit U        V (default), mV or code (raw converter codes, no calibration)\n"
           "  --csv FILE      write the values: a header naming input, range and unit of each\n"
           "                  column, then one line per frame\n"
           "  --raw FILE      record the raw measurement file (16-bit codes, no header), to be\n"
           "                  converted later with `vexa-measure replay`\n"
           "  --help          this text\n"
           "Module:\n" +
           std::string(ModuleOptionsHelp) +
           "\n"
           "Exit codes: 0 done, 1 no module or a device/file error, 2 bad arguments, 130 stopped by\n"
           "Ctrl-C (the CSV and raw file hold the complete frames measured until then).\n";
}

namespace {

TSyncMode ParseSync(const std::string& text)
{
    if (text == "none") return TSyncMode::None;
    if (text == "analog") return TSyncMode::Analog;
    if (text == "ttl") return TSyncMode::Ttl;
    if (text == "ttl-frame") return TSyncMode::TtlFrame;
    throw TUsageError("--sync: '" + text + "' is not a mode (none, analog, ttl, ttl-frame)");
}

// The raw file's directory must exist: the component then records, and silently does not
// otherwise. A bare file name is made absolute for the same reason.
std::string RawFilePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) throw TUsageError("--raw: '" + path + "' is not a usable file name");
    const std::filesystem::path dir = absolute.parent_path();
    if (!std::filesystem::is_directory(dir, ec))
        throw TToolError("cannot record " + path + ": the folder " + dir.string() + " does not exist");
    return absolute.string();
}

void ApplySync(TE140ADCProperty& adc, const TAcquireOptions& o)
{
    TE140SynchroOption start = E140NoSync;
    switch (o.Sync) {
    case TSyncMode::None: start = E140NoSync; break;
    case TSyncMode::Analog: start = E140AnalogSync; break;
    case TSyncMode::Ttl: start = E140TTLStartSync; break;
    case TSyncMode::TtlFrame: start = E140TTLKadrSync; break;
    }
    // Adding one start member replaces the rest of its group.
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{start});
    if (o.Sync != TSyncMode::Analog) return;
    const uint32_t word = o.SyncChannel.value_or(o.Table.front());
    // The component sets bit 5 (differential in the table) when DiffMode is false: pass the
    // opposite of the word's flag so that the watched word is the one the table would hold.
    adc.SetSyncLogicalChannel(ControlWordPhysical(word), ControlWordRange(word), !ControlWordDifferential(word));
    adc.SetSyncPorog(o.ThresholdMv);
}

double ExpectedMs(const TAcquireOptions& o, double rateKHz)
{
    if (o.TimeMs != 0) return static_cast<double>(o.TimeMs) * o.Cycle;
    if (!(rateKHz > 0.0)) return 0.0;
    return static_cast<double>(o.Frames) * o.Table.size() * o.Cycle / rateKHz;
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
    // One block must fit the driver's 32-bit sample count.
    const uint64_t maxFrames = (uint64_t{1} << 31) / o.Table.size();
    if (frames) o.Frames = static_cast<uint32_t>(ParseUnsigned(*frames, "--frames", 1, maxFrames));
    if (time) o.TimeMs = static_cast<uint32_t>(ParseUnsigned(*time, "--time", 1, UINT32_MAX));

    if (const auto rate = args.Value("rate")) {
        o.RateKHz = ParseNumber(*rate, "--rate", 0.0, 200.0);
        if (!(*o.RateKHz > 0.0)) throw TUsageError("--rate: the rate must be above 0 kHz");
    }
    if (const auto cycle = args.Value("cycle")) o.Cycle = static_cast<uint32_t>(ParseUnsigned(*cycle, "--cycle", 1, UINT32_MAX));
    if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
    if (const auto sync = args.Value("sync")) o.Sync = ParseSync(*sync);

    const auto threshold = args.Value("threshold");
    const auto syncChannel = args.Value("sync-channel");
    if ((threshold || syncChannel) && o.Sync != TSyncMode::Analog)
        throw TUsageError("--threshold and --sync-channel apply to --sync analog only");
    if (syncChannel) o.SyncChannel = ParseChannelEntry(*syncChannel, "--sync-channel");
    if (threshold) {
        const uint32_t word = o.SyncChannel.value_or(o.Table.front());
        const double rangeMv = E140VoltageList[ControlWordRange(word)] * 1000.0;
        o.ThresholdMv = static_cast<int16_t>(ParseSigned(*threshold, "--threshold", -static_cast<int64_t>(rangeMv),
                                                         static_cast<int64_t>(rangeMv)));
    }

    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto raw = args.Value("raw")) {
        if (raw->empty()) throw TUsageError("--raw: the file name is empty");
        // The module records the first block (or period) of a cycle only.
        if (o.Cycle > 1) throw TUsageError("--raw records a single block: use --frames N*K instead of --cycle K");
        o.RawPath = *raw;
    }
    return o;
}

TAcquireResult Acquire(const TAcquireOptions& Options, const TToolContext& Context)
{
    const TAcquireOptions& o = Options;
    // Declared before the component: its handlers write here until it is gone.
    TAcquireResult r(TMeasurement(o.Table, o.Unit));
    bool done = false;
    uint32_t blocks = 0;
    const std::string rawPath = o.RawPath.empty() ? std::string() : RawFilePath(o.RawPath);

    TVexaE140 vexa(nullptr);
    TErrorLog errors;
    errors.Attach(vexa);
    // With a handler the component marks the stream settings modified on connection.
    vexa.SetOnConnect([](TObject*) {});
    ConnectModule(vexa, o.Module);
    r.Module = ModuleDescription(vexa);

    TE140ADCProperty& adc = *vexa.ADC();
    for (size_t i = 0; i < o.Table.size(); ++i) adc.SetControlTableArray(static_cast<int>(i), o.Table[i]);
    adc.SetADCControlCount(static_cast<uint32_t>(o.Table.size()));
    if (o.RateKHz) adc.SetFrequency(*o.RateKHz);
    adc.SetFormatData(o.Unit);
    adc.SetCycle(o.Cycle > 1);
    ApplySync(adc, o);
    for (int i = 0; i < adc.KoefADCCount(); ++i) r.Koef.push_back(adc.KoefADC(i));
    if (!rawPath.empty()) {
        adc.SetMeasureFileName(rawPath);
        adc.SetFlagStoreMeasureToFile(true);
    }

    vexa.SetOnReadData([&](TObject*) {
        HarvestFrames(adc, r.Data);
        ++blocks;
        if (!adc.Cycle()) {
            done = true;
        } else if (blocks < o.Cycle) {
            // Hands the lists back: they are emptied and scanning goes on with the next block.
            adc.SetStopScanADCData(false);
        } else {
            done = true;
            adc.StopADCStream();
        }
    });

    try {
        if (o.TimeMs != 0)
            adc.SetADCMeasuringTime(o.TimeMs);
        else
            adc.SetADCMeasuringCount(o.Frames);
    } catch (const Exception& e) {
        throw TToolError(std::string("cannot record the raw file: ") + e.what());
    }
    if (!errors.Empty()) throw TToolError("the measurement did not start: " + errors.Text());
    if ((vexa.StatusVexa() & StatusADCRunning) == 0)
        throw TToolError("the measurement did not start: the module refused the settings");
    if (adc.MeasurementPeriod() > 0.0) r.RateKHz = 1.0 / adc.MeasurementPeriod();

    *Context.Err << "vexa-measure: measuring " << ChannelCountText(o.Table.size()) << " at " << NumberText(r.RateKHz)
                 << " kHz on " << r.Module << "; Ctrl-C stops" << std::endl;

    const double expectedMs = ExpectedMs(o, r.RateKHz);
    TProgressBar bar(*Context.Err, Context.ProgressAllowed && expectedMs > 1000.0);
    const TDateTime begin = Now();
    const double blockSamples = static_cast<double>(o.Frames) * static_cast<double>(o.Table.size());
    while (!done) {
        if (StopRequested(Context)) {
            r.Interrupted = true;
            break;
        }
        PumpOnce(Context, vexa);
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
        if (bar.Enabled()) {
            double fraction = 0.0;
            if (o.TimeMs != 0)
                fraction = static_cast<double>(MilliSecondsBetween(begin, Now())) / expectedMs;
            else
                fraction = (blocks + static_cast<double>(HeldSamples(adc, r.Data)) / blockSamples) / o.Cycle;
            bar.Update(fraction, (vexa.StatusVexa() & StatusADCWaitSync) != 0 ? "waiting for synchronisation" : "");
        }
    }
    bar.Finish();
    if (!done) {
        adc.StopADCStream();
        HarvestFrames(adc, r.Data);
    }
    r.LostSamples = adc.LostSampleCount();
    vexa.SetOnReadData({});
    return r;
}

int RunAcquire(const TAcquireOptions& Options, const TToolContext& Context)
{
    // A CSV that cannot be written is found out before the measurement, not after it.
    if (!Options.CsvPath.empty()) {
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::absolute(Options.CsvPath, ec).parent_path();
        if (ec || !std::filesystem::is_directory(dir, ec))
            throw TToolError("cannot write " + Options.CsvPath + ": the folder " + dir.string() + " does not exist");
    }
    const TAcquireResult r = Acquire(Options, Context);
    std::ostream& out = *Context.Out;
    std::string koef;
    for (float k : r.Koef) koef += (koef.empty() ? "" : ",") + NumberText(k);
    out << "module: " << r.Module << '\n'
        << "table: " << ReadableTable(r.Data.Table) << " (" << ChannelCountText(r.Data.Table.size()) << ")\n"
        << "rate: " << NumberText(r.RateKHz) << " kHz\n"
        << "calibration: " << koef << '\n'
        << "frames: " << r.Data.Frames() << '\n';
    PrintStats(out, r.Data);
    out << "lost samples: " << r.LostSamples << '\n';
    if (!Options.CsvPath.empty()) {
        WriteCsvFile(Options.CsvPath, r.Data);
        out << "csv: " << Options.CsvPath << '\n';
    }
    if (!Options.RawPath.empty()) out << "raw: " << Options.RawPath << '\n';
    out.flush();
    if (r.LostSamples != 0)
        *Context.Err << "vexa-measure: warning: " << r.LostSamples
                     << " samples were overwritten before they were read; the values jump there" << std::endl;
    if (!r.Failure.empty()) {
        *Context.Err << "vexa-measure: " << r.Failure << std::endl;
        return ExitFailure;
    }
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << r.Data.Frames() << " complete frames written" << std::endl;
        return ExitInterrupted;
    }
    return ExitOk;
}

}  // namespace vexa::measure
