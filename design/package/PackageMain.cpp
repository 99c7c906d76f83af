// Load-time entry of the shared package: a designer that loads libvexa.so finds the palette
// page and the property editor registered without calling anything.
#include "Package.h"

namespace {

[[maybe_unused]] const bool gPackageRegistered = (vexa::RegisterVexaPackage(), true);

}  // namespace
