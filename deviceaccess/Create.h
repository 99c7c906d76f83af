// Binding of the driver library: the factory type and the call that loads and binds it.
#pragma once

#include <cstdint>
#include <string>

#include "ifc_ldev.h"

/// Factory exported by the driver library: the object of a slot, or null for an empty slot.
extern "C" {
typedef LUnknown* (*TCreateInstance)(uint32_t slot);
}

/// Loads the driver library named by its Windows file name ("lcomp.dll" maps to
/// liblcomp.so) and binds its "CreateInstance" as the process-wide factory that the
/// components and ScanLCompSlots use; true only if both succeed. Every call loads again
/// and rebinds; the library is never unloaded.
bool CallCreateInstance(const std::u16string& name);
