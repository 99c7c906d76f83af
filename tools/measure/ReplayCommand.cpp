#include "ReplayCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ADCModel.h"
#include "ArgList.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string ReplayHelp()
{
    return "usage: vexa-measure replay FILE --table TABLE [--csv OUT] [--unit U] [--koef K]\n"
           "\n"
           "Converts a raw measurement file (recorded with `acquire --raw`) without a device, as\n"
           "the ADC component replays it: sample k belongs to logical channel k mod the table's\n"
           "length. Prints the statistics of every logical channel; writes the CSV when asked.\n"
           "Works block by block in bounded memory whatever the file's size; Ctrl-C stops and\n"
           "keeps the complete frames written. Warns about a last, incomplete frame and about\n"
           "codes beyond the full scale (±8000) of the ranges.\n"
           "\n"
           "  --table TABLE   the control table in force at recording (same forms as acquire)\n"
           "  --csv OUT       write the values as CSV (same layout as acquire); `-` writes them to\n"
           "                  the standard output (the summary then goes to the standard error)\n"
           "  --unit U        V (default), mV or code\n"
           "  --koef K        the module's ADC calibration as acquire prints it: 8 numbers\n"
           "                  separated by ',' (offsets of ranges 0-3, then their scales);\n"
           "                  default offsets 0 and scales 1\n"
           "  --help          this text\n"
           "\n"
           "The file is opened before the CSV, which replaces what its file held only then; the CSV\n"
           "cannot be the file replayed (also not through `--csv -`).\n"
           "Exit codes: 0 done, 1 the file cannot be read or the output written, 2 bad arguments or\n"
           "the CSV is the file replayed, 130 stopped by Ctrl-C, 143 by SIGTERM.\n";
}

TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words, {"table", "csv", "unit", "koef"}, {"help"});
    TReplayOptions o;
    if (args.Positionals().empty()) throw TUsageError("give the raw measurement file: vexa-measure replay FILE ...");
    if (args.Positionals().size() > 1) throw TUsageError("unexpected argument '" + args.Positionals()[1] + "'");
    o.File = args.Positionals().front();
    const auto table = args.Value("table");
    if (!table) throw TUsageError("--table is required: the control table the file was recorded with");
    o.Table = ParseControlTable(*table);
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
        if (o.Koef.size() != E140ADCModel.KoefCount)
            throw TUsageError("--koef: give " + std::to_string(E140ADCModel.KoefCount) + " numbers, not " +
                              std::to_string(o.Koef.size()));
    }
    return o;
}

namespace {

// Frames read and written per block: bounded memory, and a stop request is seen quickly.
constexpr size_t BlockFrames = 32768;

std::string ReadFailure(const std::string& file, int error)
{
    return "cannot read " + file + ": " + (error != 0 ? std::strerror(error) : std::string("read failed"));
}

}  // namespace

TNamedFile TRawInput::Named() const
{
    return {"the input file " + Path, File ? IdentityOf(fileno(File.get())) : std::nullopt};
}

TRawInput OpenRawInput(const std::string& Path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(Path, ec))
        throw TToolError("cannot read " + Path + ": it is a folder, not a raw measurement file");
    TRawInput input;
    input.Path = Path;
    errno = 0;
    input.File.reset(std::fopen(Path.c_str(), "rb"));
    if (!input.File) throw TToolError(ReadFailure(Path, errno));
    return input;
}

TReplayResult Replay(TRawInput& Input, const TReplayOptions& Options, const TToolContext& Context,
                     TFrameWriter& Writer)
{
    std::FILE* file = Input.File.get();
    TReplayResult r;
    Writer.SetCalibration(Options.Koef);
    const size_t channels = Options.Table.size();
    // One block of whole frames, plus the part of a frame left over from the block before.
    std::vector<int16_t> codes(BlockFrames * channels);
    size_t held = 0;
    while (true) {
        if (StopRequested(Context)) {
            r.Interrupted = true;
            break;
        }
        errno = 0;
        const size_t bytes = std::fread(reinterpret_cast<char*>(codes.data() + held), 1,
                                        (codes.size() - held) * sizeof(int16_t), file);
        if (std::ferror(file)) throw TToolError(ReadFailure(Input.Path, errno));
        held += bytes / sizeof(int16_t);
        if (bytes % sizeof(int16_t) != 0) {
            // Only the file's last byte can stand alone: half a sample, left out.
            r.OddByte = true;
        }
        const size_t whole = held / channels * channels;
        Writer.Write(std::span<const int16_t>(codes.data(), whole));
        r.Frames += whole / channels;
        std::copy(codes.begin() + static_cast<std::ptrdiff_t>(whole),
                  codes.begin() + static_cast<std::ptrdiff_t>(held), codes.begin());
        held -= whole;
        if (std::feof(file)) break;
    }
    if (!r.Interrupted) r.TrailingSamples = held;
    return r;
}

int RunReplay(const TReplayOptions& Options, const TToolContext& Context)
{
    TRawInput input = OpenRawInput(Options.File);
    TFrameWriter writer(Options.Table, Options.Unit);
    if (!Options.CsvPath.empty()) writer.OpenCsv(Options.CsvPath, *Context.Out, Context.OutFd);
    std::vector<TNamedFile> files = writer.Outputs();
    files.insert(files.begin(), input.Named());
    RefuseOneFileTwice(files);
    writer.Begin();
    const TReplayResult r = Replay(input, Options, Context, writer);
    writer.Close();

    std::ostream& out = Options.CsvPath == "-" ? *Context.Err : *Context.Out;
    out << "file: " << Options.File << '\n'
        << "table: " << ReadableTable(Options.Table) << " (" << ChannelCountText(Options.Table.size()) << ")\n"
        << "frames: " << writer.Frames() << '\n';
    PrintStats(out, Options.Table, Options.Unit, writer.Stats());
    if (!Options.CsvPath.empty()) out << "csv: " << (Options.CsvPath == "-" ? "standard output" : Options.CsvPath) << '\n';
    out.flush();
    if (r.TrailingSamples != 0 || r.OddByte)
        *Context.Err << "vexa-measure: warning: the file ends with an incomplete frame (" << r.TrailingSamples
                     << (r.TrailingSamples == 1 ? " sample" : " samples") << (r.OddByte ? " and a lone byte" : "")
                     << "), left out: was the file recorded with this table?" << std::endl;
    if (writer.BeyondFullScale() != 0)
        *Context.Err << "vexa-measure: warning: " << writer.BeyondFullScale()
                     << " samples beyond the full scale (±8000) of their range: is this a raw file of an E14-140?"
                     << std::endl;
    if (r.Interrupted) {
        *Context.Err << "vexa-measure: stopped; " << writer.Frames() << " complete frames written" << std::endl;
        return StopExitCode(Context);
    }
    return ExitOk;
}

}  // namespace vexa::measure
