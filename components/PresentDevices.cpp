/*
 * Lists present devices in two ways. ScanLCompSlots asks the process-wide factory for each slot,
 * opens the device, reads its slot parameters and flash descriptor, then closes and releases it.
 * It keeps only boards that the caller's predicate accepts and that have a layout in
 * kDescrLayouts, and decodes their serial and name from that layout. AppendDevRecords asks an
 * L-502 or USB E-502 record list for its count, then fills a fresh vector and appends what was
 * filled.
 */
#include "PresentDevices.h"

#include <algorithm>
#include <array>

#include "Codepage.h"
#include "internal/DriverBinding.h"
#include "e502api.h"
#include "ifc_ldev.h"
#include "ioctl.h"
#include "l502api.h"

namespace vexa {
namespace {

constexpr uint32_t kSlotCount = 128;
// Passed to the record lists; what the bits mean is the libraries' business.
constexpr uint32_t kRecordListFlags = 1;

// Each entry gives the offset and length of the serial and board-name fields in the descriptor
// buffer. FindDescrLayout returns pointers into this static array, so TLCompDevice::Layout stays
// valid for the whole run.
constexpr std::array<TDescrLayout, 6> kDescrLayouts = {{
    {0, "NONE", 0, 9, 9, 5},
    {19, "L791", 2, 16, 18, 16},
    {30, "E440", 0, 9, 9, 7},
    {31, "E140", 0, 9, 9, 11},
    {32, "E2010", 16, 16, 0, 16},
    {38, "E154", 0, 9, 9, 11},
}};

constexpr bool LayoutsFitDescriptor()
{
    for (const TDescrLayout& l : kDescrLayouts)
        if (l.SerNumOffset + l.SerNumLength > PLATA_DESCR_MAX || l.BrdNameOffset + l.BrdNameLength > PLATA_DESCR_MAX)
            return false;
    return true;
}
// Checked at compile time, so the AnsiFieldToUtf8 reads in ScanLCompSlots never run past the end
// of descr.
static_assert(LayoutsFitDescriptor());

}  // namespace

const TDescrLayout* FindDescrLayout(uint32_t boardType)
{
    for (const TDescrLayout& l : kDescrLayouts)
        if (l.BoardType == boardType) return &l;
    return nullptr;
}

std::vector<TLCompDevice> ScanLCompSlots(const std::function<bool(uint32_t boardType)>& passes)
{
    std::vector<TLCompDevice> found;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        // The factory variable is process-wide: read it afresh for each slot.
        const TCreateInstance factory = CreateInstance;
        // A null factory ends the whole scan, whereas an empty slot only moves on to the next one.
        if (factory == nullptr) break;
        LUnknown* unknown = factory(slot);
        if (unknown == nullptr) continue;
        void* ref = nullptr;
        const int32_t queried = unknown->QueryInterface(IID_ILDEV, &ref);
        // The device pointer that QueryInterface returned is released on its own on every path
        // below.
        unknown->Release();
        if (queried < 0 || ref == nullptr) continue;
        auto* device = static_cast<IDaqLDevice*>(ref);
        if (device->OpenLDevice() == INVALID_LDEV_HANDLE) {
            device->Release();
            continue;
        }
        // Zeroed, so that a refused read yields empty fields rather than stale bytes.
        SLOT_PAR slotPar{};
        std::array<char, PLATA_DESCR_MAX> descr{};
        device->GetSlotParam(&slotPar);
        device->ReadPlataDescr(descr.data());
        device->CloseLDevice();
        device->Release();

        // The filter runs after the device is closed and released, so a rejected board is never
        // left open.
        if (!passes(slotPar.BoardType)) continue;
        const TDescrLayout* layout = FindDescrLayout(slotPar.BoardType);
        if (layout == nullptr) continue;
        found.push_back({static_cast<int32_t>(slot), slotPar.BoardType,
                         AnsiFieldToUtf8(descr.data() + layout->SerNumOffset, layout->SerNumLength),
                         AnsiFieldToUtf8(descr.data() + layout->BrdNameOffset, layout->BrdNameLength), layout});
    }
    return found;
}

size_t AppendDevRecords(bool e502, std::vector<t_x502_devrec>& records)
{
    const auto list = [e502](std::span<t_x502_devrec> into, uint32_t& devcnt) {
        return e502 ? E502_UsbGetDevRecordsList(into, kRecordListFlags, devcnt)
                    : L502_GetDevRecordsList(into, kRecordListFlags, devcnt);
    };
    uint32_t present = 0;
    // This first call, with an empty span, only learns the count.
    list({}, present);
    if (present == 0) return 0;
    std::vector<t_x502_devrec> fresh(present);
    records.reserve(records.size() + fresh.size());
    uint32_t again = 0;
    const int32_t filled = list(fresh, again);
    // A negative result appends nothing, and a count above the room made is capped at
    // fresh.size().
    const size_t taken = filled > 0 ? std::min(static_cast<size_t>(filled), fresh.size()) : 0;
    records.insert(records.end(), fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

}  // namespace vexa
