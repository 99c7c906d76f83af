// `vexa-measure list`: the devices present, one per line.
#pragma once

#include <string>
#include <vector>

#include "ToolContext.h"

namespace vexa::measure {

/// Help text of the command.
std::string ListHelp();

/// Checks the words after "list" (none are taken); TUsageError otherwise.
void ParseListArgs(const std::vector<std::string>& Words);

/// Prints "kind<TAB>serial<TAB>name<TAB>slot" per device: driver-library devices by slot, then
/// L-502 boards, then USB E-502 modules (slot "-"). A missing driver library is noted on the
/// error stream; the L-502/E-502 devices are listed all the same. ExitOk.
int RunList(const TToolContext& Context);

}  // namespace vexa::measure
