// `vexa-measure info`: what an HDF5 recording holds, without a device: its format, run and
// modules, each with its identity, table, rates, start time, frames, blocks, gaps and losses.
#pragma once

#include <string>
#include <vector>

#include "ToolContext.h"

namespace vexa::measure {

/// What `info` was asked to do.
struct TInfoOptions {
    std::string File;
};

/// Help text of the command.
std::string InfoHelp();

/// Parses the words after "info"; TUsageError on bad arguments.
TInfoOptions ParseInfoArgs(const std::vector<std::string>& Words);

/// Describes the recording on the context's output. ExitOk; ExitFailure (TFileFailure) when it
/// cannot be read or is not a recording this program reads, with what is wrong.
int RunInfo(const TInfoOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
