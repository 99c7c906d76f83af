/*
 * Fills a combo box with the devices present. Every timer tick clears the four parallel lists,
 * scans the lcomp slots when FFindDll is set, re-reads the L-502 and E-502 record lists, and
 * rewrites the items only when their texts changed. FList holds the item texts. FListSerNum,
 * FListBrdName and FListSlot hold the details at the same index: lcomp entries first, then L-502
 * entries. An E-502 item or the placeholder item therefore has no detail entry, and its details
 * read as empty or 0. The records of the last refresh stay in FDevrecList until the next refresh
 * or the destructor frees them.
 */
#include "VexaDevicesList.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <new>

#include "Codepage.h"
#include "Create.h"
#include "PresentDevices.h"
#include "Published.h"
#include "SysUtils.h"
#include "VexaTypes.h"
#include "e502api.h"
#include "ifc_ldev.h"
#include "ioctl.h"
#include "l502api.h"

namespace vexa {

namespace {

constexpr int RefreshIntervalMs = 1000;
constexpr uint32_t L502Code = 1000;
constexpr uint32_t E502Code = 1001;
constexpr std::string_view NoDevicesText = "Нет устройств";

// Returns a reference to a function-local empty string for any index outside the list, including
// the -1 of a box with no selection, so callers never index past the end.
const std::string& EntryOrEmpty(const std::vector<std::string>& list, int index)
{
    static const std::string empty;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return empty;
    return list[static_cast<size_t>(index)];
}

QStringList ToQStringList(const std::vector<std::string>& list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const std::string& s : list) out.append(QString::fromStdString(s));
    return out;
}

}  // namespace

// The Qt parent falls back to the owner only when dynamic_cast finds it is a widget; otherwise the
// box starts with no Qt parent.
TVexaDevicesList::TVexaDevicesList(TComponent* AOwner, QWidget* parent)
    : QComboBox(parent != nullptr ? parent : dynamic_cast<QWidget*>(AOwner)), TComponent(AOwner)
{
    FAboutComponent = std::string(VexaVersionText);
    SetStyle(TComboBoxStyle::csDropDownList);
    FDevicesFilter = TDevicesFilter::dfAnyVexaDevice;
    FTimer = new QTimer(this);
    FTimer->setInterval(RefreshIntervalMs);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // Nothing may escape into the event loop; a refresh that ran out of memory is
        // simply repeated at the next tick.
        try {
            UpdateList(this);
        } catch (const std::bad_alloc&) {
        }
    });
    FTimer->start();
    connect(this, &QComboBox::activated, this, [this](int) {
        if (FOnClick) FOnClick(this);
    });
    // FFindDll is decided once, here, and decides for every later refresh whether the lcomp slots
    // are scanned.
    FFindDll = CallCreateInstance(u"lcomp.dll");
}

TVexaDevicesList::~TVexaDevicesList()
{
    FTimer->stop();
    FreeDevList();
}

const TPropList& TVexaDevicesList::PublishedProperties() const
{
    static const TPropList props = [this] {
        TPropInfo items = PublishedProperty<std::string, TVexaDevicesList>(
            "Items", &TVexaDevicesList::Items, &TVexaDevicesList::SetItems);
        items.Stored = false;
        return InheritProperties(
            TComponent::PublishedProperties(),
            {
                PublishedReadOnly<std::string, TVexaDevicesList>("AboutComponent", &TVexaDevicesList::AboutComponent),
                PublishedProperty<TComboBoxStyle, TVexaDevicesList>("Style", &TVexaDevicesList::Style,
                                                                    &TVexaDevicesList::SetStyle,
                                                                    TComboBoxStyle::csDropDownList),
                items,
                PublishedProperty<TDevicesFilter, TVexaDevicesList>("DevicesFilter", &TVexaDevicesList::DevicesFilter,
                                                                    &TVexaDevicesList::SetDevicesFilter,
                                                                    TDevicesFilter::dfAnyVexaDevice),
                PublishedProperty<std::string, TVexaDevicesList>("Text", &TVexaDevicesList::Text,
                                                                 &TVexaDevicesList::SetText),
            });
    }();
    return props;
}

void TVexaDevicesList::SetStyle(TComboBoxStyle Value)
{
    FStyle = Value;
    // Every style other than csDropDownList makes the box editable, so csDropDown and csSimple
    // behave alike here.
    setEditable(Value != TComboBoxStyle::csDropDownList);
}

std::string TVexaDevicesList::Text() const
{
    // A non-editable box with no selection shows its placeholder, which SetText fills when no item
    // matches.
    if (isEditable() || currentIndex() >= 0) return currentText().toStdString();
    return placeholderText().toStdString();
}

void TVexaDevicesList::SetText(const std::string& Value)
{
    const QString text = QString::fromStdString(Value);
    if (isEditable()) {
        setEditText(text);
        return;
    }
    const int index = findText(text, Qt::MatchExactly);
    setCurrentIndex(index);
    // setCurrentIndex(-1) clears the selection, so the placeholder becomes the visible text; once
    // a refresh replaces the items and selects item 0, the placeholder is no longer shown.
    if (index < 0) setPlaceholderText(text);
}

std::string TVexaDevicesList::Items() const
{
    std::string out;
    for (int i = 0; i < count(); ++i) {
        if (i > 0) out += '\n';
        out += itemText(i).toStdString();
    }
    return out;
}

void TVexaDevicesList::SetItems(const std::string& Value)
{
    clear();
    // An empty value adds nothing, since splitting an empty string would yield one empty item.
    if (!Value.empty()) addItems(QString::fromStdString(Value).split(QLatin1Char('\n')));
}

bool TVexaDevicesList::PassesFilter(uint32_t code) const
{
    if (FDevicesFilter == TDevicesFilter::dfAnyVexaDevice) return true;
    const auto ordinal = static_cast<size_t>(FDevicesFilter);
    // A value outside the enumeration lets nothing through.
    return ordinal < TypeVexaDevices.size() && TypeVexaDevices[ordinal] == code;
}

void TVexaDevicesList::UpdateList(TObject* /*Sender*/)
{
    FList.clear();
    FListSerNum.clear();
    FListBrdName.clear();
    FListSlot.clear();

    if (FFindDll) ScanLComp();

    // Records of the previous refresh are released before new ones are appended, so FDevrecList
    // only holds one refresh's records.
    FreeDevList();
    // Only the L-502 records are counted, because only they get detail entries in the loop below;
    // E-502 records get item texts alone.
    const size_t l502Count = PassesFilter(L502Code) ? AppendDevRecords(false, FDevrecList) : 0;
    if (PassesFilter(E502Code)) AppendDevRecords(true, FDevrecList);

    for (size_t i = 0; i < l502Count; ++i) {
        const t_x502_devrec& rec = FDevrecList[i];
        FListSerNum.push_back(AnsiFieldToUtf8(rec.serial, sizeof rec.serial));
        FListBrdName.push_back(AnsiFieldToUtf8(rec.devname, sizeof rec.devname));
        FListSlot.push_back("-1");
    }
    for (const t_x502_devrec& rec : FDevrecList)
        FList.push_back(AnsiFieldToUtf8(rec.devname, sizeof rec.devname) + ": №" +
                        AnsiFieldToUtf8(rec.serial, sizeof rec.serial));

    // With no device found, the list holds one placeholder item, which has no detail entries.
    if (FList.empty()) FList.emplace_back(NoDevicesText);

    // Items are compared text by text. For example, two refreshes that both find the same two
    // boards leave the box untouched and keep the user's selection, while any difference clears it
    // and selects item 0.
    bool same = static_cast<size_t>(count()) == FList.size();
    for (size_t i = 0; same && i < FList.size(); ++i)
        same = itemText(static_cast<int>(i)) == QString::fromStdString(FList[i]);
    if (!same) {
        clear();
        addItems(ToQStringList(FList));
        setCurrentIndex(0);
    }
}

void TVexaDevicesList::ScanLComp()
{
    // The filter is passed in so that the scan lists only board types that pass it; FSerNum,
    // FBrdName and FSlot are left holding the last device listed.
    for (const TLCompDevice& device : ScanLCompSlots([this](uint32_t type) { return PassesFilter(type); })) {
        FSerNum = device.SerNum;
        FBrdName = device.BrdName;
        FSlot = device.Slot;
        FListSerNum.push_back(FSerNum);
        FListBrdName.push_back(FBrdName);
        FListSlot.push_back(std::to_string(FSlot));
        FList.push_back(FBrdName + ": №" + FSerNum + " Slot " + std::to_string(FSlot));
    }
}

void TVexaDevicesList::FreeDevList()
{
    if (FDevrecList.empty()) return;
    X502_FreeDevRecordList(FDevrecList, static_cast<uint32_t>(FDevrecList.size()));
    FDevrecList.clear();
}

std::string TVexaDevicesList::GetSerNum() const
{
    return EntryOrEmpty(FListSerNum, currentIndex());
}

std::string TVexaDevicesList::GetBrdName() const
{
    return EntryOrEmpty(FListBrdName, currentIndex());
}

int32_t TVexaDevicesList::GetSlot() const
{
    // An L-502 entry holds "-1", which parses to -1; an out-of-range index gives "", which fails
    // to parse and yields 0.
    return TryStrToInt(EntryOrEmpty(FListSlot, currentIndex())).value_or(0);
}

}  // namespace vexa
