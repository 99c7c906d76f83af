/*
 * Registers the two module component classes on one palette page, with one RegisterComponents call
 * per class.
 */
#include "VexaRegister.h"

#include <array>

#include "DesignIntf.h"
#include "Package.h"

namespace vexa::Vexa {

void Register()
{
    const std::string page(VexaPalettePage);
    const std::array devicesList{ComponentClass<TVexaDevicesList>("TVexaDevicesList")};
    RegisterComponents(page, devicesList);
    const std::array e140{ComponentClass<TVexaE140>("TVexaE140")};
    RegisterComponents(page, e140);
}

}  // namespace vexa::Vexa
