/*
 * Enumerates acquisition modules in two ways. The first walks the driver's slots through the
 * CreateInstance factory, opening each device and reading its slot parameters and board
 * descriptor. The second asks the L502 and E502 record lists. Both produce TDeviceEntry values of
 * kind, serial number, board name, slot and board type; entries from the record lists have slot
 * -1.
 */
#include "DeviceScan.h"

#include <algorithm>
#include <array>

#include "Codepage.h"
#include "Create.h"
#include "e502api.h"
#include "ifc_ldev.h"
#include "ioctl.h"
#include "l502api.h"
#include "x502api.h"

namespace vexa::measure {
namespace {

constexpr uint32_t SlotCount = 128;
constexpr uint32_t E140BoardType = 31;
// Board type values set on entries from the L502 and E502 record lists.
constexpr uint32_t L502Code = 1000;
constexpr uint32_t E502Code = 1001;
// Passed to the record lists as the device list passes it.
constexpr uint32_t RecordListFlags = 1;

// Where serial number and board name lie in a board's descriptor, and the kind's name.
struct TDescrLayout {
    uint32_t BoardType;
    const char* Kind;
    size_t SerNumOffset;
    size_t SerNumLength;
    size_t BrdNameOffset;
    size_t BrdNameLength;
};

// Board types missing from this table are left out of the scan results.
constexpr std::array<TDescrLayout, 6> DescrLayouts = {{
    {0, "NONE", 0, 9, 9, 5},
    {19, "L791", 2, 16, 18, 16},
    {30, "E440", 0, 9, 9, 7},
    {31, "E140", 0, 9, 9, 11},
    {32, "E2010", 16, 16, 0, 16},
    {38, "E154", 0, 9, 9, 11},
}};

constexpr bool LayoutsFitDescriptor()
{
    for (const TDescrLayout& l : DescrLayouts)
        if (l.SerNumOffset + l.SerNumLength > PLATA_DESCR_MAX || l.BrdNameOffset + l.BrdNameLength > PLATA_DESCR_MAX)
            return false;
    return true;
}
// Every field must lie within the descriptor buffer, so the copies made for each slot cannot read
// past it.
static_assert(LayoutsFitDescriptor());

const TDescrLayout* FindLayout(uint32_t boardType)
{
    for (const TDescrLayout& l : DescrLayouts)
        if (l.BoardType == boardType) return &l;
    return nullptr;
}

template <class TList>
void AppendRecords(TList list, const char* kind, uint32_t code, std::vector<TDeviceEntry>& out)
{
    uint32_t present = 0;
    // The first call, with an empty span, only reports how many records exist.
    list(std::span<t_x502_devrec>{}, present);
    if (present == 0) return;
    std::vector<t_x502_devrec> records(present);
    uint32_t again = 0;
    const int32_t filled = list(std::span<t_x502_devrec>(records), again);
    // The list can change between the calls, so the count is clamped to the allocated size, and a
    // negative result gives no entries. If 3 were counted and 5 reported, 3 are taken.
    const size_t taken = filled > 0 ? std::min(static_cast<size_t>(filled), records.size()) : 0;
    for (size_t i = 0; i < taken; ++i)
        out.push_back({kind, AnsiFieldToUtf8(records[i].serial, sizeof records[i].serial),
                       AnsiFieldToUtf8(records[i].devname, sizeof records[i].devname), -1, code});
    // Only the records actually filled are handed back to the library.
    if (taken > 0) X502_FreeDevRecordList(records, static_cast<uint32_t>(taken));
}

}  // namespace

std::vector<TDeviceEntry> ScanDriverSlots()
{
    std::vector<TDeviceEntry> found;
    for (uint32_t slot = 0; slot < SlotCount; ++slot) {
        const TCreateInstance factory = CreateInstance;
        // No factory means no driver, so no later slot can answer either.
        if (factory == nullptr) break;
        LUnknown* unknown = factory(slot);
        if (unknown == nullptr) continue;
        void* ref = nullptr;
        const int32_t queried = unknown->QueryInterface(IID_ILDEV, &ref);
        unknown->Release();
        if (queried < 0 || ref == nullptr) continue;
        auto* device = static_cast<IDaqLDevice*>(ref);
        if (device->OpenLDevice() == INVALID_LDEV_HANDLE) {
            device->Release();
            continue;
        }
        // Zeroed, so that a refused read gives empty fields rather than stale bytes.
        SLOT_PAR slotPar{};
        std::array<char, PLATA_DESCR_MAX> descr{};
        device->GetSlotParam(&slotPar);
        device->ReadPlataDescr(descr.data());
        // The device is closed and released before the bytes are decoded; only the local copies
        // are used afterwards.
        device->CloseLDevice();
        device->Release();

        const uint32_t boardType = slotPar.BoardType;
        const TDescrLayout* layout = FindLayout(boardType);
        if (layout == nullptr) continue;
        found.push_back({layout->Kind, AnsiFieldToUtf8(descr.data() + layout->SerNumOffset, layout->SerNumLength),
                         AnsiFieldToUtf8(descr.data() + layout->BrdNameOffset, layout->BrdNameLength),
                         static_cast<int32_t>(slot), boardType});
    }
    return found;
}

std::vector<TDeviceEntry> ScanX502Devices()
{
    std::vector<TDeviceEntry> found;
    AppendRecords(
        [](std::span<t_x502_devrec> list, uint32_t& devcnt) {
            return L502_GetDevRecordsList(list, RecordListFlags, devcnt);
        },
        "L502", L502Code, found);
    AppendRecords(
        [](std::span<t_x502_devrec> list, uint32_t& devcnt) {
            return E502_UsbGetDevRecordsList(list, RecordListFlags, devcnt);
        },
        "E502", E502Code, found);
    return found;
}

int32_t FirstE140Slot()
{
    // Runs a fresh scan on each call; the lowest slot holding an E140 wins, and -1 means none.
    for (const TDeviceEntry& d : ScanDriverSlots())
        if (d.BoardType == E140BoardType) return d.Slot;
    return -1;
}

}  // namespace vexa::measure
