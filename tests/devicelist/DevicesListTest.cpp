// The device list on the simulated drivers under the offscreen Qt platform: items and their
// order, the filter, the descriptor table, selection across refreshes, per-item lists,
// records and device references released, ownership, the text form.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Codepage.h"
#include "DevicesListTestSupport.h"
#include "Published.h"
#include "Streaming.h"
#include "VexaL502.h"

using namespace vexa;
using namespace devlisttest;

namespace {

using Texts = std::vector<std::string>;

// Items from the lcomp driver end with their slot; L-502 and E-502 items carry none.
const std::string kE140Item = "E140: №1D356895 Slot 0";
const std::string kL502Item = "L502: №5T123456";
const std::string kE502Item = "E502: №5E654321";
const std::string kNoDevices = "Нет устройств";

class DevicesListTest : public ::testing::Test {
protected:
    // Both simulators start each test from their default device sets.
    void SetUp() override
    {
        x502sim_Reset();
        lcompsim_reset();
        // The simulated driver's default set also holds an L-791 at slot 1.
        lcompsim_device l791{};
        // The L-791 item text is built from the simulator's own defaults, so no test hard-codes
        // its serial or name.
        ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 1, &l791), LCOMPSIM_OK);
        l791Serial = l791.serial;
        l791Name = l791.name;
        l791Item = l791Name + ": №" + l791Serial + " Slot 1";
    }
    void TearDown() override
    {
        // The fakes are uninstalled before the simulators are reset, so the next test sees none of
        // them.
        fakes.Uninstall();
        x502sim_Reset();
        lcompsim_reset();
    }

    /// A list with the hand-made boards in front of the simulated driver.
    std::unique_ptr<TVexaDevicesList> MakeList()
    {
        // Fakes are installed only after the list is constructed.
        auto list = std::make_unique<TVexaDevicesList>(nullptr);
        fakes.Install();
        return list;
    }

    /// What SerNum, BrdName and Slot give with item `index` selected.
    struct Picked {
        std::string SerNum;
        std::string BrdName;
        int32_t Slot;
        // The defaulted comparison lets EXPECT_EQ compare all three fields at once.
        friend bool operator==(const Picked&, const Picked&) = default;
    };
    // Changes the list's selection as a side effect; callers that rely on the current index must
    // set it again.
    static Picked Pick(TVexaDevicesList& l, int index)
    {
        l.SetItemIndex(index);
        return {l.SerNum(), l.BrdName(), l.Slot()};
    }

    /// Unplugs every simulated lcomp device.
    static void UnplugLComp()
    {
        // Only plugged slots are unplugged, so slots that are already empty are never touched.
        for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot)
            if (lcompsim_is_plugged(slot)) lcompsim_unplug(slot);
    }

    // Hand-made boards at chosen slots with chosen board types and descriptor bytes.
    TFakeSlots fakes;
    std::string l791Serial;
    std::string l791Name;
    std::string l791Item;
};

}  // namespace

TEST_F(DevicesListTest, NewListIsANonEditableDropDownWithItsTimerAndNoItems)
{
    // The list starts empty, with its repeating one-second timer parented to it and already
    // running.
    auto l = MakeList();
    EXPECT_EQ(l->ClassName(), "TVexaDevicesList");
    EXPECT_EQ(l->AboutComponent(), "Версия: 2.4");
    EXPECT_EQ(l->Style(), TComboBoxStyle::csDropDownList);
    EXPECT_FALSE(l->isEditable());
    EXPECT_EQ(l->DevicesFilter(), TDevicesFilter::dfAnyVexaDevice);
    EXPECT_TRUE(Access::FindDll(*l));
    QTimer* timer = Access::Timer(*l);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent(), l.get());
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(l->count(), 0);
    EXPECT_EQ(l->ItemIndex(), -1);
    // An empty selection gives empty strings and slot 0.
    EXPECT_EQ(l->SerNum(), "");
    EXPECT_EQ(l->BrdName(), "");
    EXPECT_EQ(l->Slot(), 0);
}

TEST_F(DevicesListTest, DefaultSetListsLcompThenL502ThenE502)
{
    auto l = MakeList();
    Access::Refresh(*l);
    // Lcomp items come first in slot order, then L-502, then E-502.
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item, kE502Item}));
    EXPECT_EQ(l->ItemIndex(), 0);
    EXPECT_EQ(l->Text(), kE140Item);

    EXPECT_EQ(Pick(*l, 0), (Picked{"1D356895", "E140", 0}));
    EXPECT_EQ(Pick(*l, 1), (Picked{l791Serial, l791Name, 1}));
    EXPECT_EQ(Pick(*l, 2), (Picked{"5T123456", "L502", -1}));
    // An E-502 item has no per-item entry.
    EXPECT_EQ(Pick(*l, 3), (Picked{"", "", 0}));
    EXPECT_EQ(Pick(*l, -1), (Picked{"", "", 0}));
}

TEST_F(DevicesListTest, TheTimerRefreshesOnItsOwn)
{
    auto l = MakeList();
    // Real time, generous bound: the first tick comes about a second after construction.
    EXPECT_TRUE(QTest::qWaitFor([&] { return l->count() > 0; }, 10000));
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item, kE502Item}));
}

TEST_F(DevicesListTest, FilterListsOnlyTheChosenKind)
{
    struct Case {
        const char* Name;
        TDevicesFilter Filter;
        Texts Items;
        // Record-list calls each family is expected to make during one refresh: two when the
        // filter admits that family, none otherwise.
        uint64_t L502Calls;
        uint64_t E502Calls;
    };
    const std::string e2010Item = "E2010: №E2010-SERIAL Slot 7";
    const std::string noneItem = "ZERO: №ZEROTYPE Slot 9";
    const Case cases[] = {
        {"E14-140 among an L-791", TDevicesFilter::dfE140, {kE140Item}, 0, 0},
        {"the L-791", TDevicesFilter::dfL791, {l791Item}, 0, 0},
        {"L-502 only", TDevicesFilter::dfL502, {kL502Item}, 2, 0},
        {"E-502 only", TDevicesFilter::dfE502, {kE502Item}, 0, 2},
        {"type 8 has no descriptor layout", TDevicesFilter::dfL264, {kNoDevices}, 0, 0},
        {"E2010 layout", TDevicesFilter::dfE2010, {e2010Item}, 0, 0},
        {"board type 0", TDevicesFilter::dfNONE, {noneItem}, 0, 0},
        {"nothing of that kind", TDevicesFilter::dfE440, {kNoDevices}, 0, 0},
        {"everything but type 8",
         TDevicesFilter::dfAnyVexaDevice,
         {kE140Item, l791Item, e2010Item, noneItem, kL502Item, kE502Item},
         2,
         2},
        {"a value outside the enumeration", static_cast<TDevicesFilter>(40), {kNoDevices}, 0, 0},
    };
    auto l = MakeList();
    // Fakes at slots 5, 7 and 9; the type-32 board keeps its name at offset 0 and its serial at
    // offset 16, the other two the reverse at 0 and 9.
    TFakeBoard& l264 = fakes.Add(5, 8);
    l264.Put(0, "L264SER");
    l264.Put(9, "L264");
    TFakeBoard& e2010 = fakes.Add(7, 32);
    e2010.Put(0, "E2010");
    e2010.Put(16, "E2010-SERIAL");
    TFakeBoard& zero = fakes.Add(9, 0);
    zero.Put(0, "ZEROTYPE");
    zero.Put(9, "ZERO");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        l->SetDevicesFilter(c.Filter);
        const uint64_t l502Before = x502sim_CallCount("L502_GetDevRecordsList");
        const uint64_t e502Before = x502sim_CallCount("E502_UsbGetDevRecordsList");
        Access::Refresh(*l);
        EXPECT_EQ(ItemTexts(*l), c.Items);
        EXPECT_EQ(x502sim_CallCount("L502_GetDevRecordsList") - l502Before, c.L502Calls);
        EXPECT_EQ(x502sim_CallCount("E502_UsbGetDevRecordsList") - e502Before, c.E502Calls);
        // Each refresh here changes the items, so the selection returns to item 0, even when that
        // item is the no-devices text.
        EXPECT_EQ(l->ItemIndex(), 0);
    }
    EXPECT_TRUE(fakes.Balanced());
}

TEST_F(DevicesListTest, DescriptorFieldsAreReadToTheirFullLengthAndNoFurther)
{
    struct Case {
        uint32_t BoardType;
        // Where each board type keeps its serial and name in the descriptor, and how many bytes
        // each field holds.
        size_t SerOffset, SerLength, NameOffset, NameLength;
    };
    // For example, type 19 holds a 16-byte serial at offset 2 and a 16-byte name at offset 18.
    const Case cases[] = {
        {0, 0, 9, 9, 5}, {19, 2, 16, 18, 16}, {30, 0, 9, 9, 7}, {31, 0, 9, 9, 11}, {32, 16, 16, 0, 16}, {38, 0, 9, 9, 11},
    };
    auto l = MakeList();
    l->SetDevicesFilter(TDevicesFilter::dfAnyVexaDevice);
    // Only the fakes remain, so the items match the expected list exactly.
    x502sim_RemoveAllDevices();
    UnplugLComp();
    uint32_t slot = 10;
    Texts expected;
    std::vector<std::pair<std::string, std::string>> fields;
    for (const Case& c : cases) {
        TFakeBoard& b = fakes.Add(slot, c.BoardType);
        // With no zero after a field, a reader that stops only at a terminator would pull '#' or
        // the next field into the text.
        b.Descr.fill('#');  // every byte around the fields is non-zero
        std::string serial, name;
        // A 9-byte serial becomes "abcdefghi" and a 5-byte name "ABCDE", each exactly filling its
        // field.
        for (size_t i = 0; i < c.SerLength; ++i) serial += static_cast<char>('a' + i);
        for (size_t i = 0; i < c.NameLength; ++i) name += static_cast<char>('A' + i);
        b.Put(c.SerOffset, serial);
        b.Put(c.NameOffset, name);
        expected.push_back(name + ": №" + serial + " Slot " + std::to_string(slot));
        fields.emplace_back(serial, name);
        ++slot;
    }
    Access::Refresh(*l);
    ASSERT_EQ(ItemTexts(*l), expected);
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(cases[i].BoardType);
        // Fakes go in from slot 10 upward, so item i reports slot 10 + i.
        EXPECT_EQ(Pick(*l, static_cast<int>(i)), (Picked{fields[i].first, fields[i].second, static_cast<int32_t>(10 + i)}));
    }
}

TEST_F(DevicesListTest, DescriptorTextsEndAtTheFirstZeroAndAreConvertedFromThe8BitCodePage)
{
    auto l = MakeList();
    UnplugLComp();
    x502sim_RemoveAllDevices();
    TFakeBoard& b = fakes.Add(4, BOARD_TYPE_E140);
    b.Descr.fill('#');
    // The serial field holds a zero after "12", so only "12" is kept and "456789" is dropped.
    b.Put(0, std::string("12\0" "456789", 9));
    // The name is stored in the 8-bit code page and must come back as the same UTF-8 text.
    b.Put(9, Utf8ToAnsi("Модуль") + std::string(1, '\0'));
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{"Модуль: №12 Slot 4"}));
    EXPECT_EQ(Pick(*l, 0), (Picked{"12", "Модуль", 4}));
}

TEST_F(DevicesListTest, SimulatedE140WithAFullSerialFieldGivesExactlyNineCharacters)
{
    lcompsim_device dev{};
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 3, &dev), LCOMPSIM_OK);
    // The serial fills the whole field; the item must show exactly these nine characters.
    std::strcpy(dev.serial, "123456789");
    std::strcpy(dev.name, "ABCDEFGHIJK");
    ASSERT_EQ(lcompsim_plug(&dev), LCOMPSIM_OK);
    auto l = MakeList();
    l->SetDevicesFilter(TDevicesFilter::dfE140);
    Access::Refresh(*l);
    // dfE140 drops the L-791, while the default E140 at slot 0 still comes before the new one at
    // slot 3.
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, "ABCDEFGHIJK: №123456789 Slot 3"}));
    EXPECT_EQ(Pick(*l, 1), (Picked{"123456789", "ABCDEFGHIJK", 3}));
}

TEST_F(DevicesListTest, SelectionAndScreenStayAsTheyAreWhileNothingChanges)
{
    auto l = MakeList();
    Access::Refresh(*l);
    l->SetItemIndex(3);
    // The spies show that unchanged refreshes neither rebuild the model nor touch the selection.
    QSignalSpy indexChanged(l.get(), &QComboBox::currentIndexChanged);
    QSignalSpy rowsRemoved(l->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy rowsInserted(l->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 5; ++i) Access::Refresh(*l);
    EXPECT_EQ(l->ItemIndex(), 3);
    EXPECT_EQ(indexChanged.count(), 0);
    EXPECT_EQ(rowsRemoved.count(), 0);
    EXPECT_EQ(rowsInserted.count(), 0);

    l->SetItemIndex(2);
    Access::Refresh(*l);
    // A refresh keeps the L-502 selection, and item 2 still describes that board.
    EXPECT_EQ(Pick(*l, l->ItemIndex()), (Picked{"5T123456", "L502", -1}));
}

TEST_F(DevicesListTest, PlugOrUnplugReplacesTheItemsAndSelectsTheFirst)
{
    auto l = MakeList();
    Access::Refresh(*l);
    l->SetItemIndex(2);

    const std::string serial = Utf8ToAnsi("5T000009");
    const x502sim_device extra{X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", serial.c_str(), 1, 1, nullptr};
    ASSERT_EQ(x502sim_AddDevice(&extra), 0);
    Access::Refresh(*l);
    // The new L-502 comes after the existing one, ahead of the E-502.
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item, "L502: №5T000009", kE502Item}));
    // When the items change, the earlier pick of 2 is dropped and item 0 is selected.
    EXPECT_EQ(l->ItemIndex(), 0);
    EXPECT_EQ(Pick(*l, 3), (Picked{"5T000009", "L502", -1}));

    l->SetItemIndex(3);
    ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{l791Item, kL502Item, "L502: №5T000009", kE502Item}));
    EXPECT_EQ(l->ItemIndex(), 0);
    // With slot 0 gone, the L-791 moves to the front, and its per-item entry moves with it.
    EXPECT_EQ(Pick(*l, 0), (Picked{l791Serial, l791Name, 1}));

    l->SetItemIndex(2);
    ASSERT_EQ(lcompsim_unplug(1), LCOMPSIM_OK);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kL502Item, "L502: №5T000009", kE502Item}));
    EXPECT_EQ(l->ItemIndex(), 0);
    EXPECT_EQ(l->SerNum(), "5T123456");
    EXPECT_EQ(l->BrdName(), "L502");
    // Without lcomp items, item 0 is the L-502, which has slot -1.
    EXPECT_EQ(l->Slot(), -1);

    lcompsim_device dev{};
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 6, &dev), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_plug(&dev), LCOMPSIM_OK);
    l->SetItemIndex(1);
    Access::Refresh(*l);
    EXPECT_EQ(l->ItemIndex(), 0);
    // The E140 plugged at slot 6 becomes item 0 because lcomp items come first.
    EXPECT_EQ(l->Text(), "E140: №1D356895 Slot 6");
    EXPECT_EQ(l->Slot(), 6);
}

TEST_F(DevicesListTest, NothingPresentGivesTheNoDevicesItemSelected)
{
    auto l = MakeList();
    Access::Refresh(*l);
    UnplugLComp();
    x502sim_RemoveAllDevices();
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kNoDevices}));
    EXPECT_EQ(l->ItemIndex(), 0);
    EXPECT_EQ(Pick(*l, 0), (Picked{"", "", 0}));
    // With nothing listed, the per-item lists and the held records are empty.
    EXPECT_TRUE(Access::ListSerNum(*l).empty());
    EXPECT_EQ(Access::Records(*l), 0u);
}

TEST_F(DevicesListTest, SlotsThatDoNotAnswerAreSkippedAndReleased)
{
    auto l = MakeList();
    // A slot that refuses the interface and one whose open fails are both skipped.
    fakes.Add(20, BOARD_TYPE_E140).RefuseInterface = true;
    fakes.Add(21, BOARD_TYPE_E140).OpenFails = true;
    TFakeBoard& mute = fakes.Add(22, BOARD_TYPE_E140);
    mute.Put(0, "STALE");
    // This board's descriptor read fails, so it is still listed, but with empty fields.
    mute.DescrFails = true;
    Access::Refresh(*l);
    // A descriptor that could not be read gives empty fields, never bytes of an earlier device.
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, ": № Slot 22", kL502Item, kE502Item}));
    EXPECT_TRUE(fakes.Balanced());

    // Only the next open of slot 0 fails, so the E140 is missing from one refresh and returns in
    // the next.
    ASSERT_EQ(lcompsim_fail_next("OpenLDevice", 0, -1), LCOMPSIM_OK);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{l791Item, ": № Slot 22", kL502Item, kE502Item}));
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l).front(), kE140Item);
}

TEST_F(DevicesListTest, EveryDeviceReferenceIsReleasedAndEveryOpenClosed)
{
    auto l = MakeList();
    lcompsim_reset_counters();
    for (int i = 0; i < 5; ++i) Access::Refresh(*l);
    for (uint32_t slot : {0u, 1u}) {
        SCOPED_TRACE(slot);
        // Over 5 refreshes, each slot's object is created, opened, closed and freed once per
        // refresh. Releases cover every AddRef plus the creation's own reference, leaving none
        // live.
        const lcompsim_counters c = Counters(slot);
        EXPECT_EQ(c.objects_created, 5u);
        EXPECT_EQ(c.objects_freed, 5u);
        EXPECT_EQ(c.opens, 5u);
        EXPECT_EQ(c.closes, 5u);
        EXPECT_EQ(c.add_refs + c.objects_created, c.releases);
        EXPECT_EQ(c.live_references, 0u);
    }
}

TEST_F(DevicesListTest, PerItemListsStayAlignedOverManyRefreshes)
{
    auto l = MakeList();
    const std::string serial = "5T000777";
    const x502sim_device extra{X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", serial.c_str(), 1, 1, nullptr};
    const TDevicesFilter filters[] = {TDevicesFilter::dfAnyVexaDevice, TDevicesFilter::dfL502, TDevicesFilter::dfE140,
                                      TDevicesFilter::dfE502};
    // Every 7 rounds the extra L-502 is added (rounds 0, 14, ...) or removed (7, 21, ...); every
    // 11 rounds the lcomp devices are unplugged or restored.
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        if (round % 7 == 0) {
            if (round % 14 == 0)
                x502sim_AddDevice(&extra);
            else
                x502sim_RemoveDevice(serial.c_str());
        }
        if (round % 11 == 0) {
            if (lcompsim_is_plugged(0))
                UnplugLComp();
            else
                lcompsim_reset();
        }
        // The filter changes every 5 rounds: dfAnyVexaDevice for rounds 0 to 4, dfL502 for 5 to 9,
        // dfE140 for 10 to 14, dfE502 for 15 to 19, then the cycle repeats.
        l->SetDevicesFilter(filters[(round / 5) % 4]);
        Access::Refresh(*l);

        // One entry per lcomp or L-502 item, and each entry describes its item.
        const auto& sers = Access::ListSerNum(*l);
        ASSERT_EQ(Access::ListBrdName(*l).size(), sers.size());
        ASSERT_EQ(Access::ListSlot(*l).size(), sers.size());
        size_t described = 0;
        for (int i = 0; i < l->count(); ++i) {
            const std::string item = l->itemText(i).toStdString();
            const Picked p = Pick(*l, i);
            // Items with no per-item entry, that is E-502 items and the no-devices text, give an
            // empty serial.
            if (p.SerNum.empty()) continue;
            ++described;
            const std::string head = p.BrdName + ": №" + p.SerNum;
            // An L-502 has slot -1, so its item text has no slot part.
            EXPECT_EQ(item, p.Slot >= 0 ? head + " Slot " + std::to_string(p.Slot) : head);
        }
        size_t expectedDescribed = 0;
        for (const std::string& item : ItemTexts(*l))
            expectedDescribed += item.find(" Slot ") != std::string::npos || item.rfind("L502: ", 0) == 0;
        EXPECT_EQ(described, expectedDescribed);
        // The per-item lists hold exactly one entry for each described item, with nothing left
        // over from earlier rounds.
        EXPECT_EQ(sers.size(), described);
    }
}

TEST_F(DevicesListTest, RecordsOfEachRefreshAreFreedOnceByTheNextOrByTheDestructor)
{
    {
        auto l = MakeList();
        for (int i = 0; i < 10; ++i) {
            Access::Refresh(*l);
            const x502sim_counters c = X502Counters();
            EXPECT_EQ(Access::Records(*l), 2u);
            // Each refresh takes the L-502 and E-502 records and frees the previous pair: after
            // refresh i+1, 2(i+1) have been handed out and 2i freed.
            EXPECT_EQ(c.records_handed_out, 2u * (i + 1));
            EXPECT_EQ(c.records_freed, 2u * i);
        }
        l->SetDevicesFilter(TDevicesFilter::dfE140);
        Access::Refresh(*l);
        // An lcomp-only filter takes no records, yet still frees the previous pair, bringing the
        // freed total to 20.
        EXPECT_EQ(Access::Records(*l), 0u);
        EXPECT_EQ(X502Counters().records_freed, 20u);
        l->SetDevicesFilter(TDevicesFilter::dfAnyVexaDevice);
        Access::Refresh(*l);
    }
    const x502sim_counters c = X502Counters();
    // The last refresh takes 2 more, which the destructor frees: 22 handed out, 22 freed.
    EXPECT_EQ(c.records_handed_out, 22u);
    EXPECT_EQ(c.records_freed, 22u);
    EXPECT_EQ(c.records_rejected, 0u);
}

TEST_F(DevicesListTest, AFailingRecordListLeavesThatFamilyOut)
{
    auto l = MakeList();
    // FailNext affects only the next call, so each family is missing for one refresh and back on
    // the third.
    x502sim_FailNext("L502_GetDevRecordsList", X502SIM_ERR_DEVICE_BUSY);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kE502Item}));
    x502sim_FailNext("E502_UsbGetDevRecordsList", X502SIM_ERR_DEVICE_BUSY);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item}));
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item, kE502Item}));
    // Destroying the list frees the records it still holds, so the totals match.
    l.reset();
    const x502sim_counters c = X502Counters();
    EXPECT_EQ(c.records_handed_out, c.records_freed);
}

TEST_F(DevicesListTest, BoardsHeldOpenByAnotherClientAreLeftOut)
{
    TVexaL502 board(nullptr);
    board.SetSerNum("5T123456");
    // While another client holds the L-502 open, the list leaves it out; once disconnected, the
    // board is listed again.
    ASSERT_TRUE(board.Connect());
    auto l = MakeList();
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kE502Item}));
    board.SetConnect(false);
    Access::Refresh(*l);
    EXPECT_EQ(ItemTexts(*l), (Texts{kE140Item, l791Item, kL502Item, kE502Item}));
}

TEST_F(DevicesListTest, UserPickRaisesOnClickAndRefreshesDoNot)
{
    auto l = MakeList();
    std::vector<std::string> picked;
    std::vector<TObject*> senders;
    l->SetOnClick([&](TObject* sender) {
        senders.push_back(sender);
        // The sender is the list itself, so the handler can read the serial number of the new
        // selection.
        picked.push_back(static_cast<TVexaDevicesList*>(sender)->SerNum());
    });
    Access::Refresh(*l);
    EXPECT_TRUE(picked.empty());

    // Each Down key moves the selection one item, from 0 to 1 (the L-791) and then to 2 (the
    // L-502), and each move raises OnClick.
    QTest::keyClick(l.get(), Qt::Key_Down);
    QTest::keyClick(l.get(), Qt::Key_Down);
    ASSERT_EQ(picked, (std::vector<std::string>{l791Serial, "5T123456"}));
    EXPECT_EQ(senders.at(0), static_cast<TObject*>(l.get()));

    lcompsim_unplug(0);
    Access::Refresh(*l);
    // The refresh replaces the items and resets the selection, but does not raise OnClick.
    EXPECT_EQ(picked.size(), 2u);
}

namespace {

// A form: a widget that owns components.
class TTestForm : public QWidget, public TComponent {
public:
    // A form is both a QWidget and the owner of components, as a designer form would be.
    explicit TTestForm(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TTestForm"; }
};

// The same with the component part destroyed first.
class TTestFormComponentFirst : public TComponent, public QWidget {
public:
    // The same two bases in the opposite order; the list must still be destroyed exactly once.
    TTestFormComponentFirst() : TComponent(nullptr) {}
};

}  // namespace

TEST_F(DevicesListTest, DeletingThroughTheQtParentOrTheOwnerDestroysTheListOnce)
{
    int destroyed = 0;
    const auto watch = [&](TVexaDevicesList* l) {
        // Counts destroyed signals, so a list deleted twice or never would show up.
        QObject::connect(l, &QObject::destroyed, [&] { ++destroyed; });
    };

    {  // Qt parent first
        TComponent owner(nullptr);
        auto parent = std::make_unique<QWidget>();
        auto* l = new TVexaDevicesList(&owner, parent.get());
        watch(l);
        Access::Refresh(*l);
        EXPECT_EQ(l->parentWidget(), parent.get());
        EXPECT_EQ(owner.ComponentCount(), 1);
        // Deleting the Qt parent destroys the list and takes it out of its owner's components.
        parent.reset();
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(owner.ComponentCount(), 0);
    }
    {  // owner first
        destroyed = 0;
        QWidget parent;
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* l = new TVexaDevicesList(owner.get(), &parent);
        watch(l);
        // Deleting the owner destroys the list and takes it off the parent's children.
        owner.reset();
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(parent.findChildren<TVexaDevicesList*>().isEmpty());
    }
    {  // a form that is widget and owner at once
        destroyed = 0;
        auto form = std::make_unique<TTestForm>();
        auto* l = new TVexaDevicesList(form.get());
        watch(l);
        // Given only a form as owner, the list becomes a child widget of that form.
        EXPECT_EQ(l->parentWidget(), form.get());
        EXPECT_EQ(form->ComponentCount(), 1);
        form.reset();
        EXPECT_EQ(destroyed, 1);
    }
    {
        destroyed = 0;
        auto form = std::make_unique<TTestFormComponentFirst>();
        auto* l = new TVexaDevicesList(form.get());
        watch(l);
        EXPECT_EQ(l->parentWidget(), form.get());
        form.reset();
        EXPECT_EQ(destroyed, 1);
    }
    const x502sim_counters c = X502Counters();
    // Every list destroyed above has freed its records.
    EXPECT_EQ(c.records_handed_out, c.records_freed);
}

TEST_F(DevicesListTest, FormTextStoresTheShownTextButNeverTheItems)
{
    // Registered by name so that ReadComponentText can create both classes.
    RegisterClass("TTestForm", [](TComponent* owner) { return new TTestForm(owner); });
    RegisterClass("TVexaDevicesList", [](TComponent* owner) { return new TVexaDevicesList(owner); });

    TTestForm form;
    form.SetName("FormKormak");
    auto* l = new TVexaDevicesList(&form);
    l->SetName("VexaDevicesList1");
    // This list is not made by MakeList, so the fakes are installed here.
    fakes.Install();
    Access::Refresh(*l);
    const std::string text = WriteComponentText(form);
    EXPECT_NE(text.find("    Text = 'E140: №1D356895 Slot 0'\n"), std::string::npos) << text;
    // Only the text is written: no items, no default style or filter, no read-only version text,
    // and nothing of the other devices.
    for (const char* absent : {"Items", "Style", "DevicesFilter", "AboutComponent", "L502"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;

    l->SetDevicesFilter(TDevicesFilter::dfE140);
    const std::string filtered = WriteComponentText(form);
    // A non-default filter is written.
    EXPECT_NE(filtered.find("    DevicesFilter = dfE140\n"), std::string::npos) << filtered;

    TTestForm copy;
    ReadComponentText(filtered, copy);
    auto* read = dynamic_cast<TVexaDevicesList*>(copy.FindComponent("VexaDevicesList1"));
    ASSERT_NE(read, nullptr);
    // A list read back becomes a child widget of the form that owns it.
    EXPECT_EQ(read->parentWidget(), &copy);
    EXPECT_EQ(read->DevicesFilter(), TDevicesFilter::dfE140);
    EXPECT_EQ(read->Style(), TComboBoxStyle::csDropDownList);
    // Before the first refresh the stored text is what the list shows.
    EXPECT_EQ(read->count(), 0);
    // Before the first refresh the list has no items, yet it shows the stored text, and writing it
    // again gives identical text.
    EXPECT_EQ(read->Text(), kE140Item);
    EXPECT_EQ(WriteComponentText(copy), filtered);
    Access::Refresh(*read);
    EXPECT_EQ(ItemTexts(*read), (Texts{kE140Item}));
    EXPECT_EQ(read->ItemIndex(), 0);
}

TEST_F(DevicesListTest, PublishedPropertiesReadAndWriteAsText)
{
    auto l = MakeList();
    EXPECT_EQ(GetPropertyText(*l, "AboutComponent"), "'Версия: 2.4'");
    // AboutComponent is read-only, and setting it throws.
    EXPECT_THROW(SetPropertyText(*l, "AboutComponent", "'x'"), EPropertyError);
    EXPECT_EQ(GetPropertyText(*l, "DevicesFilter"), "dfAnyVexaDevice");
    SetPropertyText(*l, "DevicesFilter", "dfL264");
    EXPECT_EQ(l->DevicesFilter(), TDevicesFilter::dfL264);
    // An unknown enumeration name throws EPropertyError.
    EXPECT_THROW(SetPropertyText(*l, "DevicesFilter", "dfNothing"), EPropertyError);

    // Items in text form are quoted strings joined by #10, and read back in the same form.
    SetPropertyText(*l, "Items", "'one'#10'two'");
    EXPECT_EQ(ItemTexts(*l), (Texts{"one", "two"}));
    EXPECT_EQ(GetPropertyText(*l, "Items"), "'one'#10'two'");
    SetPropertyText(*l, "Text", "'two'");
    // Setting Text to an existing item selects that item.
    EXPECT_EQ(l->ItemIndex(), 1);

    // csDropDown makes the box editable and allows typed text; csDropDownList makes it read-only
    // again.
    SetPropertyText(*l, "Style", "csDropDown");
    EXPECT_TRUE(l->isEditable());
    l->SetText("typed");
    EXPECT_EQ(l->Text(), "typed");
    SetPropertyText(*l, "Style", "csDropDownList");
    EXPECT_FALSE(l->isEditable());

    // The enumeration's names are its members' own, in ordinal order.
    const auto& names = TEnumTraits<TDevicesFilter>::Names;
    EXPECT_EQ(names.front(), "dfNONE");
    EXPECT_EQ(names[7], "dfL264");
    // TypeVexaDevices maps a filter's ordinal to a board type: ordinal 7 (dfL264) gives type 8,
    // ordinal 29 (dfL502) gives 1000.
    EXPECT_EQ(TypeVexaDevices[7], 8u);
    EXPECT_EQ(names[29], "dfL502");
    EXPECT_EQ(TypeVexaDevices[29], 1000u);
    EXPECT_EQ(names.back(), "dfAnyVexaDevice");
}
