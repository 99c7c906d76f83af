// The headers of the component stack below the design layer, as the package exports them.
// The design layer is compiled with hidden visibility; these headers carry no export macro of
// their own, so their classes (vtables, type information, inline members) are declared here
// with default visibility before any design file sees them.
#pragma once

#pragma GCC visibility push(default)
#include "Classes.h"
#include "ControlTable.h"
#include "E140ADCProperty.h"
#include "Published.h"
#include "Sets.h"
#include "Streaming.h"
#include "SysUtils.h"
#include "VexaDevicesList.h"
#include "VexaE140.h"
#pragma GCC visibility pop
