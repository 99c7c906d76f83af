// `vexa-measure replay`: a raw measurement file of either family to CSV without a device, block
// by block in bounded memory, converted as the ADC component converts its samples.
#pragma once

#include <string>
#include <vector>

#include "Family.h"
#include "ToolContext.h"
#include "VexaTypes.h"

namespace vexa::measure {

/// What `replay` was asked to do.
struct TReplayOptions {
    std::string File;
    std::vector<uint32_t> Table;
    TFormatData Unit = TFormatData::V;
    std::vector<float> Koef;  ///< the family's coefficients (8 or 16), or empty: offsets 0, scales 1
    std::string CsvPath;      ///< "-": the standard output
    /// The file has no header: the family that recorded it decides how it is read.
    session::TFamily Kind = session::TFamily::E140;
};

/// Help text of the command.
std::string ReplayHelp();

/// Parses the words after "replay"; TUsageError on bad arguments.
TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words);

/// Replay into the CSV (if asked), then the statistics and warnings. The input is opened first
/// and the CSV takes over its file only then: a missing input leaves an existing CSV as it was.
/// ExitOk; StopExitCode after a stop request (the complete frames are written); TUsageError
/// when the CSV is the input file; ExitFailure when the file cannot be read or the CSV written.
int RunReplay(const TReplayOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
