// Connecting the E14-140 component to the module the command line names, and collecting the
// errors the component raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ArgList.h"
#include "VexaE140.h"

namespace vexa::measure {

/// Which module to use: by serial number, by slot, or (neither) the first E14-140 found.
struct TModuleChoice {
    std::optional<std::string> Serial;
    std::optional<int32_t> Slot;
};

/// Options --serial and --slot (not both) of a parsed command line.
TModuleChoice ParseModuleChoice(const TArgList& Args);

/// The value options every module command takes.
inline const char* const ModuleOptionsHelp =
    "  --serial S      the E14-140 with serial number S\n"
    "  --slot N        the E14-140 at driver slot N (0-127)\n"
    "                  (neither: the first E14-140 found)\n";

/// Codes raised through OnError, in order.
class TErrorLog {
public:
    /// Wires OnError of the component to this log.
    void Attach(TVexaE140& Vexa);
    bool Empty() const { return FCodes.empty(); }
    /// "text (code n)" of every code, joined by "; ".
    std::string Text() const;
    /// Forgets the codes logged so far.
    void Clear() { FCodes.clear(); }

private:
    std::vector<int> FCodes;
};

/// Connects Vexa to the chosen module; TToolError with a clear message when the driver library
/// is missing or no such module answers. On return Vexa is connected.
void ConnectModule(TVexaE140& Vexa, const TModuleChoice& Choice);

/// "E140 №1D356895 (slot 0)" of a connected module.
std::string ModuleDescription(const TVexaE140& Vexa);

}  // namespace vexa::measure
