/*
 * Lists the devices in the driver library's slots and the L-502 and E-502 records, converting
 * their ANSI text fields to UTF-8, and finds the first E14-140 slot.
 */
#include "DeviceScan.h"

#include "Codepage.h"
#include "PresentDevices.h"
#include "x502api.h"

namespace vexa::session {
namespace {

constexpr uint32_t E140BoardType = 31;
constexpr uint32_t L502Code = 1000;
constexpr uint32_t E502Code = 1001;

void AppendFamily(bool e502, std::vector<TDeviceEntry>& out)
{
    std::vector<t_x502_devrec> records;
    AppendDevRecords(e502, records);
    // These entries get slot -1 and board type 1000 or 1001, which keeps them apart from
    // driver-slot boards.
    for (const t_x502_devrec& rec : records)
        out.push_back({e502 ? "E502" : "L502", AnsiFieldToUtf8(rec.serial, sizeof rec.serial),
                       AnsiFieldToUtf8(rec.devname, sizeof rec.devname), -1, e502 ? E502Code : L502Code});
    // The record list is released only when at least one record was returned.
    if (!records.empty()) X502_FreeDevRecordList(records, static_cast<uint32_t>(records.size()));
}

}  // namespace

std::vector<TDeviceEntry> ScanDriverSlots()
{
    std::vector<TDeviceEntry> found;
    // The predicate accepts every board type.
    for (const TLCompDevice& d : ScanLCompSlots([](uint32_t) { return true; }))
        found.push_back({d.Layout->Kind, d.SerNum, d.BrdName, d.Slot, d.BoardType});
    return found;
}

std::vector<TDeviceEntry> ScanX502Devices()
{
    std::vector<TDeviceEntry> found;
    AppendFamily(false, found);
    AppendFamily(true, found);
    return found;
}

int32_t FirstE140Slot()
{
    for (const TDeviceEntry& d : ScanDriverSlots())
        if (d.BoardType == E140BoardType) return d.Slot;
    return -1;
}

}  // namespace vexa::session
