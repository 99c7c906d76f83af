// A hook on the process-wide factory entry of the driver library, for tests that put their own
// driver objects at chosen slots in front of the driver library's.
#pragma once

#include <cstdint>
#include <functional>

#include "internal/DriverBinding.h"

namespace vexatest {

/// Replaces the factory entry while it lives: the hook answers first, and a null answer hands
/// the slot to the factory that was bound before (the driver library's own).
class TFactoryHook {
public:
    explicit TFactoryHook(std::function<LUnknown*(uint32_t)> hook);
    ~TFactoryHook();
    TFactoryHook(const TFactoryHook&) = delete;
    TFactoryHook& operator=(const TFactoryHook&) = delete;

    /// The factory that was bound when the hook was installed.
    static TCreateInstance& Real();

private:
    static std::function<LUnknown*(uint32_t)>& Hook();
    static LUnknown* Hooked(uint32_t slot);

    TCreateInstance FSaved = nullptr;
};

}  // namespace vexatest
