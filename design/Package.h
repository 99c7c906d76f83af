// The component package: what it tells a designer when it is loaded.
#pragma once

#include <QImage>

#include <string_view>

#include "ComponentStack.h"
#include "PackageExport.h"

namespace vexa {

class TDesignRegistry;

/// Description of the package and the name of its palette page.
inline constexpr std::string_view VexaPackageDescription = "Модули фирмы Vexa";
inline constexpr std::string_view VexaPalettePage = "Модули фирмы Vexa";

/// Runs the package's Register procedures (palette, then property editors) once per process;
/// later calls do nothing. The shared package calls it when it is loaded; a program that links
/// the static libraries calls it itself.
VEXA_PACKAGE_API void RegisterVexaPackage();

/// The palette bitmap of a component class, named after the class in capitals (TVEXAE140,
/// TVEXAL791); a null image for a class without one.
VEXA_PACKAGE_API QImage PaletteBitmap(std::string_view ClassName);

}  // namespace vexa

extern "C" {
/// Description text of the package, for a host that opened it with dlopen.
VEXA_PACKAGE_API const char* VexaPackageDescriptionText();
/// RegisterVexaPackage, for a host that opened the package with dlopen.
VEXA_PACKAGE_API void VexaRegisterPackage();
/// The process-wide design registry, for a host that opened the package with dlopen; its
/// queries are virtual.
VEXA_PACKAGE_API vexa::TDesignRegistry* VexaDesignRegistry();
}
