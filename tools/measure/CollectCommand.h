// `vexa-measure collect`: a durable consumer of published blocks that writes every module's
// blocks into one HDF5 recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NatsOptions.h"
#include "ToolContext.h"

namespace vexa::measure {

struct TCollectOptions {
    std::string Url;
    std::string Subject = "daq.>";
    std::string H5Path;
    std::string Durable = "vexa-collect";
    TNatsOptions Nats;
    double IdleS = 0.0;  ///< end after this long without a message; 0: never
    double TimeS = 0.0;  ///< end after this long; 0: never
};

std::string CollectHelp();
TCollectOptions ParseCollectArgs(const std::vector<std::string>& Words);
/// Collects until SIGINT/SIGTERM, --time or --idle; ExitOk then (everything flushed is
/// acknowledged), ExitFailure when the server or the file fails.
int RunCollect(const TCollectOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
