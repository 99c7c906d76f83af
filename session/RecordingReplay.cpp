/*
 * Reads an HDF5 recording back into a block sink, without a device. OpenRecordingInput opens the
 * reader and turns its errors into TFileFailure. ChooseModule finds the module index by serial,
 * and RecordedStream builds the stream description from that module's recorded settings.
 * ReplayRecording then walks the module's stored block rows in chunks of at most BlockFrames
 * frames. It narrows the 32-bit stored codes to 16 bits and hands each chunk, with its block's
 * timing, to the sink between one Begin and one End.
 */
#include "RecordingReplay.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "Hdf5Reading.h"
#include "SessionErrors.h"

namespace vexa::session {

namespace {

// Frames read and delivered at a time: bounded memory, and a stop request is seen quickly.
constexpr uint64_t BlockFrames = 32768;

// Compared whole against the first eight bytes that IsHdf5File reads.
constexpr std::array<unsigned char, 8> Hdf5Signature{0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

TFamily FamilyOf(TModuleKind Kind)
{
    // Every kind other than E140 is taken as L-791.
    return Kind == TModuleKind::E140 ? TFamily::E140 : TFamily::L791;
}

}  // namespace

bool IsHdf5File(const std::string& Path)
{
    std::FILE* file = std::fopen(Path.c_str(), "rb");
    if (file == nullptr) return false;
    std::array<unsigned char, 8> start{};
    const size_t got = std::fread(start.data(), 1, start.size(), file);
    std::fclose(file);
    // A file shorter than eight bytes reads fewer bytes and is not a recording.
    return got == start.size() && start == Hdf5Signature;
}

TRecordingInput::TRecordingInput() = default;
TRecordingInput::~TRecordingInput() = default;
TRecordingInput::TRecordingInput(TRecordingInput&&) noexcept = default;

TNamedFile TRecordingInput::Named() const
{
    // The descriptor is opened only so that IdentityOf can identify the file, and it is closed
    // right after. A failed open passes -1 on unchanged.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    TNamedFile named{"the input file " + Path, IdentityOf(fd)};
    if (fd >= 0) ::close(fd);
    return named;
}

TRecordingInput OpenRecordingInput(const std::string& Path)
{
    TRecordingInput input;
    input.Path = Path;
    try {
        input.Reading = std::make_unique<THdf5Reading>(Path);
    } catch (const Exception& e) {
        // The reader's message starts with the file's name.
        std::string why = e.what();
        // The prefix test strips the reader's repeated file name. For Path "a.h5", the reader's
        // message "a.h5: bad superblock" becomes "cannot read a.h5: bad superblock".
        if (why.rfind(Path + ": ", 0) == 0) why.erase(0, Path.size() + 2);
        throw TFileFailure("cannot read " + Path + ": " + why);
    }
    return input;
}

size_t ChooseModule(const THdf5Reading& Reading, const std::string& Serial)
{
    // A comma-separated list of every serial in the file, used only in the messages below.
    std::string serials;
    for (size_t i = 0; i < Reading.ModuleCount(); ++i)
        serials += (i == 0 ? "" : ", ") + Reading.Module(i).Identity.Serial;
    if (Serial.empty()) {
        // An empty serial picks a module only when there is exactly one; a file with none also
        // ends in the error.
        if (Reading.ModuleCount() == 1) return 0;
        throw TBadSetting("--serial: " + Reading.Path() + " holds the modules " + serials + "; say which one");
    }
    if (const auto index = Reading.FindModule(Serial)) return *index;
    throw TBadSetting("--serial: " + Reading.Path() + " holds no module " + Serial + " (it holds " + serials + ")");
}

TStreamDescription RecordedStream(const TRecordedModule& Module, TFormatData Unit)
{
    TStreamDescription d;
    d.Family = FamilyOf(Module.Identity.Kind);
    d.Serial = Module.Identity.Serial;
    d.Name = Module.Identity.Name;
    d.Revision = Module.Identity.Revision;
    d.Table = Module.Settings.ControlWords;
    d.Unit = Unit;
    d.Koef = Module.Settings.Calibration;
    // The description's rate counts samples, not frames: 1000 frames per second over a 4-word
    // table gives 4 kHz.
    d.RateKHz = Module.Settings.NominalRateHz * static_cast<double>(d.Table.size()) / 1000.0;
    // Frames clocked from outside, or recorded without a nominal rate, carry no time.
    d.Timed = Module.Settings.SyncMode != TSyncMode::Clock && Module.Settings.NominalRateHz > 0.0;
    d.StartedByPulse = Module.Settings.SyncMode == TSyncMode::TtlStart;
    return d;
}

TReplayResult ReplayRecording(const TRecordingInput& Input, size_t Module, const TStreamDescription& Description,
                              TBlockSink& Sink, const std::function<bool()>& StopRequested)
{
    const THdf5Reading& reading = *Input.Reading;
    const TRecordedModule& m = reading.Module(Module);
    const size_t channels = m.Channels();
    TReplayResult r;
    Sink.Begin(Description);
    std::vector<int32_t> wide;
    std::vector<int16_t> codes;
    try {
        for (const TBlockRow& row : m.Blocks) {
            for (uint64_t done = 0; done < row.Frames && !r.Interrupted;) {
                // Polled before each chunk, so a stop takes effect after at most one chunk of
                // BlockFrames frames. The stop is only seen when a callable was given.
                if (StopRequested && StopRequested()) {
                    r.Interrupted = true;
                    break;
                }
                // A row of 70000 frames goes out as 32768, 32768 and then 4464 frames.
                const uint64_t frames = std::min<uint64_t>(BlockFrames, row.Frames - done);
                wide = reading.Codes32(Module, row.Row + done, frames);
                codes.resize(wide.size());
                for (size_t i = 0; i < wide.size(); ++i) {
                    // The message turns code index i into a frame index: with 4 channels, i = 9
                    // lies in the third frame of the chunk, row.Row + done + 2.
                    if (wide[i] < std::numeric_limits<int16_t>::min() || wide[i] > std::numeric_limits<int16_t>::max())
                        throw TFileFailure("cannot read " + Input.Path + ": stored frame " +
                                           std::to_string(row.Row + done + i / channels) + " of " + m.Identity.Serial +
                                           " holds the code " + std::to_string(wide[i]) +
                                           ", beyond what the module gives");
                    codes[i] = static_cast<int16_t>(wide[i]);
                }
                TBlockInfo info;
                info.FirstFrame = row.FirstFrame + done;
                info.Frames = frames;
                // Samples lost before a row belong only to its first chunk, so splitting a row
                // does not count them twice.
                info.LostSamplesBefore = done == 0 ? row.LostSamplesBefore : 0;
                info.HostTimeValid = (row.Flags & BlockFlags::HostTimeValid) != 0;
                info.HostMonotonicRawNs = row.HostMonotonicNs;
                info.HostRealtimeNs = row.HostRealtimeNs;
                // The rate estimate is passed on only for rows flagged as having one; other chunks
                // keep the default estimate.
                if ((row.Flags & BlockFlags::RateValid) != 0)
                    info.Rate = TRateEstimate{true,           row.RateHz,        m.Settings.NominalRateHz, row.Ppm,
                                              row.PpmUncertainty, row.T0MonotonicNs, row.T0UncertaintyNs,
                                              row.T0RealtimeNs};
                Sink.Block(info, codes);
                Sink.Idle();
                done += frames;
                r.Frames += frames;
            }
            if (r.Interrupted) break;
        }
    } catch (const ERecordingError& e) {
        TStreamSummary summary;
        summary.Frames = r.Frames;
        summary.Failure = e.what();
        Sink.End(summary);
        throw TFileFailure("cannot read " + std::string(e.what()));
    }
    // Normal and interrupted runs both end the sink with the frame count and whether a stop cut
    // the run short.
    TStreamSummary summary;
    summary.Frames = r.Frames;
    summary.Interrupted = r.Interrupted;
    Sink.End(summary);
    return r;
}

}  // namespace vexa::session
