// Base of the module components served by the lcomp driver library (E14-140, L-791): search by
// serial number or slot, opening, verification and closing, connection state, status word,
// digital lines, and the wiring of the ADC and DAC sub-objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ADCProperty.h"
#include "DACProperty.h"
#include "Vexa.h"
#include "ifc_ldev.h"
#include "ioctl.h"

namespace vexa {

/// A module component on the lcomp driver library: owns one ADC and one DAC sub-object, finds
/// its device among slots 0-127, keeps the status word and gives access to 16 digital inputs and
/// 16 digital outputs. A family supplies its board type, descriptor and supervision step.
class TVexaLComp : public TVexa {
public:
    ~TVexaLComp() override;
    std::string ClassName() const override { return "TVexaLComp"; }

    /// Writing a serial number searches slots 0-127 for that device and connects it; "" closes
    /// the device.
    void SetSerNum(const std::string& Value) override;
    /// true only sets the flag and raises OnConnect; false closes the device.
    void SetConnect(bool Value) override;

    /// Slot of the device found or asked for; writing it connects any device of the family there.
    int32_t Slot() const { return FSlot; }
    void SetSlot(int32_t Value);

    bool DIGOutputEnable() const { return FDIGOutputEnable; }
    void SetDIGOutputEnable(bool Value);
    /// Status word: bit 0 ADC running, bit 1 DAC running, bit 2 ADC waiting for synchronisation.
    uint16_t StatusVexa() const { return FStatusVexa; }
    void SetStatusVexa(uint16_t Value);
    const std::string& DspType() const { return FDspType; }

    /// Line Index (0-15) of the last input word read; false outside 0-15.
    bool DIGInput(int Index) const;
    /// Line Index (0-15) of the output word; false outside 0-15.
    bool DIGOutput(int Index) const;
    /// Sets or clears one bit of the stored output word only; indexes outside 0-15 are ignored.
    void SetDIGOutput(int Index, bool Value);

    /// Clears SerNum and closes the device: no reconnection follows.
    void CloseDevice();
    /// Sends the output word, enabling the outputs first.
    void WriteDigOutput();

    const TNotifyEvent& OnDigInputChange() const { return FOnDigInputChange; }
    void SetOnDigInputChange(TNotifyEvent e) { FOnDigInputChange = std::move(e); }

protected:
    explicit TVexaLComp(TComponent* AOwner);

    /// Holds the component lock for one scope; released on every path, exceptions included.
    class TLockGuard {
    public:
        explicit TLockGuard(TVexa& Vexa) : FVexa(Vexa) { FVexa.Lock(); }
        ~TLockGuard() { FVexa.UnLock(); }
        TLockGuard(const TLockGuard&) = delete;
        TLockGuard& operator=(const TLockGuard&) = delete;

    private:
        TVexa& FVexa;
    };

    /// Holds the supervision steps off for one scope: a step, or a connection change with its
    /// events. A handler that runs the event loop (as a modal message box does) would otherwise
    /// have the next step run inside it, reconnecting or disconnecting under its feet.
    class THoldSteps {
    public:
        explicit THoldSteps(TVexaLComp& Vexa) : FVexa(Vexa) { ++FVexa.FStepsHeld; }
        ~THoldSteps() { --FVexa.FStepsHeld; }
        THoldSteps(const THoldSteps&) = delete;
        THoldSteps& operator=(const THoldSteps&) = delete;

    private:
        TVexaLComp& FVexa;
    };
    /// A step that comes due now is skipped (see THoldSteps).
    bool StepsHeld() const { return FStepsHeld != 0; }

    /// Takes ownership of the family's sub-objects and wires them: error sink, lock and unlock,
    /// status procedure for both, the new-data notice for the ADC.
    void AttachSubObjects(std::unique_ptr<TADCProperty> Adc, std::unique_ptr<TDACProperty> Dac);
    /// The family's destructor: closes the device, clears SerNum and frees both sub-objects.
    void DestroySubObjects();

    /// Factory object, IDaqLDevice, open, IDaqLDevice2; false leaves no reference held.
    bool OpenVexaDevice(int32_t Slot);
    /// Disconnects, stops both streams, releases both references, forgets the buffers, status 0.
    void CloseVexaDevice();
    /// The family's board type and a readable descriptor whose serial number is SerNum ("" = any).
    bool VerifyModule(const std::string& SerNum);
    /// Raises OnReadData (the ADC's notice of delivered data).
    void ReadADCData();
    /// Reads the input lines (request kind 7); a refused read keeps the last word.
    void ReadDigInput();
    /// Stores the input word and raises OnDigInputChange when it differs.
    void SetCurDigitalInput(uint16_t Value);

    /// Board type of the family in SLOT_PAR.
    virtual uint32_t BoardType() const = 0;
    /// Reads the open device's descriptor into the family's record (cleared first); true when read.
    virtual bool ReadDescriptor() = 0;
    /// Serial number in the descriptor read last.
    virtual std::string DescriptorSerNum() const = 0;
    /// Copies the descriptor read last into the properties and both sub-objects.
    virtual void StoreDescrParam() = 0;
    /// Forgets the DAC's ring buffer and position pointers (the device was closed).
    virtual void ForgetDACStream() = 0;

    int32_t FSlot = 0;
    IDaqLDevice* FpLDev = nullptr;
    IDaqLDevice2* FpLDevEx = nullptr;
    uint16_t FDIGOutput = 0;
    bool FDIGOutputEnable = false;
    uint16_t FStatusVexa = 0;
    TNotifyEvent FOnDigInputChange;
    uint16_t FCurDigitalInput = 0;
    std::string FDspType;
    std::unique_ptr<TADCProperty> FADCProperty;
    std::unique_ptr<TDACProperty> FDACProperty;

private:
    void HandDeviceToSubObjects();

    int FStepsHeld = 0;
};

/// Registers the package's component classes for form descriptions (idempotent).
void RegisterVexaComponentClasses();

}  // namespace vexa
