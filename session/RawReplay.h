// A raw measurement file of either family read back without a device, block by block in bounded
// memory, into a sink: the frames the module measured, in raw codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "BlockSink.h"
#include "FileIdentity.h"

namespace vexa::session {

struct TFileCloser {
    void operator()(std::FILE* File) const { std::fclose(File); }
};

/// A raw measurement file open for reading.
struct TRawInput {
    std::string Path;
    std::unique_ptr<std::FILE, TFileCloser> File;
    /// The input in the user's words and as a file, to compare it with the outputs.
    TNamedFile Named() const;
};

/// Opens the raw file; TFileFailure when it cannot be read or is a folder.
TRawInput OpenRawInput(const std::string& Path);

/// What a replay read.
struct TReplayResult {
    uint64_t Frames = 0;           ///< complete frames delivered
    uint64_t TrailingSamples = 0;  ///< samples of a last, incomplete frame (left out)
    uint32_t LoneBytes = 0;        ///< bytes of a last, incomplete sample (left out)
    /// L-791 records whose table position is not the one their place in the file gives: the
    /// file was recorded with another table (their codes are taken by place all the same).
    uint64_t MisplacedRecords = 0;
    bool Interrupted = false;      ///< stopped on request after Frames frames
};

/// Reads the file block by block into Sink: the file holds no header, so the family, table and
/// calibration come from Description (a family's samples are RawSampleBytes long; sample k
/// belongs to table position k mod the table's length). Sink is begun, gets blocks whose info
/// counts frames from 0 and holds no host time, and is ended. StopRequested (may be empty) is
/// polled between blocks. TFileFailure when the file cannot be read; a sink's failure passes.
TReplayResult ReplayRaw(TRawInput& Input, const TStreamDescription& Description, TBlockSink& Sink,
                        const std::function<bool()>& StopRequested = {});

}  // namespace vexa::session
