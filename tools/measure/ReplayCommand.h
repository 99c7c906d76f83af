// `vexa-measure replay`: a raw measurement file of either family, or an HDF5 recording, to CSV
// (and a raw file) without a device, block by block in bounded memory, converted as the ADC
// component converts its samples.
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
    std::string RawPath{};    ///< the family's raw measurement file, written as acquire --raw does
    /// The file is an HDF5 recording (its signature at the start): table, calibration and family
    /// come from it, and Table, Koef and Kind are not used.
    bool Recording = false;
    std::string Serial{};     ///< the recorded module to replay; empty: the only one
    bool Timestamps = false;  ///< CSV columns frame and t (recordings only: a raw file has no times)
};

/// Help text of the command.
std::string ReplayHelp();

/// Parses the words after "replay"; TUsageError on bad arguments. Looks at the start of the file
/// to tell a recording from a raw file: --table, --koef and --kind are refused for a recording
/// (it names its own), --serial and --timestamps for a raw file.
TReplayOptions ParseReplayArgs(const std::vector<std::string>& Words);

/// Replay into the CSV (if asked), then the statistics and warnings. The input is opened first
/// and the CSV takes over its file only then: a missing input leaves an existing CSV as it was.
/// ExitOk; StopExitCode after a stop request (the complete frames are written); TUsageError
/// when an output is the input file, or a recording's module is not named when it holds several;
/// ExitFailure when the file cannot be read (a damaged recording: the message says what is
/// wrong) or an output written.
int RunReplay(const TReplayOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
