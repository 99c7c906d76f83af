// `vexa-measure replay`: a raw measurement file to CSV without a device, block by block in
// bounded memory, converted as the ADC component converts its samples.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FrameWriter.h"
#include "ToolContext.h"

namespace vexa::measure {

/// What `replay` was asked to do.
struct TReplayOptions {
    std::string File;
    std::vector<uint32_t> Table;
    TFormatData Unit = TFormatData::V;
    std::vector<float> Koef;  ///< 8 coefficients, or empty: offsets 0 and scales 1
    std::string CsvPath;      ///< "-": the standard output
};

/// Help text of the command.
std::string ReplayHelp();

/// Parses the words after "replay"; TUsageError on bad arguments.
TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words);

/// What a replay read.
struct TReplayResult {
    uint64_t Frames = 0;          ///< complete frames written
    uint64_t TrailingSamples = 0; ///< samples of a last, incomplete frame (left out)
    bool OddByte = false;         ///< the file ends with half a sample (left out)
    bool Interrupted = false;     ///< stopped by a stop request after Frames frames
};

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

/// Opens the raw file; TToolError when it cannot be read or is a folder.
TRawInput OpenRawInput(const std::string& Path);

/// Reads the file block by block into Writer (sample k belongs to table position k mod the
/// table's length), checking the context's stop request between blocks. TToolError when the
/// file cannot be read or a write fails.
TReplayResult Replay(TRawInput& Input, const TReplayOptions& Options, const TToolContext& Context,
                     TFrameWriter& Writer);

/// Replay into the CSV (if asked), then the statistics and warnings. The input is opened first
/// and the CSV takes over its file only then: a missing input leaves an existing CSV as it was.
/// ExitOk; StopExitCode after a stop request (the complete frames are written); TUsageError
/// when the CSV is the input file; ExitFailure when the file cannot be read or the CSV written.
int RunReplay(const TReplayOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
