/*
 * Implements the `info` command. The arguments name exactly one recording. RunInfo opens it with
 * OpenRecordingInput and prints the file-level fields, then one instrument line if any module
 * carries an alignment, then one block per module written by Describe. Every value comes from the
 * THdf5Reading the input holds and none from a device. Errors from opening or reading are not
 * caught here. Output goes to the context's output stream, which is flushed before ExitOk is
 * returned.
 */
#include "InfoCommand.h"

#include <cstdio>

#include "AcquireCommand.h"
#include "ArgList.h"
#include "Hdf5Reading.h"
#include "RecordingReplay.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string InfoHelp()
{
    return "usage: vexa-measure info RECORDING.h5\n"
           "\n"
           "Describes an HDF5 recording (written by `acquire --h5`) without a device: its format\n"
           "version, run id and creation time, then for every module its serial, kind, name and\n"
           "revision, control table, calibration, sync mode, nominal rate, measured rate ± ppm, the\n"
           "time of frame 0 (t0) in UTC, and the frames, blocks, gaps (frames lost between blocks)\n"
           "and samples lost that the file holds. A file still being written is described as far as\n"
           "it was flushed.\n"
           "\n"
           "  --help          this text\n"
           "\n"
           "Exit codes: 0 done, 1 the file cannot be read, is not a recording or is damaged (the\n"
           "message says what is wrong), 2 bad arguments.\n";
}

TInfoOptions ParseInfoArgs(const std::vector<std::string>& Words)
{
    // No option takes a value and "help" is the only flag, so the positional words are all that is
    // left to check.
    const TArgList args(Words, {}, {"help"});
    // Exactly one positional word is accepted: none and two or more both raise TUsageError, and
    // the second case names the first extra word.
    if (args.Positionals().empty()) throw TUsageError("give the recording: vexa-measure info FILE.h5");
    if (args.Positionals().size() > 1) throw TUsageError("unexpected argument '" + args.Positionals()[1] + "'");
    return TInfoOptions{args.Positionals().front()};
}

namespace {

// Formats Value with Decimals digits after the point; with Sign a '+' is printed for positive
// values, so a ppm of 1.25 at 3 decimals reads "+1.250". Text longer than the buffer is cut by
// snprintf.
std::string Fixed(double Value, int Decimals, bool Sign = false)
{
    char text[48];
    std::snprintf(text, sizeof text, Sign ? "%+.*f" : "%.*f", Decimals, Value);
    return text;
}

TFamily FamilyOf(TModuleKind Kind)
{
    // Every kind other than E140 is mapped to the L791 family, so ReadableTable renders the
    // control words in that family's syntax.
    return Kind == TModuleKind::E140 ? TFamily::E140 : TFamily::L791;
}

void Describe(std::ostream& out, const THdf5Reading& reading, size_t index)
{
    const TRecordedModule& m = reading.Module(index);
    const TFamily family = FamilyOf(m.Identity.Kind);
    out << "module " << m.Identity.Serial << ":\n"
        << "  kind: " << ModuleKindName(m.Identity.Kind) << '\n'
        << "  name: " << m.Identity.Name << '\n'
        << "  revision: " << m.Identity.Revision << '\n'
        << "  table: " << ReadableTable(m.Settings.ControlWords, family) << " ("
        << ChannelCountText(m.Settings.ControlWords.size()) << ")\n";
    std::string koef;
    // The values are joined by commas with none before the first; an empty calibration leaves koef
    // empty and prints "none".
    for (float k : m.Settings.Calibration) koef += (koef.empty() ? "" : ",") + NumberText(k);
    out << "  calibration: " << (koef.empty() ? "none" : koef) << '\n'
        << "  sync: " << SyncModeName(m.Settings.SyncMode) << '\n'
        << "  nominal rate: " << Fixed(m.Settings.NominalRateHz, 4) << " frames/s\n";
    const TRateEstimate& t = m.TimeMap;
    // Rate and t0 are printed only when the time map is valid. The t0 uncertainty is stored in ns
    // and shown in µs with one decimal, e.g. 2500 ns gives "2.5 µs".
    if (t.Valid) {
        out << "  measured rate: " << Fixed(t.RateHz, 4) << " frames/s, " << Fixed(t.Ppm, 3, true) << " ± "
            << Fixed(t.PpmUncertainty, 3) << " ppm\n"
            << "  t0: " << UtcText(t.T0RealtimeNs) << " ± " << Fixed(t.T0UncertaintyNs / 1000.0, 1) << " µs\n";
    } else {
        out << "  measured rate: none\n";
    }
    if (m.Alignment)
        out << "  alignment: " << Fixed(m.Alignment->OffsetNs, 1) << " ± " << Fixed(m.Alignment->UncertaintyNs, 1)
            << " ns after " << m.Alignment->LeaderSerial << '\n';
    // Lost samples are the sum of LostSamplesBefore over every block row; missing frames are
    // summed separately over the gaps the reading reports, and the gap count is their number.
    uint64_t lostSamples = 0;
    for (const TBlockRow& row : m.Blocks) lostSamples += row.LostSamplesBefore;
    uint64_t lostFrames = 0;
    const std::vector<TRecordedGap> gaps = reading.Gaps(index);
    for (const TRecordedGap& g : gaps) lostFrames += g.LostFrames;
    out << "  frames: " << m.Frames << '\n'
        << "  blocks: " << m.Blocks.size() << '\n'
        << "  gaps: " << gaps.size() << " (" << lostFrames << " frames missing)\n"
        << "  lost samples: " << lostSamples << '\n';
}

}  // namespace

int RunInfo(const TInfoOptions& Options, const TToolContext& Context)
{
    const TRecordingInput input = OpenRecordingInput(Options.File);
    const THdf5Reading& reading = *input.Reading;
    std::ostream& out = *Context.Out;
    out << "file: " << Options.File << '\n'
        << "format: vexa-recording version " << reading.FormatVersion() << '\n'
        << "run: " << RunIdText(reading.RunId()) << '\n'
        << "created: " << UtcText(reading.CreatedRealtimeNs()) << '\n'
        << "modules: " << reading.ModuleCount() << '\n';
    // An instrument's run: its modules carry their place on the leader's timeline.
    for (size_t i = 0; i < reading.ModuleCount(); ++i) {
        const TRecordedModule& m = reading.Module(i);
        // The first module with an alignment supplies the leader and the sync mode; the break
        // keeps this to one line however many modules are aligned.
        if (!m.Alignment) continue;
        out << "instrument: leader " << m.Alignment->LeaderSerial << ", sync " << SyncModeName(m.Settings.SyncMode)
            << '\n';
        break;
    }
    // One block per module, in the order the file holds them.
    for (size_t i = 0; i < reading.ModuleCount(); ++i) Describe(out, reading, i);
    out.flush();
    return ExitOk;
}

}  // namespace vexa::measure
