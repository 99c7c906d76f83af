/*
 * Replaces the global CreateInstance with Hooked while a TFactoryHook lives, and the destructor
 * restores the saved entry. Hooked asks the shared hook first and falls back to the factory saved
 * at installation.
 */
#include "FactoryHook.h"

namespace vexatest {

TFactoryHook::TFactoryHook(std::function<LUnknown*(uint32_t)> hook)
{
    FSaved = CreateInstance;
    Real() = CreateInstance;
    Hook() = std::move(hook);
    CreateInstance = &Hooked;
}

TFactoryHook::~TFactoryHook()
{
    CreateInstance = FSaved;
    Hook() = nullptr;
}

TCreateInstance& TFactoryHook::Real()
{
    static TCreateInstance real = nullptr;
    return real;
}

std::function<LUnknown*(uint32_t)>& TFactoryHook::Hook()
{
    static std::function<LUnknown*(uint32_t)> hook;
    return hook;
}

LUnknown* TFactoryHook::Hooked(uint32_t slot)
{
    // When the hook returns null, the slot goes to the saved factory, or yields null if none was
    // bound.
    if (Hook())
        if (LUnknown* object = Hook()(slot)) return object;
    return Real() != nullptr ? Real()(slot) : nullptr;
}

}  // namespace vexatest
