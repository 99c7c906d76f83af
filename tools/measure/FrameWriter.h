// Where the frames of a measurement go, block by block in constant memory: the CSV (a file or
// the standard output), the raw measurement file and the statistics of every logical channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "CodeConversion.h"
#include "FileIdentity.h"
#include "Statistics.h"
#include "VexaTypes.h"

namespace vexa::measure {

/// Takes whole frames of raw codes and writes them out as they come. The outputs are opened
/// first and take over their files only at Begin(), so that a command that fails before it
/// measures leaves every existing file as it was.
class TFrameWriter {
public:
    TFrameWriter(std::vector<uint32_t> Table, TFormatData Unit);
    ~TFrameWriter();
    TFrameWriter(const TFrameWriter&) = delete;
    TFrameWriter& operator=(const TFrameWriter&) = delete;

    /// Opens the CSV output: Path "-" is Stdout (StdoutFd its descriptor, or -1), any other a
    /// file, created when missing and otherwise left as it is until Begin(). TToolError naming
    /// the file and the OS error when it cannot be created.
    void OpenCsv(const std::string& Path, std::ostream& Stdout, int StdoutFd);
    /// Opens the raw measurement file in the same way.
    void OpenRaw(const std::string& Path);
    /// The open outputs in the user's words, with the files they are, to compare them with each
    /// other and with an input (RefuseOneFileTwice).
    std::vector<TNamedFile> Outputs() const;
    /// The outputs take over their files (an existing file is emptied) and the CSV gets its
    /// header. TToolError when that fails.
    void Begin();

    /// The module's calibration (offsets of the ranges, then their scales; empty: offsets 0 and
    /// scales 1). Needed before the first Write.
    void SetCalibration(std::span<const float> Koef);

    /// Writes whole frames (a trailing part of a frame is ignored) to every output, then counts
    /// them in Frames() and the statistics: what is counted has reached every output, and a
    /// block whose write failed is not counted. TToolError naming the output when a write fails.
    void Write(std::span<const int16_t> Codes);
    /// Closes the outputs; TToolError when the system reports a write lost on closing.
    void Close();

    const std::vector<uint32_t>& Table() const { return FTable; }
    TFormatData Unit() const { return FUnit; }
    uint64_t Frames() const { return FFrames; }
    /// Codes beyond the module's full scale (±8000) written so far.
    uint64_t BeyondFullScale() const { return FBeyondFullScale; }
    std::vector<TChannelStats> Stats() const;

private:
    struct TOutput;

    std::vector<uint32_t> FTable;
    TFormatData FUnit;
    std::optional<TCodeConverter> FConverter;
    std::vector<TRunningStats> FStats;
    std::unique_ptr<TOutput> FCsv;
    std::unique_ptr<TOutput> FRaw;
    bool FBegun = false;
    std::string FText;
    uint64_t FFrames = 0;
    uint64_t FBeyondFullScale = 0;
};

}  // namespace vexa::measure
