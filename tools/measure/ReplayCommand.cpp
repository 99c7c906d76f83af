/*
 * Implements the replay command: ParseReplayArgs checks the words against the kind of file, and
 * RunReplay converts the file into a TFrameWriter and prints the summary. The file's first bytes
 * decide the path. An HDF5 recording supplies its own family, table and calibration for the chosen
 * module, while a raw file takes them from --kind, --table and --koef. Both paths open the input,
 * then the outputs through OpenOutputs, then replay with a stop check that polls the context. The
 * writer's frame count, statistics and out-of-scale count feed the summary and the warnings.
 */
#include "ReplayCommand.h"

#include "ADCModel.h"
#include "ArgList.h"
#include "ControlTable.h"
#include "FrameWriter.h"
#include "Hdf5Reading.h"
#include "RawReplay.h"
#include "RecordingReplay.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string ReplayHelp()
{
    return "usage: vexa-measure replay FILE --table TABLE [--kind K] [--csv OUT] [--raw OUT] [--unit U] [--koef K]\n"
           "       vexa-measure replay RECORDING.h5 [--serial S] [--csv OUT] [--raw OUT] [--unit U] [--timestamps]\n"
           "\n"
           "Converts a raw measurement file (recorded with `acquire --raw`) or an HDF5 recording\n"
           "(`acquire --h5`) without a device, as the ADC component replays it. Prints the\n"
           "statistics of every logical channel; writes the CSV and the raw file when asked.\n"
           "\n"
           "A recording (a file that starts with HDF5's signature) names its module's family, table\n"
           "and calibration, so --table, --koef and --kind are refused for it. Its frames keep their\n"
           "indexes (a loss shows as a jump) and, with --timestamps, their times on the module's\n"
           "measured timeline, as acquire wrote them. A recording of several modules needs --serial.\n"
           "A damaged recording (cut short, another format version, an object of the wrong type or\n"
           "shape) is refused with what is wrong (exit 1).\n"
           "\n"
           "A raw file has no header: sample k belongs to logical channel k mod the table's length,\n"
           "and --kind says which family recorded it (e140, the default: 16-bit codes; l791: 4-byte\n"
           "records), so an L-791 file is never read as E14-140 codes unless asked to be. Records of\n"
           "an L-791 file that name another table position than their place are warned about.\n"
           "Works block by block in bounded memory whatever the file's size; Ctrl-C stops and\n"
           "keeps the complete frames written. Warns about a last, incomplete frame and about\n"
           "codes beyond the full scale (E14-140 ±8000, L-791 ±8191) of the ranges.\n"
           "\n"
           "  --table TABLE   raw files: the control table in force at recording (same forms as acquire)\n"
           "  --kind K        raw files: e140 (default) or l791, the family that recorded the file\n"
           "  --koef K        raw files: the module's ADC calibration as acquire prints it, separated\n"
           "                  by ',': 8 numbers for the E14-140 (offsets of ranges 0-3, then their\n"
           "                  scales), 16 for the L-791 (ranges 0-7); default offsets 0, scales 1\n"
           "  --serial S      recordings: the module to replay (default: the only one)\n"
           "  --timestamps    recordings: the CSV starts each line with frame and t, as acquire's does\n"
           "  --csv OUT       write the values as CSV (same layout as acquire); `-` writes them to\n"
           "                  the standard output (the summary then goes to the standard error)\n"
           "  --raw OUT       write the family's raw measurement file, as acquire --raw does\n"
           "  --unit U        V (default), mV or code\n"
           "  --help          this text\n"
           "\n"
           "The file is opened before the outputs, which replace what their files held only then;\n"
           "no output can be the file replayed (also not through `--csv -`).\n"
           "Exit codes: 0 done, 1 the file cannot be read or an output written, 2 bad arguments or\n"
           "an output is the file replayed, 130 stopped by Ctrl-C, 143 by SIGTERM.\n";
}

TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words)
{
    // Seven options take a value and two are flags. The raw-file check below asks both Value and
    // Has for each name, which covers --serial as a value and --timestamps as a flag.
    const TArgList args(Words, {"table", "csv", "raw", "unit", "koef", "kind", "serial"}, {"help", "timestamps"});
    TReplayOptions o;
    if (args.Positionals().empty()) throw TUsageError("give the raw measurement file: vexa-measure replay FILE ...");
    if (args.Positionals().size() > 1) throw TUsageError("unexpected argument '" + args.Positionals()[1] + "'");
    o.File = args.Positionals().front();
    // The start of the file is read already here, so which options are allowed depends on the
    // file's content, not on its name.
    o.Recording = IsHdf5File(o.File);
    if (o.Recording) {
        for (const char* own : {"table", "koef", "kind"})
            if (args.Value(own))
                throw TUsageError(std::string("--") + own + ": " + o.File +
                                  " is a recording, which names its own table, calibration and module kind");
        if (const auto serial = args.Value("serial")) o.Serial = *serial;
        o.Timestamps = args.Has("timestamps");
    } else {
        for (const char* recordingOnly : {"serial", "timestamps"})
            if (args.Value(recordingOnly) || args.Has(recordingOnly))
                throw TUsageError(std::string("--") + recordingOnly + ": " + o.File +
                                  " is not an HDF5 recording (a raw file names no module and holds no times)");
    }
    if (!o.Recording) {
        // --kind is parsed before --table and --koef because both depend on the family: how table
        // entries are read and how many coefficients are expected.
        if (const auto kind = args.Value("kind")) {
            try {
                o.Kind = ParseFamily(*kind);
            } catch (const TBadSetting& e) {
                throw TUsageError(std::string("--kind: ") + e.what());
            }
        }
        const auto table = args.Value("table");
        if (!table) throw TUsageError("--table is required: the control table the file was recorded with");
        o.Table = ParseControlTable(*table, o.Kind);
        // Entries with averaging set give no value in every frame, which would break the rule that
        // sample k belongs to channel k mod the table's length. Any such entry refuses the whole
        // table.
        for (uint32_t word : o.Table)
            if (ControlWordAveraging(word) != 0)
                throw TUsageError("--table: '" + ReadableEntry(word, o.Kind) +
                                  "' gives no value in every frame (averaged entries are not replayed)");
    }
    if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto raw = args.Value("raw")) {
        if (raw->empty()) throw TUsageError("--raw: the file name is empty");
        if (*raw == "-") throw TUsageError("--raw: the raw file cannot go to the standard output");
        o.RawPath = *raw;
    }
    // Only the names are compared here; OpenOutputs later hands the input and every opened output
    // to RefuseOneFileTwice.
    if (!o.CsvPath.empty() && o.CsvPath == o.RawPath) throw TUsageError("--csv and --raw name the same file");
    if (const auto koef = args.Value("koef")) {
        std::string_view rest = *koef;
        // Splits on commas: "0,0,0,0,1,1,1,1" gives 8 floats, each first checked to lie within
        // ±1e30. The last field has no comma after it and ends the loop.
        while (true) {
            const size_t comma = rest.find(',');
            const double v = ParseNumber(rest.substr(0, comma), "--koef", -1e30, 1e30);
            o.Koef.push_back(static_cast<float>(v));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // The count must equal the family's KoefCount exactly: 8 for the E14-140 and 16 for the
        // L-791, as the help lists. For a recording, --koef was already refused above.
        const size_t count = ModelOf(o.Kind).KoefCount;
        if (o.Koef.size() != count)
            throw TUsageError("--koef: give " + std::to_string(count) + " numbers, not " + std::to_string(o.Koef.size()));
    }
    return o;
}

namespace {

// The outputs opened after the input, and refused when one of them is the input.
void OpenOutputs(TFrameWriter& writer, const TReplayOptions& o, const TToolContext& c, const TNamedFile& input)
{
    if (!o.CsvPath.empty()) writer.OpenCsv(o.CsvPath, *c.Out, c.OutFd, o.Timestamps);
    if (!o.RawPath.empty()) writer.OpenRaw(o.RawPath);
    std::vector<TNamedFile> files = writer.Outputs();
    // The input goes first in the list, so it is among the files checked for appearing twice; this
    // catches an output that names the replayed file.
    files.insert(files.begin(), input);
    RefuseOneFileTwice(files);
}

}  // namespace

int RunReplay(const TReplayOptions& Options, const TToolContext& Context)
{
    TFrameWriter writer;
    TStreamDescription description;
    TReplayResult r;
    // Passed to both replay paths, so a stop request from the context ends the replay with the
    // frames written so far.
    const auto stop = [&Context] { return StopRequested(Context); };
    std::string recorded;  // the recorded module, in the summary
    if (Options.Recording) {
        const TRecordingInput input = OpenRecordingInput(Options.File);
        const size_t module = ChooseModule(*input.Reading, Options.Serial);
        const TRecordedModule& m = input.Reading->Module(module);
        // Kept for the summary's module line; a raw file leaves it empty, and no such line is
        // printed.
        recorded = std::string(ModuleKindName(m.Identity.Kind)) + " " + m.Identity.Serial;
        // Opened only after the module is chosen, so a recording whose module is not named also
        // leaves existing output files as they were.
        OpenOutputs(writer, Options, Context, input.Named());
        description = RecordedStream(m, Options.Unit);
        r = ReplayRecording(input, module, description, writer, stop);
    } else {
        TRawInput input = OpenRawInput(Options.File);
        OpenOutputs(writer, Options, Context, input.Named());
        // A raw file carries nothing of its own: family, table, unit and calibration all come from
        // the options, and an empty Koef means offsets 0 and scales 1.
        description.Family = Options.Kind;
        description.Table = Options.Table;
        description.Unit = Options.Unit;
        description.Koef = Options.Koef;
        r = ReplayRaw(input, description, writer, stop);
    }
    const TFamily kind = description.Family;
    const std::vector<uint32_t>& table = description.Table;

    // With the CSV on the standard output, the summary moves to the standard error so that the CSV
    // stream holds only CSV.
    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    out << "file: " << Options.File << '\n';
    if (!recorded.empty()) out << "module: " << recorded << '\n';
    out << "table: " << ReadableTable(table, kind) << " (" << ChannelCountText(table.size()) << ")\n"
        << "frames: " << writer.Frames() << '\n';
    PrintStats(out, table, Options.Unit, writer.Stats(), kind);
    if (!Options.CsvPath.empty()) out << "csv: " << (Options.CsvPath == "-" ? "standard output" : Options.CsvPath) << '\n';
    if (!Options.RawPath.empty()) out << "raw: " << Options.RawPath << '\n';
    out.flush();
    const std::string family = FamilyName(kind);
    // Warnings follow the complete summary. For example, 3 trailing samples and 1 lone byte print
    // "(3 samples and a lone byte)".
    if (r.TrailingSamples != 0 || r.LoneBytes != 0)
        *Context.Err << "vexa-measure: warning: the file ends with an incomplete frame (" << r.TrailingSamples
                     << (r.TrailingSamples == 1 ? " sample" : " samples")
                     << (r.LoneBytes == 0   ? ""
                         : r.LoneBytes == 1 ? " and a lone byte"
                                            : " and " + std::to_string(r.LoneBytes) + " lone bytes")
                     << "), left out: was the file recorded with this table?" << std::endl;
    if (r.MisplacedRecords != 0)
        *Context.Err << "vexa-measure: warning: " << r.MisplacedRecords
                     << " records name another table position than their place in the file: was the file recorded "
                        "with this table?"
                     << std::endl;
    if (writer.BeyondFullScale() != 0)
        *Context.Err << "vexa-measure: warning: " << writer.BeyondFullScale() << " samples beyond the full scale (±"
                     << NumberText(ModelOf(kind).FullScaleCode) << ") of their range"
                     << (Options.Recording ? std::string() : ": is this a raw file of an " + family + "?") << std::endl;
    // A stop is reported after the summary and warnings, and returns the context's stop exit code
    // (130 or 143 in the help) instead of ExitOk.
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << writer.Frames() << " complete frames written" << std::endl;
        return StopExitCode(Context);
    }
    return ExitOk;
}

}  // namespace vexa::measure
