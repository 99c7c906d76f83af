/*
 * Registers the package with the design registry at most once per process and serves palette
 * bitmaps from its Qt resources. The extern "C" functions give a host that opened the package with
 * dlopen the description, the registration and the registry.
 */
#include "Package.h"

#include <QFile>

#include <mutex>

#include "ComponentStack.h"
#include "DesignIntf.h"
#include "PropertyEditorsUnit.h"
#include "VexaRegister.h"

// Qt resources of a static library are registered by name, outside any namespace.
static void InitPaletteResources() { Q_INIT_RESOURCE(VexaPalette); }

namespace vexa {

void RegisterVexaPackage()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InitPaletteResources();
        Vexa::Register();
        PropertyEditorsUnit::Register();
    });
}

QImage PaletteBitmap(std::string_view ClassName)
{
    // Registering first makes the resources available before the lookup. The name is upper-cased,
    // so "TVexaE140" finds TVEXAE140.bmp.
    RegisterVexaPackage();
    const QString path = QStringLiteral(":/vexa/palette/%1.bmp").arg(QString::fromStdString(UpperCase(ClassName)));
    if (!QFile::exists(path)) return {};
    return QImage(path);
}

}  // namespace vexa

const char* VexaPackageDescriptionText() { return vexa::VexaPackageDescription.data(); }

void VexaRegisterPackage() { vexa::RegisterVexaPackage(); }

vexa::TDesignRegistry* VexaDesignRegistry() { return &vexa::TDesignRegistry::Instance(); }
