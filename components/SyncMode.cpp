/*
 * Converts sync modes to and from their stored names; an out-of-range value prints as "none", and
 * parsing accepts only the three exact names.
 */
#include "SyncMode.h"

namespace vexa {

std::string_view SyncModeName(TSyncMode Mode)
{
    switch (Mode) {
        case TSyncMode::Clock: return "clock";
        case TSyncMode::TtlStart: return "ttl-start";
        case TSyncMode::None: break;
    }
    return "none";
}

std::optional<TSyncMode> SyncModeFromName(std::string_view Name)
{
    for (TSyncMode m : {TSyncMode::None, TSyncMode::Clock, TSyncMode::TtlStart})
        if (SyncModeName(m) == Name) return m;
    return std::nullopt;
}

}  // namespace vexa
