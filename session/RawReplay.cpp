#include "RawReplay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "L791Scan.h"
#include "SessionErrors.h"

namespace vexa::session {
namespace {

// Frames read and delivered per block: bounded memory, and a stop request is seen quickly.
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
        throw TFileFailure("cannot read " + Path + ": it is a folder, not a raw measurement file");
    TRawInput input;
    input.Path = Path;
    errno = 0;
    input.File.reset(std::fopen(Path.c_str(), "rb"));
    if (!input.File) throw TFileFailure(ReadFailure(Path, errno));
    return input;
}

TReplayResult ReplayRaw(TRawInput& Input, const TStreamDescription& Description, TBlockSink& Sink,
                        const std::function<bool()>& StopRequested)
{
    std::FILE* file = Input.File.get();
    TReplayResult r;
    const size_t channels = Description.Table.size();
    const size_t sampleBytes = RawSampleBytes(Description.Family);
    Sink.Begin(Description);
    TStreamSummary summary;
    if (channels == 0) {
        Sink.End(summary);
        return r;
    }
    // One block of whole frames, plus the part of a frame left over from the block before.
    std::vector<char> bytes(BlockFrames * channels * sampleBytes);
    std::vector<int16_t> codes;
    size_t held = 0;  // bytes
    TBlockInfo info;
    while (true) {
        if (StopRequested && StopRequested()) {
            r.Interrupted = true;
            break;
        }
        errno = 0;
        const size_t got = std::fread(bytes.data() + held, 1, bytes.size() - held, file);
        if (std::ferror(file)) throw TFileFailure(ReadFailure(Input.Path, errno));
        held += got;
        const size_t frameBytes = channels * sampleBytes;
        const size_t frames = held / frameBytes;
        codes.resize(frames * channels);
        for (size_t i = 0; i < codes.size(); ++i) {
            if (Description.Family == TFamily::E140) {
                std::memcpy(&codes[i], bytes.data() + i * sampleBytes, sizeof(int16_t));
            } else {
                TL791MeasureRec rec{};
                std::memcpy(&rec, bytes.data() + i * sampleBytes, sizeof rec);
                codes[i] = rec.Data;
                if (rec.NumChannel != i % channels) ++r.MisplacedRecords;
            }
        }
        info.FirstFrame = r.Frames;
        info.Frames = frames;
        if (frames != 0) Sink.Block(info, codes);
        r.Frames += frames;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes),
                  bytes.begin() + static_cast<std::ptrdiff_t>(held), bytes.begin());
        held -= frames * frameBytes;
        if (std::feof(file)) break;
    }
    if (!r.Interrupted) {
        r.TrailingSamples = held / sampleBytes;
        r.LoneBytes = static_cast<uint32_t>(held % sampleBytes);
    }
    summary.Frames = r.Frames;
    summary.Interrupted = r.Interrupted;
    Sink.End(summary);
    return r;
}

}  // namespace vexa::session
