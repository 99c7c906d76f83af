/*
 * Shares search, opening and closing of driver devices between the E14-140 and L-791 components.
 * SetSerNum tries each slot and SetSlot one; OpenVexaDevice gets the device interfaces from the
 * driver factory, and VerifyModule checks board type and serial through the family's descriptor
 * hooks. CloseVexaDevice and SetConnect call each other on the way down. The status word and
 * device pointers are copied into both sub-objects, which reach back through the callbacks set in
 * AttachSubObjects.
 */
#include "VexaLComp.h"

#include "internal/DriverBinding.h"
#include "SysUtils.h"
#include "VexaE140.h"
#include "VexaL791.h"

namespace vexa {
namespace {

constexpr uint32_t kSlotCount = 128;

// Registration runs during static initialization of this unit.
const bool gRegistered = (RegisterVexaComponentClasses(), true);

}  // namespace

void RegisterVexaComponentClasses()
{
    RegisterClass("TVexaE140", [](TComponent* owner) { return new TVexaE140(owner); });
    RegisterClass("TVexaL791", [](TComponent* owner) { return new TVexaL791(owner); });
}

TVexaLComp::TVexaLComp(TComponent* AOwner) : TVexa(AOwner)
{
    (void)gRegistered;
}

TVexaLComp::~TVexaLComp() = default;

// Both objects must be non-null: they are dereferenced at once and by SetConnect later. Only the
// ADC gets a read-data callback, which raises OnReadData.
void TVexaLComp::AttachSubObjects(std::unique_ptr<TADCProperty> Adc, std::unique_ptr<TDACProperty> Dac)
{
    FADCProperty = std::move(Adc);
    FADCProperty->FError = [this](int code) { ErrorVexa(code); };
    FADCProperty->FLock = [this] { Lock(); };
    FADCProperty->FUnLock = [this] { UnLock(); };
    FADCProperty->FReadADCData = [this] { ReadADCData(); };
    FADCProperty->FStatusVexaProcedure = [this](uint16_t status) { SetStatusVexa(status); };

    FDACProperty = std::move(Dac);
    FDACProperty->FError = [this](int code) { ErrorVexa(code); };
    FDACProperty->FLock = [this] { Lock(); };
    FDACProperty->FUnLock = [this] { UnLock(); };
    FDACProperty->FStatusVexaProcedure = [this](uint16_t status) { SetStatusVexa(status); };
}

void TVexaLComp::DestroySubObjects()
{
    // Closing first, while both sub-objects still exist, lets CloseVexaDevice stop the DAC stream
    // and clear their pointers; the family destructors call this before the base destructor runs.
    CloseVexaDevice();
    FSerNum.clear();
    FADCProperty.reset();
    FDACProperty.reset();
}

void TVexaLComp::HandDeviceToSubObjects()
{
    FADCProperty->FpLDev = FpLDev;
    FADCProperty->FpLDevEx = FpLDevEx;
    FDACProperty->FpLDev = FpLDev;
    FDACProperty->FpLDevEx = FpLDevEx;
}

bool TVexaLComp::OpenVexaDevice(int32_t Slot)
{
    if (CreateInstance == nullptr) return false;
    LUnknown* factoryObject = CreateInstance(static_cast<uint32_t>(Slot));
    if (factoryObject == nullptr) return false;
    void* device = nullptr;
    const int32_t queried = factoryObject->QueryInterface(IID_ILDEV, &device);
    // The factory object is released whichever way the query goes.
    factoryObject->Release();
    if (queried < 0 || device == nullptr) return false;
    FpLDev = static_cast<IDaqLDevice*>(device);

    // Each failure below releases what was acquired so far and leaves FpLDev null.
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

void TVexaLComp::CloseVexaDevice()
{
    // When connected, SetConnect(false) calls this again and the inner call does the closing, so
    // the outer one finds the pointers null; when disconnected it returns at once.
    SetConnect(false);
    if (FpLDevEx != nullptr) {
        // The DAC stream is stopped through its object before both driver streams are stopped.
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
    if (FDACProperty) ForgetDACStream();
    SetStatusVexa(0);
}

bool TVexaLComp::VerifyModule(const std::string& SerNum)
{
    // A refused read leaves the records as they were: a stale board type or descriptor of an
    // earlier slot must not make another device pass for the one asked for.
    FSlPar = SLOT_PAR{};
    FpLDev->GetSlotParam(&FSlPar);
    // An empty SerNum accepts any board of the family's type, as SetSlot uses it; a serial is
    // compared with the descriptor's as given.
    if (FSlPar.BoardType != BoardType()) return false;
    if (!ReadDescriptor()) return false;
    if (SerNum.empty() || SerNum == DescriptorSerNum()) {
        StoreDescrParam();
        return true;
    }
    return false;
}

void TVexaLComp::SetSerNum(const std::string& Value)
{
    if (!FFindDll) return;
    const std::string requested = Value;  // Value may be FSerNum itself
    TLockGuard lock(*this);
    CloseVexaDevice();
    FSerNum = requested;
    if (!FSerNum.empty()) {
        // Upper-cased once: "a12" then matches only a descriptor serial "A12", while FSerNum keeps
        // the case given.
        const std::string wanted = UpperCase(FSerNum);
        for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
            if (!OpenVexaDevice(static_cast<int32_t>(slot))) continue;
            if (VerifyModule(wanted)) {
                FSlot = static_cast<int32_t>(slot);
                SetConnect(true);
                return;
            }
            // A device of the wrong type or serial is closed before the next slot is tried.
            CloseVexaDevice();
        }
    }
    SetConnect(false);
}

void TVexaLComp::SetSlot(int32_t Value)
{
    if (!FFindDll) return;
    // Stored before the range check, so an out-of-range value such as -1 or 128 is kept while
    // nothing is opened.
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

void TVexaLComp::SetConnect(bool Value)
{
    if (Value == FConnect) return;
    // Holding the steps keeps the supervision step out while the handlers run.
    const THoldSteps hold(*this);
    FConnect = Value;
    FADCProperty->FConnect = Value;
    FDACProperty->FConnect = Value;
    if (Value) {
        if (FOnConnect) {
            FOnConnect(this);
            // The parameters are marked modified only when an OnConnect handler ran.
            FADCProperty->SetModifyADCParam(true);
            FDACProperty->SetModifyDACParam(true);
        }
    } else {
        SetDIGOutputEnable(false);
        if (FOnDisConnect) {
            FOnDisConnect(this);
            // The measurement count is reset only when an OnDisConnect handler ran.
            FADCProperty->FADCMeasuringCount = 0;
        }
        CloseVexaDevice();
    }
}

void TVexaLComp::SetStatusVexa(uint16_t Value)
{
    if (Value == FStatusVexa) return;
    FStatusVexa = Value;
    if (FADCProperty) FADCProperty->FStatusVexa = Value;
    if (FDACProperty) FDACProperty->FStatusVexa = Value;
}

void TVexaLComp::ReadADCData()
{
    if (FOnReadData) FOnReadData(this);
}

void TVexaLComp::CloseDevice()
{
    // Clearing the serial first stops the E14-140 step from searching for the module again.
    FSerNum.clear();
    CloseVexaDevice();
}

bool TVexaLComp::DIGInput(int Index) const
{
    return Index >= 0 && Index < 16 && ((FCurDigitalInput >> Index) & 1u) != 0;
}

bool TVexaLComp::DIGOutput(int Index) const
{
    return Index >= 0 && Index < 16 && ((FDIGOutput >> Index) & 1u) != 0;
}

void TVexaLComp::SetDIGOutput(int Index, bool Value)
{
    if (Index < 0 || Index >= 16) return;
    // Index 3 gives bit 0x0008.
    const auto bit = static_cast<uint16_t>(1u << Index);
    FDIGOutput = static_cast<uint16_t>(Value ? (FDIGOutput | bit) : (FDIGOutput & ~bit));
}

void TVexaLComp::SetDIGOutputEnable(bool Value)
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

void TVexaLComp::WriteDigOutput()
{
    TLockGuard lock(*this);
    if (FpLDev == nullptr) return;
    // Outputs are enabled before each write, and the whole 16-bit word is written, not one line.
    SetDIGOutputEnable(true);
    ASYNC_PAR request{};
    request.Head.ParamKind = ASYNC_DIO_WRITE;
    request.Data[0] = FDIGOutput;
    FpLDev->IoAsync(&request.Head);
}

void TVexaLComp::ReadDigInput()
{
    if (FpLDev == nullptr) return;
    ASYNC_PAR request{};
    request.Head.ParamKind = ASYNC_DIO_READ;
    // A refused read keeps the last word: a dropped request is no change of the lines.
    if (FpLDev->IoAsync(&request.Head) != 0) return;
    SetCurDigitalInput(static_cast<uint16_t>(request.Data[0] & 0xFFFF));
}

void TVexaLComp::SetCurDigitalInput(uint16_t Value)
{
    // OnDigInputChange fires only when the word differs from the last one read.
    if (Value == FCurDigitalInput) return;
    FCurDigitalInput = Value;
    if (FOnDigInputChange) FOnDigInputChange(this);
}

}  // namespace vexa
