// Drop-down list of the data-acquisition devices present, refreshed once a second.
#pragma once

#include <QComboBox>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Sets.h"
#include "x502api.h"

class QTimer;

namespace vexa {

/// Device kind a device list shows; the board-type code of each is TypeVexaDevices[ordinal].
enum class TDevicesFilter : uint8_t {
    dfNONE,
    dfL1250,
    dfN1250,
    dfL1251,
    dfL1221,
    dfPCIA,
    dfPCIB,
    dfL264,
    dfL305,
    dfL1450C,
    dfL1450,
    dfL032,
    dfHI8,
    dfPCIC,
    dfL791,
    dfE440,
    dfE140,
    dfE2010,
    dfE270,
    dfCAN_USB,
    dfAK9,
    dfLTR010,
    dfLTR021,
    dfE154,
    dfE2010B,
    dfLTR031,
    dfLTR030,
    dfE310,
    dfCA01,
    dfL502,
    dfE502,
    dfAnyVexaDevice,
};

template <>
struct TEnumTraits<TDevicesFilter> {
    static constexpr std::array<std::string_view, 32> Names{
        "dfNONE",   "dfL1250",  "dfN1250",  "dfL1251",   "dfL1221",  "dfPCIA",   "dfPCIB",   "dfL264",
        "dfL305",   "dfL1450C", "dfL1450",  "dfL032",    "dfHI8",    "dfPCIC",   "dfL791",   "dfE440",
        "dfE140",   "dfE2010",  "dfE270",   "dfCAN_USB", "dfAK9",    "dfLTR010", "dfLTR021", "dfE154",
        "dfE2010B", "dfLTR031", "dfLTR030", "dfE310",    "dfCA01",   "dfL502",   "dfE502",   "dfAnyVexaDevice",
    };
};

/// Board-type code a device must report to pass each filter, indexed by the filter's ordinal.
/// lcomp devices report theirs in SLOT_PAR; 1000 and 1001 stand for the L-502 and E-502
/// libraries; dfAnyVexaDevice's code is never compared.
inline constexpr std::array<uint32_t, 32> TypeVexaDevices = {
    0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14,   19,   30,
    31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 77, 90, 1000, 1001, 65535,
};
static_assert(TypeVexaDevices.size() == static_cast<size_t>(TDevicesFilter::dfAnyVexaDevice) + 1);
static_assert(TEnumTraits<TDevicesFilter>::Names.size() == TypeVexaDevices.size());

/// Combo box styles: csDropDownList shows only the items, the others let the user type.
enum class TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList };

template <>
struct TEnumTraits<TComboBoxStyle> {
    static constexpr std::array<std::string_view, 3> Names{"csDropDown", "csSimple", "csDropDownList"};
};

class TVexaDevicesListTestAccess;

/// Combo box listing the lcomp boards and modules, L-502 boards and USB E-502 modules present,
/// refreshed every 1000 ms by its own timer on the GUI thread. Also a component: it can be
/// owned by a form component and stored in its text form.
///
/// Ownership: the Qt parent is `parent`, else the owner when the owner is a widget. Deleting
/// the list through its Qt parent or through its owner removes it from the other one.
///
/// The user's pick is reported through OnClick (or QComboBox::activated); SerNum, BrdName
/// and Slot then describe the picked device. Items are replaced, and item 0 selected, only
/// when a refresh finds different item texts.
class TVexaDevicesList : public QComboBox, public TComponent {
    Q_OBJECT

public:
    explicit TVexaDevicesList(TComponent* AOwner, QWidget* parent = nullptr);
    /// Stops the timer, then releases the L-502/E-502 records of the last refresh.
    ~TVexaDevicesList() override;

    std::string ClassName() const override { return "TVexaDevicesList"; }
    /// Name, AboutComponent, Style, Items (never stored), DevicesFilter, Text.
    const TPropList& PublishedProperties() const override;

    /// "Версия: 2.4".
    const std::string& AboutComponent() const { return FAboutComponent; }

    /// csDropDownList (not editable) by default.
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle Value);

    /// Device kind to list; takes effect at the next refresh.
    TDevicesFilter DevicesFilter() const { return FDevicesFilter; }
    void SetDevicesFilter(TDevicesFilter Value) { FDevicesFilter = Value; }

    /// Text as shown: the selected item's, or while nothing is selected the text last written.
    std::string Text() const;
    /// Selects the item with that text; without one, nothing is selected and the text is
    /// shown until the list fills (a form read before the first refresh).
    void SetText(const std::string& Value);

    /// Item texts, one per line.
    std::string Items() const;
    void SetItems(const std::string& Value);

    /// Index of the selected item, -1 for none.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int Value) { setCurrentIndex(Value); }

    /// Serial number of the selected lcomp or L-502 device; "" for none, an E-502 item or
    /// "Нет устройств".
    std::string SerNum() const { return GetSerNum(); }
    /// Board name of the selected lcomp or L-502 device; "" otherwise.
    std::string BrdName() const { return GetBrdName(); }
    /// Slot of the selected lcomp device, -1 for an L-502; 0 otherwise.
    int32_t Slot() const { return GetSlot(); }

    /// Raised when the user picks an item (also when re-picking the selected one).
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

private:
    // Tests reach the refresh through this class; applications cannot start one.
    friend class TVexaDevicesListTestAccess;

    void UpdateList(TObject* Sender);
    void ScanLComp();
    void FreeDevList();
    std::string GetSerNum() const;
    std::string GetBrdName() const;
    int32_t GetSlot() const;
    bool PassesFilter(uint32_t code) const;

    std::string FAboutComponent;
    QTimer* FTimer = nullptr;
    std::vector<std::string> FList;
    std::vector<std::string> FListSerNum;
    std::vector<std::string> FListBrdName;
    std::vector<std::string> FListSlot;
    std::vector<t_x502_devrec> FDevrecList;
    bool FFindDll = false;
    TDevicesFilter FDevicesFilter = TDevicesFilter::dfAnyVexaDevice;
    std::string FSerNum;
    std::string FBrdName;
    int32_t FSlot = 0;
    TComboBoxStyle FStyle = TComboBoxStyle::csDropDownList;
    TNotifyEvent FOnClick;
};

}  // namespace vexa
