// The module the command line names (--kind, --serial, --slot), opened as a session of the
// session library that waits with the tool context's pump.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ArgList.h"
#include "Family.h"
#include "ModuleSession.h"
#include "ToolContext.h"

namespace vexa::measure {

/// Which module to use: its family, and by serial number, by slot, or (neither) the first of
/// the family found.
struct TModuleChoice {
    std::optional<std::string> Serial;
    std::optional<int32_t> Slot;
    session::TFamily Kind = session::TFamily::E140;
};

/// Options --kind, --serial and --slot (not both) of a parsed command line.
TModuleChoice ParseModuleChoice(const TArgList& Args);

/// The value options every module command takes.
inline const char* const ModuleOptionsHelp =
    "  --kind K        the module's family: e140 (default, the E14-140) or l791 (the L-791)\n"
    "  --serial S      the module with serial number S\n"
    "  --slot N        the module at driver slot N (0-127)\n"
    "                  (neither: the first module of the family found)\n";

/// Opens the chosen module; its waits run the context's pump. TSessionError with a clear
/// message when the driver library is missing or no such module answers.
std::unique_ptr<session::TModuleSession> OpenModule(const TModuleChoice& Choice, const TToolContext& Context);

}  // namespace vexa::measure
