/*
 * Parses and runs the multi-module form of `acquire`. NamesInstrument tells from the words whether
 * this form applies. ParseInstrumentArgs turns them into TInstrumentOptions and raises TUsageError
 * for single-module options and impossible combinations before any device is touched.
 * RunInstrumentAcquire opens the outputs first, then the session, parses each table for its
 * module's family, and runs TInstrumentSession::Acquire into a fan of the given sinks. It then
 * prints the summary and warnings, and the exit code checks the run's failure first, then
 * interruption, then returns ExitOk.
 */
#include "InstrumentCommand.h"

#include <cstdio>
#include <memory>
#include <set>

#include "ArgList.h"
#include "FileIdentity.h"
#include "InstrumentCsvSink.h"
#include "InstrumentHdf5Sink.h"
#include "InstrumentSinkFan.h"
#include "NumberText.h"
#include "SinkOutput.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {


// Options of a single-module acquisition that an instrument does not take, and why.
struct TRefused {
    const char* Option;
    const char* Why;
};
// Each of these names is registered as a value option so the parser accepts it; its mere presence
// then raises TUsageError reading "--OPTION with --module: WHY".
constexpr TRefused RefusedOptions[] = {
    {"kind", "each --module is found by its serial number, whatever its family"},
    {"serial", "name every module with --module SERIAL[:TABLE]"},
    {"slot", "name every module with --module SERIAL[:TABLE]"},
    {"unit", "an instrument's merged values are volts"},
    {"cycle", "an instrument measures one run (--frames or --time)"},
    {"threshold", "an instrument starts by --sync clock, ttl-start or none"},
    {"sync-channel", "an instrument starts by --sync clock, ttl-start or none"},
    {"raw", "an instrument writes one CSV (--csv) and one recording (--h5)"},
};

// Same formatting as for `info`: Decimals digits after the point, and with Sign a '+' before
// positive values.
std::string Fixed(double Value, int Decimals, bool Sign = false)
{
    char text[48];
    std::snprintf(text, sizeof text, Sign ? "%+.*f" : "%.*f", Decimals, Value);
    return text;
}

// Serial and table of one --module value.
TInstrumentModuleOption ParseModuleOption(const std::string& text)
{
    TInstrumentModuleOption m;
    // Splits at the first colon, so "1D356895:X1:10,X2:2.5" gives serial "1D356895" and table
    // "X1:10,X2:2.5"; without a colon substr(0, npos) takes the whole text and the table stays
    // empty, meaning --table.
    const size_t colon = text.find(':');
    m.Serial = text.substr(0, colon);
    if (colon != std::string::npos) m.Table = text.substr(colon + 1);
    // ":X1:10" has an empty serial and "S:" an empty table after the colon; the latter is refused
    // rather than falling back to --table.
    if (m.Serial.empty()) throw TUsageError("--module: '" + text + "' names no serial number (SERIAL[:TABLE])");
    if (colon != std::string::npos && m.Table.empty())
        throw TUsageError("--module " + m.Serial + ": the table after ':' is empty");
    return m;
}

void PrintSummary(std::ostream& out, const TInstrumentOptions& o, const TInstrumentResult& r)
{
    const TInstrumentDescription& d = r.Description;
    // With no modules described the leader prints as empty, so d.Leader is never used as an index
    // into an empty list.
    out << "instrument: " << d.Modules.size() << " modules, sync " << SyncModeName(d.Sync) << ", leader "
        << (d.Modules.empty() ? std::string() : d.Modules[d.Leader].Serial) << '\n'
        << "frames: " << r.Frames << '\n';
    // The loop runs over the shorter of the described and result lists, so the two are indexed
    // together without overrun.
    for (size_t i = 0; i < d.Modules.size() && i < r.Modules.size(); ++i) {
        const TInstrumentModuleInfo& m = d.Modules[i];
        const TInstrumentModuleResult& mr = r.Modules[i];
        out << "module " << m.Serial << ": " << m.Description << (i == d.Leader ? ", leader" : "") << '\n'
            << "  table: " << ReadableTable(m.Table, m.Family) << " (" << ChannelCountText(m.Table.size()) << ")\n"
            << "  rate: " << NumberText(m.RateKHz) << " kHz\n"
            << "  frames delivered: " << mr.DeliveredFrames << ", lost samples: " << mr.LostSamples << '\n';
        if (mr.Rate.Valid)
            out << "  measured rate: " << Fixed(mr.Rate.RateHz, 4) << " frames/s, " << Fixed(mr.Rate.Ppm, 3, true)
                << " ± " << Fixed(mr.Rate.PpmUncertainty, 3) << " ppm\n";
        else
            out << "  measured rate: none (too short to measure, or on the leader's clock)\n";
        if (mr.Alignment.Valid)
            out << "  alignment: offset " << Fixed(mr.Alignment.OffsetNs, 0) << " ns ± "
                << Fixed(mr.Alignment.UncertaintyNs, 0) << " ns\n";
        else
            out << "  alignment: not known yet\n";
    }
    // A CSV path of "-" is reported as the standard output.
    if (!o.CsvPath.empty()) out << "csv: " << (o.CsvPath == "-" ? "standard output" : o.CsvPath) << '\n';
    if (!o.H5Path.empty()) out << "h5: " << o.H5Path << '\n';
}

}  // namespace

std::string InstrumentHelp()
{
    return "Several modules as one instrument:\n"
           "usage: vexa-measure acquire --module SERIAL[:TABLE] --module SERIAL[:TABLE] ...\n"
           "                            [--sync clock|ttl-start|none] (--frames N | --time MS) [options]\n"
           "  --module S[:T]  a module (E14-140 or L-791) by serial number, with its table T in the\n"
           "                  --table syntax (X1:10,X2:2.5); without T it takes --table. Give two or more\n"
           "  --sync MODE     clock: the leader's conversion clock drives the others (E14-140s only,\n"
           "                  tables of one length; wire its clock output to their clock inputs);\n"
           "                  ttl-start: every module starts on one TTL pulse and runs on its own\n"
           "                  clock, the others resampled onto the leader's frames; none (default):\n"
           "                  a software start, offsets and drift estimated from arrival times\n"
           "  --leader S      the module whose frames are the timeline (default: the first)\n"
           "  --start-output S:BIT  ttl-start: module S's digital output BIT (0-15) gives the start\n"
           "                  pulse once every module waits (default: the pulse comes from the lab)\n"
           "  --frames N / --time MS  merged frames, or at least MS ms of the leader's timeline\n"
           "  --rate KHZ      every module's sample rate (default: each module's own default)\n"
           "  --hold S        ttl-start, none: the leader's rows are merged S seconds late (default 5,\n"
           "                  at most the whole run), so that the others' rows are placed with the\n"
           "                  rates measured over S more seconds (0: as soon as every module has them)\n"
           "  --csv FILE      one line per leader frame: every module's channels in volts (columns\n"
           "                  \"SERIAL INPUT...\"), `nan` where a module has no data for the frame,\n"
           "                  and per module a column \"SERIAL present\" (1 data, 0 missing)\n"
           "  --timestamps    the lines start with the leader's frame index and its time in seconds\n"
           "  --h5 FILE       record the run in HDF5: a group per module with its codes and blocks as\n"
           "                  it delivered them, its settings, the sync mode, and its alignment on the\n"
           "                  leader's timeline (offset and uncertainty, updated as they are measured)\n"
           "The summary gives every module's frames, lost samples, measured rate (ppm) and where its\n"
           "data lie on the leader's timeline (offset ± uncertainty in ns).\n"
           "Exit codes: 0 done; 1 a module failed or was disconnected during the run (the CSV holds\n"
           "what was merged before), or an output was lost; 2 bad arguments, a serial not found, a\n"
           "table a module refuses, an instrument that cannot start as asked; 130/143 stopped.\n";
}

// Scanning stops at "--", after which words are not options; both "--module X" and "--module=X"
// count, the latter found by the rfind prefix test at position 0.
bool NamesInstrument(const std::vector<std::string>& Words)
{
    for (const std::string& w : Words) {
        if (w == "--") return false;
        if (w == "--module" || w.rfind("--module=", 0) == 0) return true;
    }
    return false;
}

TInstrumentOptions ParseInstrumentArgs(const std::vector<std::string>& Words)
{
    // The refused names are added as value options so that they parse and are then refused by
    // name, with the reason, instead of as unknown options.
    std::set<std::string> values{"table", "frames", "time", "rate", "sync", "leader", "start-output", "hold", "csv", "h5"};
    for (const TRefused& r : RefusedOptions) values.insert(r.Option);
    // "module" is read with Values, which keeps every occurrence in the order given.
    const TArgList args(Words, values, {"help", "timestamps"}, {"module"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    for (const TRefused& r : RefusedOptions)
        if (args.Has(r.Option)) throw TUsageError(std::string("--") + r.Option + " with --module: " + r.Why);

    TInstrumentOptions o;
    std::set<std::string> serials;
    for (const std::string& text : args.Values("module")) {
        TInstrumentModuleOption m = ParseModuleOption(text);
        // A serial that the set already holds is refused, so each module appears once.
        if (!serials.insert(m.Serial).second) throw TUsageError("--module " + m.Serial + " is given twice");
        o.Modules.push_back(std::move(m));
    }
    // --sync is read before the module count check, so that check's message can name the mode
    // given.
    if (const auto sync = args.Value("sync")) {
        const auto mode = SyncModeFromName(*sync);
        if (!mode) throw TUsageError("--sync: '" + *sync + "' is not a mode of an instrument (clock, ttl-start, none)");
        o.Sync = *mode;
    }
    // Fewer than two modules is refused; without --sync the message points a single module to
    // --serial and --table.
    if (o.Modules.size() < 2)
        throw TUsageError(args.Has("sync") ? "--sync " + std::string(SyncModeName(o.Sync)) +
                                                 " needs several modules: give --module at least twice"
                                           : "an instrument needs several modules: give --module at least twice "
                                             "(one module: --serial S --table T)");
    if (const auto table = args.Value("table")) o.Table = *table;
    // Every module needs a table text, its own or --table's; it is only checked here, because
    // parsing waits until the module's family is known.
    for (const TInstrumentModuleOption& m : o.Modules)
        if (m.Table.empty() && o.Table.empty())
            throw TUsageError("--module " + m.Serial + ": give its table (--module " + m.Serial +
                              ":X1:10,X2:10) or --table for every module");

    if (const auto leader = args.Value("leader")) {
        if (!serials.count(*leader)) throw TUsageError("--leader " + *leader + ": not one of the --module serials");
        o.Leader = *leader;
    }
    if (const auto output = args.Value("start-output")) {
        // This relies on --sync having been read above, so the mode is already set when
        // --start-output is checked.
        if (o.Sync != TSyncMode::TtlStart) throw TUsageError("--start-output applies to --sync ttl-start only");
        // The split is at the last colon: "1D356895:0" gives serial "1D356895" and bit 0, and
        // ParseUnsigned keeps the bit within 0..15.
        const size_t colon = output->rfind(':');
        if (colon == std::string::npos) throw TUsageError("--start-output: give SERIAL:BIT (for example 1D356895:0)");
        o.StartOutputSerial = output->substr(0, colon);
        if (!serials.count(*o.StartOutputSerial))
            throw TUsageError("--start-output " + *o.StartOutputSerial + ": not one of the --module serials");
        o.StartOutputBit = static_cast<uint32_t>(ParseUnsigned(output->substr(colon + 1), "--start-output", 0, 15));
    }

    const TMeasurementLength length = MeasurementLength(args);
    o.Frames = length.Frames;
    o.TimeMs = length.TimeMs;
    if (const auto rate = args.Value("rate")) {
        o.RateKHz = ParseNumber(*rate, "--rate", 0.0, 400.0);
        // ParseNumber allows 0..400; the negated comparison then refuses 0 and any value that does
        // not compare greater than 0.
        if (!(*o.RateKHz > 0.0)) throw TUsageError("--rate: the rate must be above 0 kHz");
    }
    if (const auto hold = args.Value("hold")) {
        // On one clock there is no drift to estimate, so --hold with clock is refused.
        if (o.Sync == TSyncMode::Clock) throw TUsageError("--hold applies to --sync ttl-start and none: on one clock nothing is estimated");
        o.HoldSeconds = ParseNumber(*hold, "--hold", 0.0, 3600.0);
    }
    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto h5 = args.Value("h5")) {
        if (h5->empty()) throw TUsageError("--h5: the file name is empty");
        if (*h5 == "-") throw TUsageError("--h5: the recording cannot go to the standard output");
        // Only identical texts are caught here, which needs --csv parsed first; two paths that are
        // one file are caught later by RefuseOneFileTwice.
        if (*h5 == o.CsvPath) throw TUsageError("--csv and --h5 name the same file");
        o.H5Path = *h5;
    }
    o.Timestamps = args.Has("timestamps");
    // --timestamps changes only the CSV columns, so it needs --csv.
    if (o.Timestamps && o.CsvPath.empty()) throw TUsageError("--timestamps: give --csv, the columns go there");
    return o;
}

int RunInstrumentAcquire(const TInstrumentOptions& Options, const TToolContext& Context)
{
    // Opened before the modules are looked for: a file that cannot be created, or two outputs
    // that are one file, cost nothing.
    std::vector<TNamedFile> named;
    std::unique_ptr<TInstrumentCsvSink> csv;
    if (!Options.CsvPath.empty()) {
        auto output = std::make_unique<TSinkOutput>("--csv", Options.CsvPath, Context.Out, Context.OutFd);
        named.push_back(output->Named());
        csv = std::make_unique<TInstrumentCsvSink>(std::move(output), Options.Timestamps);
    }
    std::unique_ptr<TInstrumentHdf5Sink> h5;
    if (!Options.H5Path.empty()) {
        h5 = std::make_unique<TInstrumentHdf5Sink>("--h5", Options.H5Path);
        named.push_back(h5->Named());
    }
    // Two outputs that are the same file are refused here, before any module is opened.
    RefuseOneFileTwice(named);

    std::vector<std::string> serials;
    for (const TInstrumentModuleOption& m : Options.Modules) serials.push_back(m.Serial);
    // The wait reaches the components through the session, which exists before any wait runs.
    auto self = std::make_shared<TInstrumentSession*>(nullptr);
    std::unique_ptr<TInstrumentSession> session;
    try {
        // The lambda holds its own copy of the shared cell, which stays null until the session
        // pointer is stored just after construction; the wait always reaches the first module's
        // component.
        session = std::make_unique<TInstrumentSession>(
            serials, ToolWait(Context, [self]() -> TVexaLComp& { return (*self)->Module(0).Vexa(); }));
    } catch (const TNoDevice& e) {
        // A serial that is not found becomes a usage error, so it exits with 2.
        throw TUsageError(e.what());
    }
    *self = session.get();

    std::vector<TInstrumentModule> modules;
    TInstrumentRequest request;
    request.Sync = Options.Sync;
    request.Frames = Options.Frames;
    request.TimeMs = Options.TimeMs;
    request.HoldSeconds = Options.HoldSeconds;
    for (size_t i = 0; i < Options.Modules.size(); ++i) {
        const TInstrumentModuleOption& option = Options.Modules[i];
        // The family comes from the opened module, so one --table text can be parsed differently
        // for each module.
        const TFamily family = session->Module(i).Family();
        TInstrumentModule m;
        m.Serial = option.Serial;
        try {
            m.Settings.Table = ParseControlTable(option.Table.empty() ? Options.Table : option.Table, family);
        } catch (const TBadSetting& e) {
            // A table the module's family refuses becomes a usage error naming the serial and the
            // family.
            throw TUsageError("--module " + option.Serial + " (" + FamilyName(family) + "): " + e.what());
        }
        // 0 stands for "not given", which cannot clash with a real rate because parsing refuses 0.
        m.Settings.RateKHz = Options.RateKHz.value_or(0.0);
        modules.push_back(std::move(m));
        // Without --leader, request.Leader keeps whatever TInstrumentRequest starts with.
        if (Options.Leader && *Options.Leader == option.Serial) request.Leader = i;
        if (Options.StartOutputSerial && *Options.StartOutputSerial == option.Serial)
            request.StartOutput = TInstrumentStartOutput{i, Options.StartOutputBit};
    }

    // Every output given gets the run; without one the merged blocks are counted only.
    std::vector<TInstrumentSink*> outputs;
    if (csv) outputs.push_back(csv.get());
    if (h5) outputs.push_back(h5.get());
    TInstrumentSinkFan sink(std::move(outputs));

    TAcquisitionHooks hooks;
    hooks.StopRequested = [&Context] { return StopRequested(Context); };
    hooks.Started = [&](const std::string& leader, double rateKHz) {
        *Context.Err << "vexa-measure: measuring " << Options.Modules.size() << " modules as one instrument (sync "
                     << SyncModeName(Options.Sync) << "), leader " << leader << " at " << NumberText(rateKHz)
                     << " kHz; Ctrl-C stops" << std::endl;
        // The waiting message appears only when the pulse comes from outside, not from a module's
        // output.
        if (Options.Sync == TSyncMode::TtlStart && !Options.StartOutputSerial)
            *Context.Err << "vexa-measure: waiting for the TTL start pulse" << std::endl;
    };
    hooks.Triggered = [&Context] { *Context.Err << "vexa-measure: triggered" << std::endl; };
    const TInstrumentResult r = session->Acquire(modules, request, sink, hooks);

    // When the CSV goes to the standard output, the summary goes to the error stream so it does
    // not mix with the CSV lines.
    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    PrintSummary(out, Options, r);
    out.flush();
    // Result and description lists are indexed by the same position here, so they must stay in the
    // same order.
    for (size_t i = 0; i < r.Modules.size(); ++i)
        if (r.Modules[i].LostSamples != 0)
            *Context.Err << "vexa-measure: warning: module " << r.Description.Modules[i].Serial << " lost "
                         << r.Modules[i].LostSamples << " samples; its rows there are nan, present 0" << std::endl;
    // A failure wins over a stop: a run that both failed and was interrupted returns ExitFailure.
    if (!r.Failure.empty()) {
        *Context.Err << "vexa-measure: " << r.Failure << std::endl;
        return ExitFailure;
    }
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << r.Frames << " merged frames written" << std::endl;
        return StopExitCode(Context);
    }
    return ExitOk;
}

}  // namespace vexa::measure
