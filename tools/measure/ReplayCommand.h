// `vexa-measure replay`: a raw measurement file to CSV without a device, block by block in
// bounded memory, converted as the ADC component converts its samples.
#pragma once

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

/// Reads the file block by block into Writer (sample k belongs to table position k mod the
/// table's length), checking the context's stop request between blocks. TToolError when the
/// file cannot be read or is a folder.
TReplayResult Replay(const TReplayOptions& Options, const TToolContext& Context, TFrameWriter& Writer);

/// Replay into the CSV (if asked), then the statistics and warnings. ExitOk, ExitInterrupted
/// after a stop request (the complete frames are written), ExitFailure when the file cannot be
/// read or the CSV written.
int RunReplay(const TReplayOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
