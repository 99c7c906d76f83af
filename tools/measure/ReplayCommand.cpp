#include "ReplayCommand.h"

#include "ADCModel.h"
#include "ArgList.h"
#include "ControlTable.h"
#include "FrameWriter.h"
#include "RawReplay.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string ReplayHelp()
{
    return "usage: vexa-measure replay FILE --table TABLE [--kind K] [--csv OUT] [--unit U] [--koef K]\n"
           "\n"
           "Converts a raw measurement file (recorded with `acquire --raw`) without a device, as\n"
           "the ADC component replays it: sample k belongs to logical channel k mod the table's\n"
           "length. Prints the statistics of every logical channel; writes the CSV when asked.\n"
           "A raw file has no header: --kind says which family recorded it (e140, the default:\n"
           "16-bit codes; l791: 4-byte records), and an L-791 file is never read as E14-140 codes\n"
           "unless asked to be. Records of an L-791 file that name another table position than\n"
           "their place are warned about.\n"
           "Works block by block in bounded memory whatever the file's size; Ctrl-C stops and\n"
           "keeps the complete frames written. Warns about a last, incomplete frame and about\n"
           "codes beyond the full scale (E14-140 ±8000, L-791 ±8191) of the ranges.\n"
           "\n"
           "  --table TABLE   the control table in force at recording (same forms as acquire)\n"
           "  --kind K        e140 (default) or l791: the family that recorded the file\n"
           "  --csv OUT       write the values as CSV (same layout as acquire); `-` writes them to\n"
           "                  the standard output (the summary then goes to the standard error)\n"
           "  --unit U        V (default), mV or code\n"
           "  --koef K        the module's ADC calibration as acquire prints it, separated by ',':\n"
           "                  8 numbers for the E14-140 (offsets of ranges 0-3, then their\n"
           "                  scales), 16 for the L-791 (ranges 0-7); default offsets 0, scales 1\n"
           "  --help          this text\n"
           "\n"
           "The file is opened before the CSV, which replaces what its file held only then; the CSV\n"
           "cannot be the file replayed (also not through `--csv -`).\n"
           "Exit codes: 0 done, 1 the file cannot be read or the output written, 2 bad arguments or\n"
           "the CSV is the file replayed, 130 stopped by Ctrl-C, 143 by SIGTERM.\n";
}

TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words, {"table", "csv", "unit", "koef", "kind"}, {"help"});
    TReplayOptions o;
    if (args.Positionals().empty()) throw TUsageError("give the raw measurement file: vexa-measure replay FILE ...");
    if (args.Positionals().size() > 1) throw TUsageError("unexpected argument '" + args.Positionals()[1] + "'");
    o.File = args.Positionals().front();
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
    for (uint32_t word : o.Table)
        if (ControlWordAveraging(word) != 0)
            throw TUsageError("--table: '" + ReadableEntry(word, o.Kind) +
                              "' gives no value in every frame (averaged entries are not replayed)");
    if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
    if (const auto csv = args.Value("csv")) {
        if (csv->empty()) throw TUsageError("--csv: the file name is empty");
        o.CsvPath = *csv;
    }
    if (const auto koef = args.Value("koef")) {
        std::string_view rest = *koef;
        while (true) {
            const size_t comma = rest.find(',');
            const double v = ParseNumber(rest.substr(0, comma), "--koef", -1e30, 1e30);
            o.Koef.push_back(static_cast<float>(v));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        const size_t count = ModelOf(o.Kind).KoefCount;
        if (o.Koef.size() != count)
            throw TUsageError("--koef: give " + std::to_string(count) + " numbers, not " + std::to_string(o.Koef.size()));
    }
    return o;
}

int RunReplay(const TReplayOptions& Options, const TToolContext& Context)
{
    TRawInput input = OpenRawInput(Options.File);
    TFrameWriter writer;
    if (!Options.CsvPath.empty()) writer.OpenCsv(Options.CsvPath, *Context.Out, Context.OutFd);
    std::vector<TNamedFile> files = writer.Outputs();
    files.insert(files.begin(), input.Named());
    RefuseOneFileTwice(files);
    TStreamDescription description;
    description.Family = Options.Kind;
    description.Table = Options.Table;
    description.Unit = Options.Unit;
    description.Koef = Options.Koef;
    const TReplayResult r = ReplayRaw(input, description, writer, [&Context] { return StopRequested(Context); });

    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    out << "file: " << Options.File << '\n'
        << "table: " << ReadableTable(Options.Table, Options.Kind) << " (" << ChannelCountText(Options.Table.size())
        << ")\n"
        << "frames: " << writer.Frames() << '\n';
    PrintStats(out, Options.Table, Options.Unit, writer.Stats(), Options.Kind);
    if (!Options.CsvPath.empty()) out << "csv: " << (Options.CsvPath == "-" ? "standard output" : Options.CsvPath) << '\n';
    out.flush();
    const std::string family = FamilyName(Options.Kind);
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
                     << NumberText(ModelOf(Options.Kind).FullScaleCode) << ") of their range: is this a raw file of an "
                     << family << "?" << std::endl;
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << writer.Frames() << " complete frames written" << std::endl;
        return StopExitCode(Context);
    }
    return ExitOk;
}

}  // namespace vexa::measure
