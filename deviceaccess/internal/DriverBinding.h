// The process-wide binding of the driver library that CallCreateInstance fills, for the
// components and their tests. Neither installed nor exported: the driver library exports a
// function under the name CreateInstance, and a program linking both would meet two meanings.
#pragma once

#include "Create.h"

/// Process-wide handle of the loaded driver library (null until loaded).
extern void* hModule;
/// Process-wide factory entry (null until bound).
extern TCreateInstance CreateInstance;
