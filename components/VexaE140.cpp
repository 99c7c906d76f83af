#include "VexaE140.h"

#include <algorithm>

#include "Create.h"
#include "DateTime.h"
#include "Published.h"
#include "SysUtils.h"

namespace vexa {
namespace {

constexpr uint32_t kSlotCount = 128;

// Holds the component lock for a scope; released on every path, exceptions included.
class TLockGuard {
public:
    explicit TLockGuard(TVexa& vexa) : FVexa(vexa) { FVexa.Lock(); }
    ~TLockGuard() { FVexa.UnLock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TVexa& FVexa;
};

const bool gRegistered = (RegisterVexaComponentClasses(), true);

}  // namespace

void RegisterVexaComponentClasses()
{
    RegisterClass("TVexaE140", [](TComponent* owner) { return new TVexaE140(owner); });
}

TVexaE140::TVexaE140(TComponent* AOwner) : TVexa(AOwner)
{
    (void)gRegistered;
    FADCProperty = std::make_unique<TE140ADCProperty>();
    FADCProperty->FError = [this](int code) { ErrorVexa(code); };
    FADCProperty->FLock = [this] { Lock(); };
    FADCProperty->FUnLock = [this] { UnLock(); };
    FADCProperty->FReadADCData = [this] { ReadADCData(); };
    FADCProperty->FStatusVexaProcedure = [this](uint16_t status) { SetStatusVexa(status); };

    FDACProperty = std::make_unique<TE140DACProperty>();
    FDACProperty->FError = [this](int code) { ErrorVexa(code); };
    FDACProperty->FLock = [this] { Lock(); };
    FDACProperty->FUnLock = [this] { UnLock(); };
    FDACProperty->FStatusVexaProcedure = [this](uint16_t status) { SetStatusVexa(status); };
    FDACProperty->FStepSwapping = [this](uint32_t step) { DACStepSwapping(step); };

    StartSupervision([this](TObject* sender) { CtrlVexa(sender); });
}

TVexaE140::~TVexaE140()
{
    CloseVexaDevice();
    FSerNum.clear();
    FADCProperty.reset();
    FDACProperty.reset();
}

const TPropList& TVexaE140::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TVexa::PublishedProperties(),
        {PublishedSubObject<TVexaE140>("ADC", [](TVexaE140& c) -> TPersistent* { return c.FADCProperty.get(); }),
         PublishedSubObject<TVexaE140>("DAC", [](TVexaE140& c) -> TPersistent* { return c.FDACProperty.get(); })});
    return props;
}

void TVexaE140::HandDeviceToSubObjects()
{
    FADCProperty->FpLDev = FpLDev;
    FADCProperty->FpLDevEx = FpLDevEx;
    FDACProperty->FpLDev = FpLDev;
    FDACProperty->FpLDevEx = FpLDevEx;
}

bool TVexaE140::OpenVexaDevice(int32_t Slot)
{
    if (CreateInstance == nullptr) return false;
    LUnknown* factoryObject = CreateInstance(static_cast<uint32_t>(Slot));
    if (factoryObject == nullptr) return false;
    void* device = nullptr;
    const int32_t queried = factoryObject->QueryInterface(IID_ILDEV, &device);
    factoryObject->Release();
    if (queried < 0 || device == nullptr) return false;
    FpLDev = static_cast<IDaqLDevice*>(device);

    if (FpLDev->OpenLDevice() == INVALID_LDEV_HANDLE) {
        FpLDev->Release();
        FpLDev = nullptr;
        return false;
    }
    void* deviceEx = nullptr;
    if (FpLDev->QueryInterface(IID_ILDEV2, &deviceEx) < 0 || deviceEx == nullptr) {
        FpLDev->CloseLDevice();
        FpLDev->Release();
        FpLDev = nullptr;
        return false;
    }
    FpLDevEx = static_cast<IDaqLDevice2*>(deviceEx);
    HandDeviceToSubObjects();
    return true;
}

void TVexaE140::CloseVexaDevice()
{
    SetConnect(false);
    if (FpLDevEx != nullptr) {
        if (FDACProperty) FDACProperty->StopDACStream();
        FpLDevEx->StopLDeviceEx(ADC_STREAM);
        FpLDevEx->StopLDeviceEx(DAC_STREAM);
        FpLDevEx->Release();
        FpLDevEx = nullptr;
        if (FADCProperty) FADCProperty->FpLDevEx = nullptr;
        if (FDACProperty) FDACProperty->FpLDevEx = nullptr;
    }
    if (FpLDev != nullptr) {
        FpLDev->CloseLDevice();
        FpLDev->Release();
        FpLDev = nullptr;
        if (FADCProperty) FADCProperty->FpLDev = nullptr;
        if (FDACProperty) FDACProperty->FpLDev = nullptr;
    }
    // The buffers belong to the closed device.
    if (FADCProperty) FADCProperty->ClearStreamPointers();
    if (FDACProperty) {
        FDACProperty->FData = nullptr;
        FDACProperty->FSync = nullptr;
    }
    SetStatusVexa(0);
}

bool TVexaE140::VerifyModule(const std::string& SerNum)
{
    // A refused read leaves the records as they were: a stale board type or descriptor of an
    // earlier slot must not make another device pass for the one asked for.
    FSlPar = SLOT_PAR{};
    FpLDev->GetSlotParam(&FSlPar);
    if (FSlPar.BoardType != BOARD_TYPE_E140) return false;
    FPlataDescr = PLATA_DESCR_E140{};
    if (FpLDev->ReadPlataDescr(&FPlataDescr) != 0) return false;
    if (SerNum.empty() || SerNum == AnsiCharToString(FPlataDescr.SerNum)) {
        StoreDescrParam();
        return true;
    }
    return false;
}

void TVexaE140::StoreDescrParam()
{
    FBrdName = AnsiCharToString(FPlataDescr.BrdName);
    FSerNum = AnsiCharToString(FPlataDescr.SerNum);
    FRev = AnsiCharToString(std::span<const char>(&FPlataDescr.Rev, 1));
    FDACProperty->FRev = FRev;
    FDACProperty->FRangeDAC = FRev == "A" ? 2047 : 32767;
    FDspType = AnsiCharToString(FPlataDescr.DspType);
    FIsDacPresent = FPlataDescr.IsDacPresent != 0;
    FDACProperty->FIsDacPresent = FIsDacPresent;
    FQuartz = FPlataDescr.Quartz;
    FADCProperty->SetKoefADCCount(8);
    for (int i = 0; i < 8; ++i) FADCProperty->SetKoefADC(i, FPlataDescr.KoefADC[i]);
    FDACProperty->FKoefDAC.resize(4);
    for (int i = 0; i < 4; ++i) FDACProperty->SetKoefDAC(i, FPlataDescr.KoefDAC[i]);
    FADCProperty->FModifySizeBuffer = true;
    FDACProperty->FModifySizeBuffer = true;
}

void TVexaE140::SetSerNum(const std::string& Value)
{
    if (!FFindDll) return;
    const std::string requested = Value;  // Value may be FSerNum itself
    TLockGuard lock(*this);
    CloseVexaDevice();
    FSerNum = requested;
    if (!FSerNum.empty()) {
        const std::string wanted = UpperCase(FSerNum);
        for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
            if (!OpenVexaDevice(static_cast<int32_t>(slot))) continue;
            if (VerifyModule(wanted)) {
                FSlot = static_cast<int32_t>(slot);
                SetConnect(true);
                return;
            }
            CloseVexaDevice();
        }
    }
    SetConnect(false);
}

void TVexaE140::SetSlot(int32_t Value)
{
    if (!FFindDll) return;
    FSlot = Value;
    TLockGuard lock(*this);
    CloseVexaDevice();
    const bool opened = Value >= 0 && static_cast<uint32_t>(Value) < kSlotCount && OpenVexaDevice(FSlot);
    if (opened && VerifyModule(std::string())) {
        SetConnect(true);
        return;
    }
    if (opened) CloseVexaDevice();
    SetConnect(false);
}

void TVexaE140::SetConnect(bool Value)
{
    if (Value == FConnect) return;
    FConnect = Value;
    FADCProperty->FConnect = Value;
    FDACProperty->FConnect = Value;
    if (Value) {
        if (FOnConnect) {
            FOnConnect(this);
            FADCProperty->SetModifyADCParam(true);
            FDACProperty->SetModifyDACParam(true);
        }
    } else {
        SetDIGOutputEnable(false);
        if (FOnDisConnect) {
            FOnDisConnect(this);
            FADCProperty->FADCMeasuringCount = 0;
        }
        CloseVexaDevice();
    }
}

void TVexaE140::SetStatusVexa(uint16_t Value)
{
    if (Value == FStatusVexa) return;
    FStatusVexa = Value;
    if (FADCProperty) FADCProperty->FStatusVexa = Value;
    if (FDACProperty) FDACProperty->FStatusVexa = Value;
}

void TVexaE140::ReadADCData()
{
    if (FOnReadData) FOnReadData(this);
}

void TVexaE140::DACStepSwapping(uint32_t NumStepSwapping)
{
    if (FOnStepSwapping) FOnStepSwapping(this, NumStepSwapping);
}

void TVexaE140::CloseDevice()
{
    FSerNum.clear();
    CloseVexaDevice();
}

bool TVexaE140::ConnectionCheck()
{
    const TDateTime now = Now();
    const double adcLimit = std::max(500.0, static_cast<double>(FADCProperty->FADCParam.Head.PageSize) *
                                                FADCProperty->MeasurementPeriod() * 100.0);
    const double dacLimit = FDACProperty->ControlConnectLimitMs();
    const auto adcElapsed = static_cast<double>(MilliSecondsBetween(FADCProperty->FTimeControlConnect, now));
    const auto dacElapsed = static_cast<double>(MilliSecondsBetween(FDACProperty->FTimeControlConnect, now));
    if (adcElapsed <= adcLimit || dacElapsed <= dacLimit || (FStatusVexa & StatusADCWaitSync) != 0) return false;
    const uint32_t result = FpLDev->ReadPlataDescr(&FPlataDescr);
    SetConnect(result == 0);
    FADCProperty->FTimeControlConnect = now;
    FDACProperty->FTimeControlConnect = now;
    return true;
}

void TVexaE140::CtrlVexa(TObject* /*Sender*/)
{
    if (!FADCProperty || !FDACProperty) return;
    TLockGuard lock(*this);
    if (!FFindDll) return;

    if (FConnect && FpLDev != nullptr && !ConnectionCheck()) {
        if ((FStatusVexa & StatusADCRunning) != 0 &&
            (FADCProperty->FADCMeasuringCount != 0 || FADCProperty->FFlagReStoreMeasureFromFile))
            FADCProperty->ScanADCData();
        // Needs status bit 1, the position counter and a page size other than 0.
        FDACProperty->CountStepSwapping();
    }
    if (!FConnect && !FSerNum.empty()) SetSerNum(FSerNum);
    if (FConnect && FOnAlgoritm) FOnAlgoritm(this);
    if (FConnect) ReadDigInput();
}

bool TVexaE140::DIGInput(int Index) const
{
    return Index >= 0 && Index < 16 && ((FCurDigitalInput >> Index) & 1u) != 0;
}

bool TVexaE140::DIGOutput(int Index) const
{
    return Index >= 0 && Index < 16 && ((FDIGOutput >> Index) & 1u) != 0;
}

void TVexaE140::SetDIGOutput(int Index, bool Value)
{
    if (Index < 0 || Index >= 16) return;
    const auto bit = static_cast<uint16_t>(1u << Index);
    FDIGOutput = static_cast<uint16_t>(Value ? (FDIGOutput | bit) : (FDIGOutput & ~bit));
}

void TVexaE140::SetDIGOutputEnable(bool Value)
{
    if (Value == FDIGOutputEnable) return;
    FDIGOutputEnable = Value;
    TLockGuard lock(*this);
    if (FpLDev != nullptr) {
        ASYNC_PAR request{};
        request.Head.ParamKind = ASYNC_DIO_ENABLE;
        request.Mode = Value ? 1 : 0;
        FpLDev->IoAsync(&request.Head);
    }
}

void TVexaE140::WriteDigOutput()
{
    TLockGuard lock(*this);
    if (FpLDev == nullptr) return;
    SetDIGOutputEnable(true);
    ASYNC_PAR request{};
    request.Head.ParamKind = ASYNC_DIO_WRITE;
    request.Data[0] = FDIGOutput;
    FpLDev->IoAsync(&request.Head);
}

void TVexaE140::ReadDigInput()
{
    if (FpLDev == nullptr) return;
    ASYNC_PAR request{};
    request.Head.ParamKind = ASYNC_DIO_READ;
    // A refused read keeps the last word: a dropped request is no change of the lines.
    if (FpLDev->IoAsync(&request.Head) != 0) return;
    SetCurDigitalInput(static_cast<uint16_t>(request.Data[0] & 0xFFFF));
}

void TVexaE140::SetCurDigitalInput(uint16_t Value)
{
    if (Value == FCurDigitalInput) return;
    FCurDigitalInput = Value;
    if (FOnDigInputChange) FOnDigInputChange(this);
}

}  // namespace vexa
