// Component of one E14-140 USB module: search, connection watch, supervision, digital lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "E140ADCProperty.h"
#include "E140DACProperty.h"
#include "Vexa.h"
#include "ifc_ldev.h"
#include "ioctl.h"

namespace vexa {

/// The E14-140 module component: owns its ADC and DAC sub-objects and watches the connection.
class TVexaE140 : public TVexa {
public:
    explicit TVexaE140(TComponent* AOwner);
    ~TVexaE140() override;
    std::string ClassName() const override { return "TVexaE140"; }
    const TPropList& PublishedProperties() const override;

    /// Writing a serial number searches slots 0-127 for that module and connects it;
    /// "" closes the device. Kept while disconnected, so the supervision step searches again.
    void SetSerNum(const std::string& Value) override;
    /// true only sets the flag and raises OnConnect; false closes the device.
    void SetConnect(bool Value) override;

    /// Slot of the device found or asked for; writing it connects any E14-140 in that slot.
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

    TE140ADCProperty* ADC() const { return FADCProperty.get(); }
    TE140DACProperty* DAC() const { return FDACProperty.get(); }

    const TVexaStepSwappingEvent& OnDACStepSwapping() const { return FOnStepSwapping; }
    void SetOnDACStepSwapping(TVexaStepSwappingEvent e) { FOnStepSwapping = std::move(e); }
    const TNotifyEvent& OnDigInputChange() const { return FOnDigInputChange; }
    void SetOnDigInputChange(TNotifyEvent e) { FOnDigInputChange = std::move(e); }

    /// The supervision step; the thread runs it on the main thread about every millisecond.
    void CtrlVexa(TObject* Sender);

protected:
    /// Factory object, IDaqLDevice, open, IDaqLDevice2; false leaves no reference held.
    bool OpenVexaDevice(int32_t Slot);
    /// Disconnects, stops both streams, releases both references, forgets the buffers, status 0.
    void CloseVexaDevice();
    /// Board type 31 and a readable descriptor whose serial number is SerNum ("" = any).
    bool VerifyModule(const std::string& SerNum);
    /// Copies the descriptor into the properties and both sub-objects.
    void StoreDescrParam();
    /// Raises OnReadData (the ADC's notice of delivered data).
    void ReadADCData();
    /// Raises OnDACStepSwapping (the DAC's notice of a new buffer step).
    void DACStepSwapping(uint32_t NumStepSwapping);
    /// Reads the input lines (request kind 7); a refused read keeps the last word.
    void ReadDigInput();
    /// Stores the input word and raises OnDigInputChange when it differs.
    void SetCurDigitalInput(uint16_t Value);

private:
    void HandDeviceToSubObjects();
    /// The connection check of the supervision step; true when it was due and made.
    bool ConnectionCheck();

    int32_t FSlot = 0;
    IDaqLDevice* FpLDev = nullptr;
    IDaqLDevice2* FpLDevEx = nullptr;
    PLATA_DESCR_E140 FPlataDescr{};
    uint16_t FDIGOutput = 0;
    bool FDIGOutputEnable = false;
    uint16_t FStatusVexa = 0;
    TVexaStepSwappingEvent FOnStepSwapping;
    TNotifyEvent FOnDigInputChange;
    uint16_t FCurDigitalInput = 0;
    std::string FDspType;
    std::unique_ptr<TE140ADCProperty> FADCProperty;
    std::unique_ptr<TE140DACProperty> FDACProperty;
};

/// Registers the package's component classes for form descriptions (idempotent).
void RegisterVexaComponentClasses();

}  // namespace vexa
