// The modules this process has open: a module is opened once, as the hardware allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ModuleSession.h"

namespace vexa::session {

/// Throws TDeviceFailure(-1) naming the open module when one has the serial number (any letter
/// case) or sits at the slot asked for.
void RefuseOpenTwice(const std::optional<std::string>& Serial, std::optional<int32_t> Slot);
/// Notes the module Session has opened.
void RegisterOpen(const TModuleSession* Session, TFamily Family, int32_t Slot, const std::string& Serial);
/// Forgets the module of Session (nothing when it has none).
void UnregisterOpen(const TModuleSession* Session);

}  // namespace vexa::session
