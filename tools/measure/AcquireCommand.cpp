/*
 * Parses the words of the acquire command into TAcquireOptions, runs one measurement on a module
 * session, and prints the summary and exit code. ParseAcquireArgs checks every option and throws
 * TUsageError on the first bad one. RunAcquire opens the CSV, raw and HDF5 outputs and the
 * optional NATS publisher inside one TFrameWriter before any module is opened. It then hands that
 * writer to AcquireInto as the block sink. AcquireInto opens the module, turns the options into a
 * request through RequestOf, and wires progress and trigger messages into hooks called by
 * AcquireBlocks. Acquire puts a plain frame sink behind the same path through TFrameSinkAdapter.
 */
#include "AcquireCommand.h"

#include <algorithm>
#include <cmath>

#include <ctime>

#include "ADCModel.h"
#include "ArgList.h"
#include "ControlTable.h"
#include "FrameWriter.h"
#include "ProgressBar.h"
#include "PublishSink.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

// Builds the usage text; the NATS and module option descriptions are spliced in from the shared
// NatsOptionsHelp and ModuleOptionsHelp strings.
std::string AcquireHelp()
{
    return "usage: vexa-measure acquire --table TABLE (--frames N | --time MS) [options]\n"
           "\n"
           "Runs one ADC measurement on an E14-140 or L-791 and writes the values as CSV, the raw\n"
           "measurement file and/or an HDF5 recording as they arrive, in constant memory whatever the length; prints count,\n"
           "mean, min, max and RMS of every logical channel and the number of samples lost.\n"
           "Ctrl-C stops the measurement and writes what was measured.\n"
           "\n"
           "  --table TABLE   logical channels: the text form of the control table (\"32;1;\") or\n"
           "                  INPUT[:RANGE] entries separated by ',' (\"X1-Y1:10,X2:2.5\"); inputs\n"
           "                  X1..X16, Y1..Y16, X1-Y1..X16-Y16; ranges 10, 2.5, 0.625, 0.15625 V on\n"
           "                  the E14-140, 10, 5, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078 V on the\n"
           "                  L-791 (10 when left out); DIN, the L-791's digital-input entry, gives\n"
           "                  the input word (in every unit); its averaged entries (X1:10/8) give no\n"
           "                  value in every frame and are refused\n"
           "  --frames N      N frames (one sample of every logical channel each) per block, any number\n"
           "  --time MS       measure for at least MS milliseconds per block (whole 32-frame blocks)\n"
           "  --rate KHZ      sample rate in kHz, above 0 up to 200 on the E14-140 (default 200), up\n"
           "                  to 400 on the L-791 (default 400); the module settles it to what its\n"
           "                  clock can divide down to\n"
           "  --cycle K       K blocks back to back (default 1)\n"
           "  --sync MODE     none (default); start when the synchronisation channel is at or above\n"
           "                  the threshold (analog-above, also `analog`), at or below it\n"
           "                  (analog-below), crosses it rising (analog-rise) or falling\n"
           "                  (analog-fall); ttl (start on a TTL pulse), ttl-frame (one frame per\n"
           "                  TTL pulse). The L-791 takes none, ttl and ttl-frame. The tool says\n"
           "                  while it waits for the trigger.\n"
           "  --threshold MV  analog synchronisation threshold in millivolts (default 0)\n"
           "  --sync-channel C  channel watched by analog synchronisation, INPUT[:RANGE] or a control\n"
           "                  word (default: the first logical channel)\n"
           "  --unit U        V (default), mV or code (raw converter codes, no calibration)\n"
           "  --csv FILE      write the values: a header naming input, range and unit of each\n"
           "                  column, then one line per frame; `-` writes them to the standard\n"
           "                  output (the summary then goes to the standard error)\n"
           "  --timestamps    the CSV starts each line with the columns frame (the frame's index from\n"
           "                  the start; frames lost to an overrun are counted, so a loss shows as a\n"
           "                  jump) and t (seconds from frame 0 on the module's measured timeline:\n"
           "                  frame / the measured frame rate; the rate is the estimate of the\n"
           "                  module's last block before the line was written, the nominal rate\n"
           "                  until a first estimate has formed; empty with --sync ttl-frame, whose\n"
           "                  frames follow the pulses)\n"
           "  --raw FILE      record the raw measurement file, no header: 16-bit codes of the\n"
           "                  E14-140, 4-byte records of the L-791; converted later with\n"
           "                  `vexa-measure replay` (give it the same --kind)\n"
           "  --h5 FILE       record the measurement in HDF5 with what it was taken with: the\n"
           "                  module's serial, kind and revision, calibration, table, channel names,\n"
           "                  ranges and scales, nominal and measured rate, sync mode, and every\n"
           "                  block's first frame, losses and host times; readable while it grows\n"
           "                  (flushed at least once a second) and after a crash. `vexa-measure\n"
           "                  replay FILE` needs nothing else; `vexa-measure info FILE` describes it\n"
           "  --publish nats://HOST:PORT  also publish every block to a NATS JetStream server: one\n"
           "                  message per block (block header and codes, at most 256 KiB), sent from\n"
           "                  a thread of its own so the measurement never waits; acknowledgements\n"
           "                  awaited in a window of 64, what is not acknowledged sent again;\n"
           "                  `vexa-measure collect` writes them to a recording\n"
           "  --subject S     the subject of the messages (default daq.HOST.SERIAL)\n"
           "  --publish-buffer SECONDS  data kept for the server while it is away (default 10 s of\n"
           "                  the module's rate); past it the newest blocks are dropped, and the\n"
           "                  summary names them exactly (sequence numbers and frames)\n" +
           std::string(NatsOptionsHelp) +
           "  --help          this text\n"
           "Module:\n" +
           std::string(ModuleOptionsHelp) +
           "\n"
           "The outputs are opened before the module is looked for, and replace what their files held\n"
           "only once the measurement has started: a command that fails before it measures leaves\n"
           "every file as it was. Two names of one file (also the file the standard output goes to\n"
           "with `--csv -`) are refused. Samples the module overwrote before they were read are\n"
           "counted (\"lost samples\") and warned about. The summary counts the frames written and\n"
           "gives the module's frame rate as measured against the host's clock, its difference from\n"
           "the nominal rate in ppm ± the uncertainty, and t0, the time of frame 0, in UTC.\n"
           "Exit codes: 0 done, 1 no module, a device or file error, or output lost (a full disk, a\n"
           "closed pipe), 2 bad arguments or two names of one file, 130 stopped by Ctrl-C, 143 by\n"
           "SIGTERM (the CSV, raw file and recording hold the complete frames measured until then).\n";
}


namespace {

// Largest measurement by count: the frame counter's range.

struct TSyncName {
    // Compared with == against the whole --sync value, so there is no prefix or case-insensitive
    // matching.
    const char* Name;
    TSyncMode Mode;
};
// "analog" and "analog-above" both map to AnalogAbove, so the older spelling stays accepted as an
// alias.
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

// Scans SyncNames in order and returns the first exact match; for example "analog-rise" gives
// AnalogRise. Anything unmatched throws TUsageError.
TSyncMode ParseSync(const std::string& text)
{
    for (const TSyncName& s : SyncNames)
        if (text == s.Name) return s.Mode;
    // These two spellings get their own message because they name multi-module modes, which this
    // single-module command cannot run.
    if (text == "clock" || text == "ttl-start")
        throw TUsageError("--sync " + text + " is a mode of several modules as one instrument: give every module with "
                          "--module SERIAL[:TABLE] (at least two)");
    throw TUsageError("--sync: '" + text +
                      "' is not a mode (none, analog-above, analog-below, analog-rise, analog-fall, ttl, ttl-frame)");
}

// Translates the command's mode into the session's TSync; the only renaming is AnalogAbove, which
// becomes TSync::Analog.
TSync SessionSync(TSyncMode mode)
{
    switch (mode) {
    case TSyncMode::None: return TSync::None;
    case TSyncMode::AnalogAbove: return TSync::Analog;
    case TSyncMode::AnalogBelow: return TSync::AnalogBelow;
    case TSyncMode::AnalogRise: return TSync::AnalogRise;
    case TSyncMode::AnalogFall: return TSync::AnalogFall;
    case TSyncMode::Ttl: return TSync::Ttl;
    case TSyncMode::TtlFrame: return TSync::TtlFrame;
    }
    // Reached only for a value outside the enumerators; such a value is treated as no
    // synchronisation.
    return TSync::None;
}

// The explicit --sync-channel word if one was given, otherwise the first logical channel. It
// relies on Table holding at least one entry, because front() needs one.
uint32_t SyncWord(const TAcquireOptions& o)
{
    return o.SyncChannel.value_or(o.Table.front());
}

// What the measurement waits for, in the user's words.
std::string TriggerText(const TAcquireOptions& o)
{
    // Built before the switch even though only the analog cases use it.
    const std::string channel = ReadableEntry(SyncWord(o), o.Module.Kind);
    const std::string level = std::to_string(o.ThresholdMv) + " mV";
    // None gives an empty text; AcquireInto prints the trigger line only when Sync is not None.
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

// Turns the parsed options into what AcquireBlocks takes. A RateKHz of 0.0 means no --rate was
// given.
TAcquisitionRequest RequestOf(const TAcquireOptions& o)
{
    TAcquisitionRequest r;
    r.Settings.Table = o.Table;
    r.Settings.RateKHz = o.RateKHz.value_or(0.0);
    r.Settings.Unit = o.Unit;
    r.Settings.Sync = SessionSync(o.Sync);
    r.Settings.ThresholdMv = o.ThresholdMv;
    r.Settings.SyncChannel = o.SyncChannel;
    // Frames is the total over all blocks. For example, --frames 1000 --cycle 3 gives Frames 3000
    // and Cycle 3. With --time, Frames is 0 and TimeMs with Cycle carry the length.
    // ParseAcquireArgs has already kept Frames × Cycle within MaxFrames.
    r.Frames = o.TimeMs != 0 ? 0 : o.Frames * o.Cycle;
    r.TimeMs = o.TimeMs;
    r.Cycle = o.Cycle;
    return r;
}

// The command's frame sink behind the session's block sink.
class TFrameSinkAdapter : public TBlockSink {
public:
    // Keeps a reference, so the frame sink must outlive the adapter; Acquire ensures this by
    // keeping both on its stack.
    explicit TFrameSinkAdapter(TFrameSink& Sink) : FSink(Sink) {}
    // Passes the calibration coefficients before Started, so the frame sink has them before the
    // first codes arrive.
    void Begin(const TStreamDescription& Description) override
    {
        FSink.Calibration(Description.Koef);
        FSink.Started();
    }
    // The block header is dropped; only the codes reach the frame sink.
    void Block(const TBlockInfo&, std::span<const int16_t> Codes) override { FSink.Frames(Codes); }
    // The frame sink gets no end notification through this adapter.
    void End(const TStreamSummary&) override {}

private:
    TFrameSink& FSink;
};

}  // namespace

// Option order matters. The module choice comes first because parsing the table, the rate limit
// and the sync rules all depend on its Kind. --sync-channel is parsed before --threshold because
// the threshold limits come from that channel's range.
TAcquireOptions ParseAcquireArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words,
                        {"table", "frames", "time", "rate", "cycle", "sync", "threshold", "sync-channel", "unit",
                         "csv", "raw", "h5", "kind", "serial", "slot", "publish", "subject", "publish-buffer",
                         NatsConfigOption, StreamOption},
                        {"help", "timestamps"});
    // The command takes no positional words; the first unexpected one is named in the error.
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TAcquireOptions o;
    o.Module = ParseModuleChoice(args);

    const auto table = args.Value("table");
    if (!table) throw TUsageError("--table is required (for example --table X1:10,X2:2.5)");
    o.Table = ParseControlTable(*table, o.Module.Kind);
    // Any entry with a nonzero averaging field is refused, because acquire needs a value from
    // every entry in every frame.
    for (uint32_t word : o.Table)
        if (ControlWordAveraging(word) != 0)
            throw TUsageError("--table: '" + ReadableEntry(word, o.Module.Kind) +
                              "' gives no value in every frame (averaged entries are not measured by acquire)");

    // Supplies either a frame count or a time in milliseconds per block; the other field is 0.
    const TMeasurementLength length = MeasurementLength(args);
    o.Frames = length.Frames;
    o.TimeMs = length.TimeMs;

    if (const auto rate = args.Value("rate")) {
        // The upper bound depends on the family: 200 kHz for the E14-140 and 400 kHz for others.
        // ParseNumber lets 0 through, so the next line refuses it. Writing the test as !(x > 0)
        // also refuses NaN.
        o.RateKHz = ParseNumber(*rate, "--rate", 0.0, o.Module.Kind == TFamily::E140 ? 200.0 : 400.0);
        if (!(*o.RateKHz > 0.0)) throw TUsageError("--rate: the rate must be above 0 kHz");
    }
    // The minimum of 1 keeps the division on the next line from ever being by zero.
    if (const auto cycle = args.Value("cycle")) o.Cycle = static_cast<uint32_t>(ParseUnsigned(*cycle, "--cycle", 1, UINT32_MAX));
    // Compares against MaxFrames / Cycle instead of multiplying, so the check cannot overflow.
    // With --time, Frames is 0 and the check is skipped.
    if (o.Frames != 0 && o.Frames > MaxFrames / o.Cycle)
        throw TUsageError("--frames × --cycle: more than " + std::to_string(MaxFrames) + " frames");
    if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
    if (const auto sync = args.Value("sync")) o.Sync = ParseSync(*sync);
    // Analog modes are allowed only on the E140 family, so every later analog-only step can assume
    // an E14-140.
    if (IsAnalog(o.Sync) && o.Module.Kind != TFamily::E140)
        throw TUsageError("--sync: the L-791 has no analog synchronisation (none, ttl, ttl-frame)");

    const auto threshold = args.Value("threshold");
    const auto syncChannel = args.Value("sync-channel");
    // Both options only affect analog triggering, so giving them with none or TTL modes is an
    // error, not something silently ignored.
    if ((threshold || syncChannel) && !IsAnalog(o.Sync))
        throw TUsageError("--threshold and --sync-channel apply to the analog --sync modes only");
    if (syncChannel) o.SyncChannel = ParseChannelEntry(*syncChannel, "--sync-channel");
    if (threshold) {
        // E140VoltageList is safe to index here because analog sync has already been limited to
        // the E140. For example, a sync channel on the 2.5 V range gives limits of −2500 to 2500
        // mV, and the largest range of 10 V gives ±10000, which fits int16_t.
        const double rangeMv = E140VoltageList[ControlWordRange(SyncWord(o))] * 1000.0;
        o.ThresholdMv = static_cast<int16_t>(ParseSigned(*threshold, "--threshold", -static_cast<int64_t>(rangeMv),
                                                         static_cast<int64_t>(rangeMv)));
    }

    // An empty name is refused. For the CSV, "-" is accepted and means the standard output.
    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto raw = args.Value("raw")) {
        if (raw->empty()) throw TUsageError("--raw: the file name is empty");
        if (*raw == "-") throw TUsageError("--raw: the raw file cannot go to the standard output");
        o.RawPath = *raw;
    }
    if (const auto h5 = args.Value("h5")) {
        if (h5->empty()) throw TUsageError("--h5: the file name is empty");
        if (*h5 == "-") throw TUsageError("--h5: the recording cannot go to the standard output");
        o.H5Path = *h5;
    }
    // Catches identical spellings only. RunAcquire also passes the opened outputs to
    // RefuseOneFileTwice.
    if (!o.CsvPath.empty() && o.CsvPath == o.RawPath) throw TUsageError("--csv and --raw name the same file");
    if (!o.H5Path.empty() && (o.H5Path == o.CsvPath || o.H5Path == o.RawPath))
        throw TUsageError(std::string(o.H5Path == o.CsvPath ? "--csv" : "--raw") + " and --h5 name the same file");
    o.Timestamps = args.Has("timestamps");
    // The timestamp columns exist only in the CSV, so --timestamps without --csv is refused.
    if (o.Timestamps && o.CsvPath.empty()) throw TUsageError("--timestamps: give --csv, the columns go there");
    if (const auto url = args.Value("publish")) o.PublishUrl = ParseServerUrl(*url, "--publish");
    const auto subject = args.Value("subject");
    const auto buffer = args.Value("publish-buffer");
    // Publishing-only options without --publish are an error, not ignored.
    if ((subject || buffer || args.Has(NatsConfigOption) || args.Has(StreamOption)) && o.PublishUrl.empty())
        throw TUsageError("--subject, --publish-buffer, --nats-config and --stream go with --publish");
    if (subject) {
        // Refuses an empty subject, wildcards '*' and '>', spaces, a leading or trailing dot, and
        // an empty token. For example, "daq..x" and "daq.x." are both rejected.
        if (subject->empty() || subject->find_first_of("*> ") != std::string::npos || subject->front() == '.' ||
            subject->back() == '.' || subject->find("..") != std::string::npos)
            throw TUsageError("--subject: '" + *subject + "' is not a subject to publish to (names separated by '.', no wildcards)");
        o.Subject = *subject;
    }
    if (buffer) {
        // Bounded to 0..86400 s by ParseNumber; 0 itself is then refused because a zero buffer is
        // not allowed.
        o.PublishBufferS = ParseNumber(*buffer, "--publish-buffer", 0.0, 86400.0);
        if (!(o.PublishBufferS > 0.0)) throw TUsageError("--publish-buffer: give more than 0 seconds");
    }
    o.Nats = ParseNatsOptions(args);
    return o;
}

// Serves callers that consume frames instead of blocks; the adapter lives only for this call.
TAcquireResult Acquire(const TAcquireOptions& Options, const TToolContext& Context, TFrameSink& Sink)
{
    TFrameSinkAdapter sink(Sink);
    return AcquireInto(Options, Context, sink);
}

// The module session is owned here and released on return. The hooks capture locals by reference
// and are valid only while AcquireBlocks runs.
TAcquireResult AcquireInto(const TAcquireOptions& Options, const TToolContext& Context, TBlockSink& Sink)
{
    const std::unique_ptr<TModuleSession> module = OpenModule(Options.Module, Context);
    TProgressBar bar(*Context.Err, false);
    TAcquisitionHooks hooks;
    hooks.StopRequested = [&Context] { return StopRequested(Context); };
    // Runs once the module has reported its description and settled rate. It prints the start
    // line, the trigger line when sync is on, and then decides whether to show the progress bar.
    hooks.Started = [&](const std::string& description, double rateKHz) {
        *Context.Err << "vexa-measure: measuring " << ChannelCountText(Options.Table.size()) << " at "
                     << NumberText(rateKHz) << " kHz on " << description << "; Ctrl-C stops" << std::endl;
        if (Options.Sync != TSyncMode::None)
            *Context.Err << "vexa-measure: waiting for the trigger: " << TriggerText(Options) << std::endl;
        const TAcquisitionRequest request = RequestOf(Options);
        // Estimates the total duration in ms. With --time it is TimeMs × Cycle; otherwise it is
        // total samples divided by kHz. For example, 3000 frames × 4 channels at 200 kHz gives 60
        // ms, so no bar is shown. The bar appears only for runs longer than 1 s and only when the
        // context allows progress output.
        const double expectedMs = request.TimeMs != 0 ? static_cast<double>(request.TimeMs) * request.Cycle
                                  : rateKHz > 0.0 ? static_cast<double>(request.Frames * Options.Table.size()) / rateKHz
                                                  : 0.0;
        bar.Enable(Context.ProgressAllowed && expectedMs > 1000.0);
    };
    // Ends the waiting bar before printing, so the "triggered" line does not land inside a
    // half-drawn bar.
    hooks.Triggered = [&] {
        bar.Finish();
        *Context.Err << "vexa-measure: triggered" << std::endl;
    };
    // A waiting phase shows a label; measuring shows none.
    hooks.Progress = [&](double fraction, bool waiting) {
        if (bar.Enabled()) bar.Update(fraction, waiting ? "waiting for the trigger" : "");
    };
    TAcquireResult r = AcquireBlocks(*module, RequestOf(Options), Sink, hooks);
    // Also closes the bar when the measurement ended without a trigger or an error cut it short.
    bar.Finish();
    return r;
}

namespace {

// Formats with a fixed number of decimals, and a forced '+' when Sign is set. For example,
// Fixed(12.3456, 3, true) gives "+12.346".
std::string Fixed(double Value, int Decimals, bool Sign = false)
{
    char text[48];
    std::snprintf(text, sizeof text, Sign ? "%+.*f" : "%.*f", Decimals, Value);
    return text;
}

// The module's measured rate and frame 0, as the component estimated them at its last block.
void PrintRate(std::ostream& out, const TRateEstimate& rate)
{
    // Without a valid estimate only the reason line is printed, and no t0 line follows.
    if (!rate.Valid) {
        out << "measured rate: none (too short to measure, or not on the module's own clock)\n";
        return;
    }
    // The ppm offset is signed so that slow and fast clocks read differently. The t0 uncertainty
    // is converted from ns to µs.
    out << "measured rate: " << Fixed(rate.RateHz, 4) << " frames/s, " << Fixed(rate.Ppm, 3, true) << " ± "
        << Fixed(rate.PpmUncertainty, 3) << " ppm from " << Fixed(rate.NominalRateHz, 4) << '\n'
        << "t0: " << UtcText(rate.T0RealtimeNs) << " ± " << Fixed(rate.T0UncertaintyNs / 1000.0, 1) << " µs\n";
}

// Joins the ranges with ", ", taking the last frame as FirstFrame + Frames − 1. For example,
// sequences 5–7 starting at frame 1000 with 96 frames print "blocks 5-7 (frames 1000-1095)". An
// empty list gives "".
std::string RangesText(const std::vector<TSequenceRange>& ranges)
{
    std::string text;
    for (const TSequenceRange& r : ranges) {
        if (!text.empty()) text += ", ";
        text += "blocks " + std::to_string(r.FirstSequence) + "-" + std::to_string(r.LastSequence) + " (frames " +
                std::to_string(r.FirstFrame) + "-" + std::to_string(r.FirstFrame + r.Frames - 1) + ")";
    }
    return text;
}

// The publisher's account; true when blocks did not reach the server (dropped or never
// acknowledged), which the standard error also says.
bool PrintPublished(std::ostream& out, std::ostream& err, const TPublishSink& publisher, const std::string& url)
{
    // Takes one report snapshot so that every printed count comes from the same moment.
    const TPublishReport r = publisher.Report();
    out << "published: " << r.Messages << " blocks to " << publisher.Subject() << " on " << url << '\n'
        << "acknowledged: " << r.Acknowledged << " blocks, " << r.AcknowledgedFrames << " frames (" << r.Duplicates
        << " as duplicates, " << r.Resent << " sends repeated)\n"
        << "dropped: ";
    if (r.Dropped.empty()) out << "none\n";
    else out << r.DroppedMessages() << " blocks, " << r.DroppedFrames() << " frames: " << RangesText(r.Dropped) << '\n';
    if (!r.Unacknowledged.empty())
        out << "unacknowledged: " << r.UnacknowledgedMessages() << " blocks, " << r.UnacknowledgedFrames()
            << " frames: " << RangesText(r.Unacknowledged) << '\n';
    // A missing ModuleAcknowledged counts as loss even when no dropped or unacknowledged range is
    // listed.
    const bool lost = !r.Dropped.empty() || !r.Unacknowledged.empty() || !r.ModuleAcknowledged;
    if (lost)
        err << "vexa-measure: " << r.DroppedFrames() + r.UnacknowledgedFrames()
            << " frames did not reach the server" << (r.LastError.empty() ? "" : " (last refusal: " + r.LastError + ")")
            << std::endl;
    return lost;
}

}  // namespace

std::string UtcText(int64_t RealtimeNs)
{
    constexpr int64_t NsPerSecond = 1000000000;
    // Rounds the seconds toward minus infinity so that the microsecond part is never negative. For
    // example, −1 ns gives seconds −1 and micro 999999, which prints 1969-12-31T23:59:59.999999Z.
    const int64_t seconds = RealtimeNs >= 0 ? RealtimeNs / NsPerSecond : (RealtimeNs - (NsPerSecond - 1)) / NsPerSecond;
    const int64_t micro = (RealtimeNs - seconds * NsPerSecond) / 1000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micro));
    return text;
}

// Returns the process exit code. Usage and file problems before the measurement leave by exception
// from the writer and parsing helpers.
int RunAcquire(const TAcquireOptions& Options, const TToolContext& Context)
{
    // Opened before the module is looked for: an output that cannot be created, or two that are
    // one file, cost no measurement. A missing file created here goes again if nothing is measured.
    TFrameWriter writer;
    // The standard output stream and its descriptor are passed along so that "-" can be written
    // there and compared with the other outputs.
    if (!Options.CsvPath.empty()) writer.OpenCsv(Options.CsvPath, *Context.Out, Context.OutFd, Options.Timestamps);
    if (!Options.RawPath.empty()) writer.OpenRaw(Options.RawPath);
    if (!Options.H5Path.empty()) writer.OpenH5(Options.H5Path);
    // Runs after all three outputs are open, so every pair is compared.
    RefuseOneFileTwice(writer.Outputs());
    // The server is reached before the module is looked for, as the files are opened.
    TPublishSink* publisher = nullptr;
    if (!Options.PublishUrl.empty()) {
        auto transport = ConnectNats(Options.PublishUrl, Options.Nats, "vexa-measure acquire");
        transport::TStreamSettings stream;
        stream.Stream = Options.Nats.Stream;
        stream.Subjects = transport::CoveringSubjects(Options.Subject.empty() ? std::string("daq.x") : Options.Subject);
        std::unique_ptr<transport::TPublisherLink> link;
        // Transport errors are rethrown as TToolError carrying the transport's message.
        try {
            link = transport->Publisher(stream);
        } catch (const transport::ETransportError& e) {
            throw TToolError(e.what());
        }
        TPublishOptions po;
        po.Subject = Options.Subject;
        po.BufferSeconds = Options.PublishBufferS;
        // The writer takes ownership of the publish sink. The raw pointer stays valid until the
        // writer is destroyed at the end of this function, and it is used only for the report.
        auto sink = std::make_unique<TPublishSink>(std::move(link), po);
        publisher = sink.get();
        writer.AddSink(std::move(sink));
    }
    // The writer is ended by the measurement, which reports a write lost on closing.
    TAcquireResult r = AcquireInto(Options, Context, writer);

    // When the CSV goes to the standard output, the summary goes to the standard error so the CSV
    // stream holds nothing else.
    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    std::string koef;
    // Joins the calibration coefficients with commas and no spaces.
    for (float k : r.Koef) koef += (koef.empty() ? "" : ",") + NumberText(k);
    out << "module: " << r.Module << '\n'
        << "table: " << ReadableTable(Options.Table, Options.Module.Kind) << " ("
        << ChannelCountText(Options.Table.size()) << ")\n"
        << "rate: " << NumberText(r.RateKHz) << " kHz\n";
    PrintRate(out, r.Rate);
    out << "calibration: " << koef << '\n' << "frames: " << writer.Frames() << '\n';
    const std::vector<TChannelStats> stats = writer.Stats();
    PrintStats(out, Options.Table, Options.Unit, stats, Options.Module.Kind);
    out << "lost samples: " << r.LostSamples << '\n';
    if (!Options.CsvPath.empty()) out << "csv: " << (Options.CsvPath == "-" ? "standard output" : Options.CsvPath) << '\n';
    if (!Options.RawPath.empty()) out << "raw: " << Options.RawPath << '\n';
    if (!Options.H5Path.empty()) out << "h5: " << Options.H5Path << '\n';
    bool publishLost = false;
    if (publisher != nullptr) publishLost = PrintPublished(out, *Context.Err, *publisher, Options.PublishUrl);
    // Flushed before the warnings go to the error stream, so the summary comes first on a shared
    // terminal.
    out.flush();
    if (r.LostSamples != 0)
        *Context.Err << "vexa-measure: warning: " << r.LostSamples
                     << " samples were overwritten before they were read; the values jump there" << std::endl;
    // The limits 8000 for the E14-140 and 8191 otherwise are only printed here; the count itself
    // comes from the writer.
    if (writer.BeyondFullScale() != 0)
        *Context.Err << "vexa-measure: warning: " << writer.BeyondFullScale()
                     << " samples beyond the full scale (±" << (Options.Module.Kind == TFamily::E140 ? 8000 : 8191)
                     << ") of their range" << std::endl;
    // The exit code is checked in this order: a failure beats a Ctrl-C stop, and a stop beats a
    // publishing loss. A run that measured fully but lost published blocks still exits with
    // ExitFailure.
    if (!r.Failure.empty()) {
        *Context.Err << "vexa-measure: " << r.Failure << std::endl;
        return ExitFailure;
    }
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << writer.Frames() << " complete frames written" << std::endl;
        return StopExitCode(Context);
    }
    return publishLost ? ExitFailure : ExitOk;
}

}  // namespace vexa::measure
