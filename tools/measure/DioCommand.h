// `vexa-measure dio`: read the 16 digital inputs, optionally after writing the 16 outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ModuleConnection.h"
#include "ToolContext.h"

namespace vexa::measure {

/// What `dio` was asked to do.
struct TDioOptions {
    TModuleChoice Module;
    std::optional<uint16_t> Write;  ///< output word to write (outputs enabled) before reading
};

/// Help text of the command.
std::string DioHelp();

/// Parses the words after "dio"; TUsageError on bad arguments.
TDioOptions ParseDioArgs(const std::vector<std::string>& Words);

/// Writes the outputs if asked, then reads the inputs through the component's own polling and
/// prints both words. TToolError when no module answers. ExitOk.
int RunDio(const TDioOptions& Options, const TToolContext& Context);

/// "0x00F0  0000 0000 1111 0000": the word in hexadecimal, then line 15 down to line 0.
std::string DigitalWordText(uint16_t Word);

}  // namespace vexa::measure
