// The devices present, as the device list and headless tools find them: the driver library's
// slots (with the descriptor layouts of the boards whose texts are known) and the L-502/E-502
// record lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "x502api.h"

namespace vexa {

/// Where serial number and board name lie in a board's flash descriptor.
struct TDescrLayout {
    uint32_t BoardType;
    const char* Kind;  ///< short name of the board kind ("E140", "L791", ...)
    size_t SerNumOffset;
    size_t SerNumLength;
    size_t BrdNameOffset;
    size_t BrdNameLength;
};

/// Layout of a board type's descriptor texts, or null when the type has none.
const TDescrLayout* FindDescrLayout(uint32_t boardType);

/// One device of the driver library's slots.
struct TLCompDevice {
    int32_t Slot = 0;
    uint32_t BoardType = 0;
    std::string SerNum;
    std::string BrdName;
    const TDescrLayout* Layout = nullptr;
};

/// Probes slots 0-127 through the process-wide factory (CallCreateInstance first): each
/// present device is opened, read and closed again and every reference is released. Lists,
/// in slot order, the devices whose board type `passes` accepts and that have a descriptor layout.
std::vector<TLCompDevice> ScanLCompSlots(const std::function<bool(uint32_t boardType)>& passes);

/// Appends the L-502 (e502 false) or USB E-502 records the library reports to `records` and
/// returns how many it appended. Room is made before the library hands out record data, so every
/// record it filled ends up in `records`, to be released with X502_FreeDevRecordList.
size_t AppendDevRecords(bool e502, std::vector<t_x502_devrec>& records);

}  // namespace vexa
