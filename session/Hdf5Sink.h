// The HDF5 sink: a measurement recorded with what it was taken with (the module's identity,
// calibration, table, channel scales, nominal and measured rate, sync mode) as one module of a
// recording, its blocks with their times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSink.h"
#include "FileIdentity.h"
#include "OutputFile.h"

namespace vexa {
class THdf5Recorder;
}

namespace vexa::session {

/// Rows of the blocks table for blocks that are what one supervision step read (a millisecond
/// or so: a row of its own would often cost more than its codes): joined up to this many bytes
/// of codes (at 200 kHz, about 0.16 s), a flush ending a row earlier.
inline constexpr uint32_t StepBlocksRowBytes = 64 * 1024;

/// The TFileFailure "cannot write PATH: <why>" of a recording that failed: the system's error
/// when HDF5's message holds one, else the message.
[[noreturn]] void ThrowRecordingWriteFailure(const std::string& Path, const std::exception& Error);

/// Writes every block to a recording (THdf5Recorder) in single-writer mode: a reader may follow
/// the file while it grows, and a writer killed mid-run leaves every flushed block readable. It
/// flushes at least once a second, between blocks too (Idle).
class THdf5Sink : public TBlockSink {
public:
    /// Opens the file as TOutputFile does: created when missing (and removed again when the
    /// measurement never begins), an existing file left as it is until Begin. Option names the
    /// output in messages ("--h5"). JoinRowBytes and JoinAcrossFits: those of
    /// THdf5RecorderOptions (0: a row per block). TFileFailure "cannot create PATH: <OS error>".
    THdf5Sink(std::string Option, const std::string& Path, uint32_t JoinRowBytes = 0, bool JoinAcrossFits = false);
    ~THdf5Sink() override;

    TNamedFile Named() const { return FNamed; }

    /// Replaces the file with a recording of one module, named by the stream's serial (the
    /// family's key when the stream names none). TFileFailure "cannot write PATH: ...".
    void Begin(const TStreamDescription& Description) override;
    /// Appends the block's whole frames. TFileFailure "cannot write PATH: <OS error>".
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    /// Flushes when a second has passed since the last flush.
    void Idle() override;
    /// Records the run's measured rate as the time map, flushes and closes the recording;
    /// TFileFailure when that fails.
    void End(const TStreamSummary& Summary) override;

private:
    [[noreturn]] void Failed(const std::exception& Error) const;

    std::string FPath;
    TNamedFile FNamed;
    std::unique_ptr<TOutputFile> FFile;
    std::unique_ptr<THdf5Recorder> FRecorder;
    uint32_t FJoinRowBytes = 0;
    bool FJoinAcrossFits = false;
    TFamily FFamily = TFamily::E140;
    size_t FChannels = 0;
    std::vector<int32_t> FWide;
};

}  // namespace vexa::session
