// The sinks of a measurement or replay together, block by block in constant memory: the CSV (a
// file or the standard output), the raw measurement file, the HDF5 recording and the statistics of every logical
// channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "BlockSink.h"
#include "CodeConversion.h"
#include "CsvSink.h"
#include "FileIdentity.h"
#include "RawSink.h"
#include "Statistics.h"

namespace vexa::session {

/// Feeds each block to the CSV and raw sinks it holds, then counts it. The outputs are opened
/// first and take over their files only at Begin, so that a command that fails before it
/// measures leaves every existing file as it was.
class TFrameWriter : public TBlockSink {
public:
    TFrameWriter();
    ~TFrameWriter() override;
    TFrameWriter(const TFrameWriter&) = delete;
    TFrameWriter& operator=(const TFrameWriter&) = delete;

    /// Opens the CSV output (Path "-": Stdout, StdoutFd its descriptor or -1); Timestamps adds
    /// the columns frame and t (TCsvSink). TFileFailure naming the file and the system's error
    /// when it cannot be created.
    void OpenCsv(const std::string& Path, std::ostream& Stdout, int StdoutFd, bool Timestamps = false);
    /// Opens the raw measurement file in the same way.
    void OpenRaw(const std::string& Path);
    /// Opens the HDF5 recording in the same way (THdf5Sink).
    void OpenH5(const std::string& Path);
    /// Adds a sink that is no file (a publisher): it gets every block as the outputs do.
    void AddSink(std::unique_ptr<TBlockSink> Sink);
    /// The open outputs in the user's words, with the files they are, to compare them with each
    /// other and with an input (RefuseOneFileTwice).
    std::vector<TNamedFile> Outputs() const;

    /// The outputs take over their files (an existing file is emptied) and the CSV gets its
    /// header; a second call does nothing. TFileFailure when that fails.
    void Begin(const TStreamDescription& Description) override;
    /// Writes the block's whole frames (a trailing part of a frame is ignored) to every output,
    /// then counts them in Frames() and the statistics: what is counted has reached every
    /// output. When a write fails, the frames of the block that output still wrote whole (the
    /// CSV lines a pipe's reader got before it left) go to the outputs after it and are counted;
    /// then the failure is thrown (TFileFailure naming the output).
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    /// Passes the turn on to every output.
    void Idle() override;
    /// Closes the outputs; TFileFailure when the system reports a write lost on closing.
    void End(const TStreamSummary& Summary) override;

    const TStreamDescription& Description() const { return FDescription; }
    uint64_t Frames() const { return FFrames; }
    /// Analog codes beyond the family's full scale written so far.
    uint64_t BeyondFullScale() const { return FBeyondFullScale; }
    std::vector<TChannelStats> Stats() const;

private:
    std::vector<std::unique_ptr<TBlockSink>> FSinks;
    std::vector<TNamedFile> FNamed;
    TStreamDescription FDescription;
    std::optional<TCodeConverter> FConverter;
    std::vector<TRunningStats> FStats;
    bool FBegun = false;
    bool FEnded = false;
    uint64_t FFrames = 0;
    uint64_t FBeyondFullScale = 0;
};

}  // namespace vexa::session
