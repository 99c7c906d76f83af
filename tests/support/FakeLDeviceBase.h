// The base of the hand-written driver objects of the tests: both interfaces, every entry
// answered, references and opens counted. A fake overrides only the entries its tests look at.
#pragma once

#include <cstdint>

#include "ifc_ldev.h"
#include "ioctl.h"

namespace vexatest {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

/// A driver object whose entries not overridden answer `Unused` (0 or a refusal, as the fake
/// chooses). QueryInterface hands out both interfaces and counts the reference; OpenLDevice
/// and CloseLDevice count and succeed.
class TFakeLDeviceBase : public IDaqLDevice, public IDaqLDevice2 {
public:
    explicit TFakeLDeviceBase(uint32_t Unused) : FUnused(Unused) {}
    TFakeLDeviceBase(const TFakeLDeviceBase&) = delete;
    TFakeLDeviceBase& operator=(const TFakeLDeviceBase&) = delete;

    int Refs = 0;
    int Created = 0;
    int Opens = 0;
    int Closes = 0;

    /// The object as a factory hands it out, with its first reference.
    LUnknown* Create();
    IDaqLDevice* Dev() { return this; }
    IDaqLDevice2* DevEx() { return this; }

    int32_t QueryInterface(const LGUID& iid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    uint32_t inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t inword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t indword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t outword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t outdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t inmword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t outmword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t GetWord_DM(uint16_t, uint16_t*) override;
    uint32_t PutWord_DM(uint16_t, uint16_t) override;
    uint32_t PutWord_PM(uint16_t, uint32_t) override;
    uint32_t GetWord_PM(uint16_t, uint32_t*) override;
    uint32_t GetArray_DM(uint16_t, uint32_t, uint16_t*) override;
    uint32_t PutArray_DM(uint16_t, uint32_t, uint16_t*) override;
    uint32_t PutArray_PM(uint16_t, uint32_t, uint32_t*) override;
    uint32_t GetArray_PM(uint16_t, uint32_t, uint32_t*) override;
    uint32_t SendCommand(uint16_t) override;
    uint32_t PlataTest() override;
    uint32_t GetSlotParam(SLOT_PAR*) override;
    LDEV_HANDLE OpenLDevice() override;
    uint32_t CloseLDevice() override;
    uint32_t SetParametersStream(DAQ_PAR*, uint32_t*, void**, void**, uint32_t) override;
    uint32_t RequestBufferStream(uint32_t*, uint32_t) override;
    uint32_t FillDAQparameters(DAQ_PAR*) override;
    uint32_t InitStartLDevice() override;
    uint32_t StartLDevice() override;
    uint32_t StopLDevice() override;
    uint32_t LoadBios(const char*) override;
    uint32_t IoAsync(DAQ_PAR*) override;
    uint32_t ReadPlataDescr(void*) override;
    uint32_t WritePlataDescr(void*, uint16_t) override;
    uint32_t ReadFlashWord(uint16_t, uint16_t*) override;
    uint32_t WriteFlashWord(uint16_t, uint16_t) override;
    uint32_t EnableFlashWrite(uint16_t) override;
    uint32_t EnableCorrection(uint16_t) override;
    uint32_t GetParameter(uint32_t, uint32_t*) override;
    uint32_t SetParameter(uint32_t, uint32_t*) override;
    uint32_t SetLDeviceEvent(void*, uint32_t) override;
    uint32_t InitStartLDeviceEx(uint32_t) override;
    uint32_t StartLDeviceEx(uint32_t) override;
    uint32_t StopLDeviceEx(uint32_t) override;

protected:
    const uint32_t FUnused;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace vexatest
