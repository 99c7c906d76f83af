// `vexa-measure replay`: a raw measurement file to CSV without a device, through the ADC
// component's own replay.
#pragma once

#include <string>
#include <vector>

#include "Measurement.h"
#include "ToolContext.h"

namespace vexa::measure {

/// What `replay` was asked to do.
struct TReplayOptions {
    std::string File;
    std::vector<uint32_t> Table;
    TFormatData Unit = TFormatData::V;
    std::vector<float> Koef;  ///< 8 coefficients, or empty: offsets 0 and scales 1
    std::string CsvPath;
};

/// Help text of the command.
std::string ReplayHelp();

/// Parses the words after "replay"; TUsageError on bad arguments.
TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words);

/// Converts the file with the table, unit and calibration given, by the E14-140 ADC's replay
/// step; a trailing incomplete frame is left out. TToolError when the file cannot be read.
TMeasurement Replay(const TReplayOptions& Options);

/// Replay, then the CSV file and the statistics. ExitOk.
int RunReplay(const TReplayOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
