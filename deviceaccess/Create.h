// Binding of the driver library: the process-wide handle and factory entry.
#pragma once

#include <cstdint>
#include <string>

#include "ifc_ldev.h"

/// Factory exported by the driver library: the object of a slot, or null for an empty slot.
extern "C" {
typedef LUnknown* (*TCreateInstance)(uint32_t slot);
}

/// Process-wide handle of the loaded driver library (null until loaded).
extern void* hModule;
/// Process-wide factory entry (null until bound).
extern TCreateInstance CreateInstance;

/// Loads the driver library named by its Windows file name ("lcomp.dll" maps to
/// liblcomp.so), binds "CreateInstance"; true only if both succeed. Every call loads
/// again and overwrites both variables; the library is never unloaded.
bool CallCreateInstance(const std::u16string& name);
