/*
 * Feeds a raw file to a sink in blocks of up to BlockFrames frames: bytes are read into a buffer
 * after whatever the last read left, whole frames are handed on, and the incomplete rest is moved
 * to the front for the next read. For the L-791 each two-word record is split into its code, which
 * is delivered, and its table position, which is checked against its place in the frame. The sink
 * is begun and, unless a read or the sink throws, ended, also for an empty table.
 */
#include "RawReplay.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "L791Scan.h"
#include "SessionErrors.h"

namespace vexa::session {

// Codes are used where they lie in memory, which reads the file's words correctly only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "raw files hold little-endian words");
static_assert(sizeof(TL791MeasureRec) == 2 * sizeof(int16_t));

namespace {

// Frames read and delivered per block: bounded memory, and a stop request is seen quickly.
constexpr size_t BlockFrames = 32768;

std::string ReadFailure(const std::string& file, int error)
{
    // errno is set to 0 before each read, so a failure that leaves it at 0 gets "read failed".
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
    // Tested before opening so that a folder gets its own message; when the test itself fails,
    // fopen decides.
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
    // An empty table forms no frames, so the sink is begun and ended with an empty summary.
    if (channels == 0) {
        Sink.End(summary);
        return r;
    }
    // One block of whole frames, plus the part of a frame left over from the block before, read
    // as bytes into 16-bit storage: the E14-140's codes are used where they lie; an L-791 record
    // is two such words, its code and then its table position (low byte, little-endian).
    const size_t wordsPerSample = sampleBytes / sizeof(int16_t);
    // Room for BlockFrames frames: with 8 channels of 4-byte L-791 records that is 32768 × 8 × 2
    // words = 1048576 bytes.
    std::vector<int16_t> storage(BlockFrames * channels * wordsPerSample);
    char* bytes = reinterpret_cast<char*>(storage.data());
    const size_t capacity = storage.size() * sizeof(int16_t);
    const size_t frameBytes = channels * sampleBytes;
    std::vector<int16_t> recordCodes;
    size_t held = 0;  // bytes
    TBlockInfo info;
    while (true) {
        if (StopRequested && StopRequested()) {
            r.Interrupted = true;
            break;
        }
        errno = 0;
        const size_t got = std::fread(bytes + held, 1, capacity - held, file);
        if (std::ferror(file)) throw TFileFailure(ReadFailure(Input.Path, errno));
        held += got;
        // E.g. 100 bytes held with 32-byte frames give 3 frames; 4 bytes wait for the next read.
        const size_t frames = held / frameBytes;
        const size_t samples = frames * channels;
        std::span<const int16_t> codes(storage.data(), samples);
        if (Description.Family == TFamily::L791) {
            recordCodes.resize(samples);
            for (size_t i = 0; i < samples; ++i) {
                recordCodes[i] = storage[2 * i];
                // Every block starts at a frame boundary, so i mod channels is the table position
                // the record's place gives; only the low byte of the second word is compared.
                if ((static_cast<uint16_t>(storage[2 * i + 1]) & 0xFFu) != i % channels) ++r.MisplacedRecords;
            }
            codes = recordCodes;
        }
        info.FirstFrame = r.Frames;
        info.Frames = frames;
        if (frames != 0) Sink.Block(info, codes);
        r.Frames += frames;
        std::memmove(bytes, bytes + frames * frameBytes, held - frames * frameBytes);
        held -= frames * frameBytes;
        // Checked after the last data was delivered, so the final partial read is handed on too.
        if (std::feof(file)) break;
    }
    if (!r.Interrupted) {
        // The leftover split: 6 bytes left with 4-byte samples give 1 trailing sample and 2 lone
        // bytes.
        r.TrailingSamples = held / sampleBytes;
        r.LoneBytes = static_cast<uint32_t>(held % sampleBytes);
    }
    summary.Frames = r.Frames;
    summary.Interrupted = r.Interrupted;
    Sink.End(summary);
    return r;
}

}  // namespace vexa::session
