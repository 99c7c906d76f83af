#include "VexaDevicesList.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <new>

#include "Codepage.h"
#include "Create.h"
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
constexpr uint32_t LCompSlots = 128;
constexpr uint32_t L502Code = 1000;
constexpr uint32_t E502Code = 1001;
// Passed to the record lists; what the bits mean is the libraries' business.
constexpr uint32_t RecordListFlags = 1;
constexpr std::string_view NoDevicesText = "Нет устройств";

// Where serial number and board name lie in a board's flash descriptor.
struct TDescrLayout {
    uint32_t BoardType;
    size_t SerNumOffset;
    size_t SerNumLength;
    size_t BrdNameOffset;
    size_t BrdNameLength;
};

constexpr std::array<TDescrLayout, 6> DescrLayouts = {{
    {0, 0, 9, 9, 5},
    {19, 2, 16, 18, 16},
    {30, 0, 9, 9, 7},
    {31, 0, 9, 9, 11},
    {32, 16, 16, 0, 16},
    {38, 0, 9, 9, 11},
}};

constexpr bool LayoutsFitDescriptor()
{
    for (const TDescrLayout& l : DescrLayouts)
        if (l.SerNumOffset + l.SerNumLength > PLATA_DESCR_MAX || l.BrdNameOffset + l.BrdNameLength > PLATA_DESCR_MAX)
            return false;
    return true;
}
static_assert(LayoutsFitDescriptor());

const TDescrLayout* FindLayout(uint32_t boardType)
{
    for (const TDescrLayout& l : DescrLayouts)
        if (l.BoardType == boardType) return &l;
    return nullptr;
}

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
    setEditable(Value != TComboBoxStyle::csDropDownList);
}

std::string TVexaDevicesList::Text() const
{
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

    FreeDevList();
    const size_t l502Count = PassesFilter(L502Code) ? AppendDevRecords(false) : 0;
    if (PassesFilter(E502Code)) AppendDevRecords(true);

    for (size_t i = 0; i < l502Count; ++i) {
        const t_x502_devrec& rec = FDevrecList[i];
        FListSerNum.push_back(AnsiFieldToUtf8(rec.serial, sizeof rec.serial));
        FListBrdName.push_back(AnsiFieldToUtf8(rec.devname, sizeof rec.devname));
        FListSlot.push_back("-1");
    }
    for (const t_x502_devrec& rec : FDevrecList)
        FList.push_back(AnsiFieldToUtf8(rec.devname, sizeof rec.devname) + ": №" +
                        AnsiFieldToUtf8(rec.serial, sizeof rec.serial));

    if (FList.empty()) FList.emplace_back(NoDevicesText);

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
    for (uint32_t slot = 0; slot < LCompSlots; ++slot) {
        // The factory variable is process-wide: read it afresh for each slot.
        const TCreateInstance factory = CreateInstance;
        if (factory == nullptr) return;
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
        // Zeroed, so that a failed read yields empty fields rather than stale bytes.
        SLOT_PAR slotPar{};
        std::array<char, PLATA_DESCR_MAX> descr{};
        device->GetSlotParam(&slotPar);
        device->ReadPlataDescr(descr.data());
        device->CloseLDevice();
        device->Release();

        if (!PassesFilter(slotPar.BoardType)) continue;
        const TDescrLayout* layout = FindLayout(slotPar.BoardType);
        if (layout == nullptr) continue;
        FSerNum = AnsiFieldToUtf8(descr.data() + layout->SerNumOffset, layout->SerNumLength);
        FBrdName = AnsiFieldToUtf8(descr.data() + layout->BrdNameOffset, layout->BrdNameLength);
        FSlot = static_cast<int32_t>(slot);

        FListSerNum.push_back(FSerNum);
        FListBrdName.push_back(FBrdName);
        FListSlot.push_back(std::to_string(FSlot));
        FList.push_back(FBrdName + ": №" + FSerNum + " Slot " + std::to_string(FSlot));
    }
}

size_t TVexaDevicesList::AppendDevRecords(bool e502)
{
    const auto list = [e502](std::span<t_x502_devrec> records, uint32_t& devcnt) {
        return e502 ? E502_UsbGetDevRecordsList(records, RecordListFlags, devcnt)
                    : L502_GetDevRecordsList(records, RecordListFlags, devcnt);
    };
    uint32_t present = 0;
    list({}, present);
    if (present == 0) return 0;
    std::vector<t_x502_devrec> records(present);
    // Room is made before the library hands out record data, so that the copy below
    // cannot fail and every record it filled is freed by FreeDevList.
    FDevrecList.reserve(FDevrecList.size() + records.size());
    uint32_t again = 0;
    const int32_t filled = list(records, again);
    const size_t taken = filled > 0 ? std::min(static_cast<size_t>(filled), records.size()) : 0;
    FDevrecList.insert(FDevrecList.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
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
    return TryStrToInt(EntryOrEmpty(FListSlot, currentIndex())).value_or(0);
}

}  // namespace vexa
