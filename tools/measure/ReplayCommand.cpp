#include "ReplayCommand.h"

#include <filesystem>
#include <system_error>

#include "ADCModel.h"
#include "ArgList.h"
#include "CsvWriter.h"
#include "E140ADCProperty.h"
#include "FileStream.h"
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
           "\n"
           "  --table TABLE   the control table in force at recording (same forms as acquire)\n"
           "  --csv OUT       write the values as CSV (same layout as acquire)\n"
           "  --unit U        V (default), mV or code\n"
           "  --koef K        the module's ADC calibration as acquire prints it: 8 numbers\n"
           "                  separated by ',' (offsets of ranges 0-3, then their scales);\n"
           "                  default offsets 0 and scales 1\n"
           "  --help          this text\n"
           "\n"
           "Exit codes: 0 done, 1 the file cannot be read or written, 2 bad arguments.\n";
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

TMeasurement Replay(const TReplayOptions& Options)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Options.File, ec))
        throw TToolError("cannot read " + Options.File + ": " + (ec ? ec.message() : std::string("no such file")));

    TE140ADCProperty adc;
    for (size_t i = 0; i < Options.Table.size(); ++i) adc.SetControlTableArray(static_cast<int>(i), Options.Table[i]);
    adc.SetADCControlCount(static_cast<uint32_t>(Options.Table.size()));
    adc.SetFormatData(Options.Unit);
    if (!Options.Koef.empty()) {
        adc.SetKoefADCCount(static_cast<int>(Options.Koef.size()));
        for (size_t i = 0; i < Options.Koef.size(); ++i) adc.SetKoefADC(static_cast<int>(i), Options.Koef[i]);
    }
    adc.SetMeasureFileName(Options.File);
    adc.SetFlagReStoreMeasureFromFile(true);
    try {
        adc.ScanADCData();
    } catch (const Exception& e) {
        throw TToolError(std::string("cannot read ") + Options.File + ": " + e.what());
    }
    TMeasurement m(Options.Table, Options.Unit);
    HarvestFrames(adc, m);
    return m;
}

int RunReplay(const TReplayOptions& Options, const TToolContext& Context)
{
    const TMeasurement m = Replay(Options);
    std::ostream& out = *Context.Out;
    out << "file: " << Options.File << '\n'
        << "table: " << ReadableTable(m.Table) << " (" << ChannelCountText(m.Table.size()) << ")\n"
        << "frames: " << m.Frames() << '\n';
    PrintStats(out, m);
    if (!Options.CsvPath.empty()) {
        WriteCsvFile(Options.CsvPath, m);
        out << "csv: " << Options.CsvPath << '\n';
    }
    out.flush();
    return ExitOk;
}

}  // namespace vexa::measure
