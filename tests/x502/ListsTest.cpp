// Serial lists and device record lists of the L-502 and E-502 libraries, and freeing
// the records' library data.
#include <cstring>
#include <vector>

#include "X502TestSupport.h"

using namespace x502test;

namespace {

// Exactly 32 characters, to fill a serial slot completely.
const std::string kSerial32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

class SerialListTest : public X502Test {};

TEST_F(SerialListTest, EmptyArrayAsksForTheCountOnly)
{
    // Together with the fixture's default L-502 this makes two L-502 devices. The E-502 list still
    // holds only the default E-502.
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000002"), 0);
    std::vector<std::string> none;
    uint32_t devcnt = 0;
    // The simulated library refuses a nil buffer with slots, so 0 here means no buffer and 0 slots.
    EXPECT_EQ(L502_GetSerialList(none, 0, devcnt), 0);
    // devcnt reports every device even though no serials were copied.
    EXPECT_EQ(devcnt, 2u);
    EXPECT_EQ(Calls("L502_GetSerialList"), 1u);

    EXPECT_EQ(E502_UsbGetSerialList(none, 0, devcnt), 0);
    EXPECT_EQ(devcnt, 1u);
}

TEST_F(SerialListTest, SlotsOfEightAndOfAllThirtyTwoCharacters)
{
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", kSerial32), 0);
    // Four slots for two devices. The two spare slots must come back empty, not keep "old".
    std::vector<std::string> serials = {"old", "old", "old", "old"};
    uint32_t devcnt = 0;
    // The result is the number of serials written, 2, and devcnt is the total found.
    EXPECT_EQ(L502_GetSerialList(serials, 0, devcnt), 2);
    EXPECT_EQ(devcnt, 2u);
    EXPECT_EQ(serials, (std::vector<std::string>{kDefaultL502, kSerial32, "", ""}));
}

TEST_F(SerialListTest, ShortArrayGetsTheFirstDevicesAndTheFullCount)
{
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000002"), 0);
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000003"), 0);
    // Room for 2 of 3 devices: the first two serials come back, and devcnt still reports 3.
    std::vector<std::string> serials(2);
    uint32_t devcnt = 0;
    EXPECT_EQ(L502_GetSerialList(serials, 0, devcnt), 2);
    EXPECT_EQ(devcnt, 3u);
    EXPECT_EQ(serials, (std::vector<std::string>{kDefaultL502, "5T000002"}));
}

TEST_F(SerialListTest, CyrillicSerialIsConvertedFromTheCodePage)
{
    // Removing the default E-502 leaves the Cyrillic serial as the only USB device, so it must be
    // in slot 0.
    ASSERT_EQ(x502sim_RemoveDevice(kDefaultE502), 0);
    ASSERT_EQ(Plug(X502SIM_KIND_E502, X502SIM_IFACE_USB, "E502", "ЖЦ-0001"), 0);
    std::vector<std::string> serials(1);
    // The form without devcnt returns the number of serials written.
    EXPECT_EQ(E502_UsbGetSerialList(serials, 0), 1);
    EXPECT_EQ(serials[0], "ЖЦ-0001");
}

TEST_F(SerialListTest, FailureLeavesEveryEntryEmpty)
{
    std::vector<std::string> serials = {"old", "old"};
    uint32_t devcnt = 42;
    // The next list call fails with this code, and even entries that held "old" are cleared.
    x502sim_FailNext("L502_GetSerialList", X502SIM_ERR_DEVICE_OPEN);
    EXPECT_EQ(L502_GetSerialList(serials, 0, devcnt), X502SIM_ERR_DEVICE_OPEN);
    EXPECT_EQ(serials, (std::vector<std::string>{"", ""}));
}

TEST_F(SerialListTest, UsbListLeavesOutNetworkModules)
{
    // This module is on Ethernet, so the USB list must still count only the default E-502.
    ASSERT_EQ(Plug(X502SIM_KIND_E502, X502SIM_IFACE_ETH, "E502", "5E000009"), 0);
    std::vector<std::string> serials(3);
    uint32_t devcnt = 0;
    EXPECT_EQ(E502_UsbGetSerialList(serials, 0, devcnt), 1);
    EXPECT_EQ(devcnt, 1u);
    EXPECT_EQ(serials[0], kDefaultE502);
}

TEST_F(SerialListTest, FlagLeavesOutDevicesHeldOpen)
{
    Handle h;
    ASSERT_EQ(L502_Open(h, kDefaultL502), 0);
    std::vector<std::string> serials(1);
    uint32_t devcnt = 0;
    // With the device held open through h, the not-opened flag leaves nothing to list.
    EXPECT_EQ(L502_GetSerialList(serials, X502SIM_GETDEVS_FLAGS_ONLY_NOT_OPENED, devcnt), 0);
    EXPECT_EQ(devcnt, 0u);
    EXPECT_EQ(L502_GetSerialList(serials, 0, devcnt), 1);
    EXPECT_EQ(devcnt, 1u);
}

class DevRecordTest : public X502Test {};

// Reads the fixed char field only up to its declared size and converts it to UTF-8. This lets a
// serial that fills the whole field be read without running past it.
std::string Devname(const t_x502_devrec& r)
{
    return vexa::AnsiFieldToUtf8(r.devname, sizeof r.devname);
}

std::string Serial(const t_x502_devrec& r)
{
    return vexa::AnsiFieldToUtf8(r.serial, sizeof r.serial);
}

TEST_F(DevRecordTest, CountThenFillThenFreeBalances)
{
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502-2", kSerial32), 0);

    std::vector<t_x502_devrec> records;
    uint32_t devcnt = 0;
    // The first call, with an empty vector, only asks for the count. Flag 1 is passed in both
    // calls.
    ASSERT_EQ(L502_GetDevRecordsList(records, 1, devcnt), 0);
    ASSERT_EQ(devcnt, 2u);
    // Resizing to devcnt gives exactly the room that the second call fills.
    records.resize(devcnt);
    ASSERT_EQ(L502_GetDevRecordsList(records, 1, devcnt), 2);

    EXPECT_EQ(Devname(records[0]), "L502");
    EXPECT_EQ(Serial(records[0]), kDefaultL502);
    EXPECT_EQ(Devname(records[1]), "L502-2");
    EXPECT_EQ(Serial(records[1]), kSerial32);
    for (const auto& r : records) {
        // Each filled record carries nonzero library data that must be handed back to be freed.
        EXPECT_NE(r.internal, 0u);
        EXPECT_EQ(r.iface, X502SIM_IFACE_PCI);
    }
    EXPECT_EQ(Counters().records_handed_out, 2u);

    // A byte-for-byte copy, kept to compare against after freeing.
    const std::vector<t_x502_devrec> before = records;
    EXPECT_EQ(X502_FreeDevRecordList(records, static_cast<uint32_t>(records.size())), 0);
    EXPECT_EQ(Counters().records_freed, 2u);
    // The library worked on a copy: the caller's records are as they were.
    EXPECT_EQ(std::memcmp(records.data(), before.data(), records.size() * sizeof(t_x502_devrec)), 0);
}

TEST_F(DevRecordTest, E502UsbRecords)
{
    ASSERT_EQ(Plug(X502SIM_KIND_E502, X502SIM_IFACE_ETH, "E502", "5E000009"), 0);
    std::vector<t_x502_devrec> records(4);
    uint32_t devcnt = 0;
    ASSERT_EQ(E502_UsbGetDevRecordsList(records, 1, devcnt), 1);
    EXPECT_EQ(devcnt, 1u);
    EXPECT_EQ(Devname(records[0]), "E502");
    EXPECT_EQ(Serial(records[0]), kDefaultE502);
    EXPECT_EQ(records[0].iface, X502SIM_IFACE_USB);
    EXPECT_EQ(records[1].internal, 0u);  // untouched, nothing to free
    // Freeing all 4 slots counts one record freed, the only record that was handed out.
    EXPECT_EQ(X502_FreeDevRecordList(records, 4), 0);
    EXPECT_EQ(Counters().records_freed, 1u);
}

TEST_F(DevRecordTest, FreeingPassesAtMostTheArraysLength)
{
    std::vector<t_x502_devrec> records(1);
    ASSERT_EQ(L502_GetDevRecordsList(records, 0), 1);
    // A count of 1000 against a one-record array is cut to 1, giving one library call and one
    // record freed.
    EXPECT_EQ(X502_FreeDevRecordList(records, 1000), 0);
    EXPECT_EQ(Counters().records_freed, 1u);
    EXPECT_EQ(Calls("X502_FreeDevRecordList"), 1u);
}

TEST_F(DevRecordTest, FreeingFewerThanTheArrayLeavesTheRest)
{
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000002"), 0);
    std::vector<t_x502_devrec> records(2);
    ASSERT_EQ(L502_GetDevRecordsList(records, 0), 2);
    // Frees only the first record. The second keeps its library data for the single-record form
    // below.
    EXPECT_EQ(X502_FreeDevRecordList(records, 1), 0);
    EXPECT_EQ(Counters().records_freed, 1u);

    // The single-record form hands over the record itself; the library clears what it freed.
    EXPECT_EQ(X502_FreeDevRecordList(records[1]), 0);
    EXPECT_EQ(records[1].internal, 0u);
    EXPECT_EQ(Counters().records_freed, 2u);
    // A second free of the cleared record frees nothing and still returns 0.
    EXPECT_EQ(X502_FreeDevRecordList(records[1]), 0);
    EXPECT_EQ(Counters().records_freed, 2u);
}

TEST_F(DevRecordTest, RecordsHandedBackTwiceAreRejectedNotFreedAgain)
{
    std::vector<t_x502_devrec> records(1);
    ASSERT_EQ(L502_GetDevRecordsList(records, 0), 1);
    // The array form works on a copy, so records[0] still holds its library data after this call.
    EXPECT_EQ(X502_FreeDevRecordList(records, 1), 0);
    // Handing the same data back again is refused with this code and counted as rejected, not
    // freed.
    EXPECT_EQ(X502_FreeDevRecordList(records, 1), X502SIM_ERR_INVALID_DEVREC);
    const x502sim_counters c = Counters();
    EXPECT_EQ(c.records_freed, 1u);
    EXPECT_EQ(c.records_rejected, 1u);
}

TEST_F(DevRecordTest, ListFailureFillsNothing)
{
    std::vector<t_x502_devrec> records(2);
    // The injected failure means no record receives library data, so nothing is counted as handed
    // out.
    x502sim_FailNext("L502_GetDevRecordsList", X502SIM_ERR_DEVICE_OPEN);
    EXPECT_EQ(L502_GetDevRecordsList(records, 1), X502SIM_ERR_DEVICE_OPEN);
    EXPECT_EQ(records[0].internal, 0u);
    EXPECT_EQ(Counters().records_handed_out, 0u);
}

TEST_F(DevRecordTest, RepeatedRefreshesBalance)
{
    // 50 rounds, each handing out one L-502 record and one E-502 record and freeing both, give 100
    // handed out and 100 freed.
    for (int i = 0; i < 50; ++i) {
        std::vector<t_x502_devrec> l502(1), e502(1);
        ASSERT_EQ(L502_GetDevRecordsList(l502, 1), 1);
        ASSERT_EQ(E502_UsbGetDevRecordsList(e502, 1), 1);
        // One joined array shows that a single free call takes records from both libraries.
        std::vector<t_x502_devrec> all = l502;
        all.insert(all.end(), e502.begin(), e502.end());
        ASSERT_EQ(X502_FreeDevRecordList(all, static_cast<uint32_t>(all.size())), 0);
    }
    const x502sim_counters c = Counters();
    EXPECT_EQ(c.records_handed_out, 100u);
    EXPECT_EQ(c.records_freed, 100u);
}

}  // namespace
