// The devices present, found the way the device list finds them, without widgets: the driver
// library's slots, then the L-502 boards, then the USB E-502 modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::session {

/// One device found.
struct TDeviceEntry {
    std::string Kind;       ///< E140, L791, ... for driver-library devices; L502 or E502
    std::string SerNum;
    std::string Name;       ///< board name from the descriptor, device name of an L-502/E-502
    int32_t Slot = -1;      ///< driver slot 0-127, -1 for the L-502/E-502 family
    uint32_t BoardType = 0; ///< board type of SLOT_PAR; 1000 L-502, 1001 E-502
};

/// Devices of slots 0-127 of the bound driver library whose board type has a known descriptor
/// layout, in slot order; each is opened, read and closed again. Empty when the library is not
/// bound (CallCreateInstance first).
std::vector<TDeviceEntry> ScanDriverSlots();

/// L-502 boards, then USB E-502 modules, as their libraries report them; the records'
/// library data is released before returning.
std::vector<TDeviceEntry> ScanX502Devices();

/// Slot of the first E14-140 in the driver library's slots, or -1.
int32_t FirstE140Slot();

}  // namespace vexa::session
