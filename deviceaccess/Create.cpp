/*
 * Loads the driver library and binds its CreateInstance export into the process-wide globals. Both
 * globals are cleared first, so a failed call leaves no factory bound.
 */
#include "Create.h"

#include "DynLib.h"
#include "internal/DriverBinding.h"

void* hModule = nullptr;
TCreateInstance CreateInstance = nullptr;

bool CallCreateInstance(const std::u16string& name)
{
    hModule = nullptr;
    CreateInstance = nullptr;
    hModule = vexa::LoadLibraryW(name);
    if (hModule == nullptr) return false;
    CreateInstance = reinterpret_cast<TCreateInstance>(vexa::GetProcAddress(hModule, "CreateInstance"));
    return CreateInstance != nullptr;
}
