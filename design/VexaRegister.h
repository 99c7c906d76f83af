// Palette registration of the module components.
#pragma once

#include "ComponentStack.h"
#include "PackageExport.h"

namespace vexa::Vexa {

/// Puts TVexaDevicesList, then TVexaE140, on the palette page "Модули фирмы Vexa".
VEXA_PACKAGE_API void Register();

}  // namespace vexa::Vexa
