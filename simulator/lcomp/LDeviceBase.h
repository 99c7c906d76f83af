// COM-layout device object whose every entry answers "not supported" until a device overrides it.
#pragma once

#include <atomic>
#include <cstdint>

#include <ifc_ldev.h>

namespace lcompsim {

/// QueryInterface results.
inline constexpr int32_t kS_OK = 0;
// Both failure codes are negative as int32_t, following the COM HRESULT convention that a set high
// bit means failure, so a caller testing for a negative result treats both as errors.
inline constexpr int32_t kE_NOINTERFACE = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t kE_POINTER = static_cast<int32_t>(0x80004003u);

/// Identifier of the root interface every object also answers to.
inline constexpr LGUID IID_LUNKNOWN = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

/// One object with both device interfaces and one reference count; freed when the count
/// drops to 0. Every device entry returns 1 (not supported) unless a derived class serves it.
class LDeviceBase : public IDaqLDevice, public IDaqLDevice2 {
public:
    // The count starts at 1, so the creator owns the first reference and must give it up with
    // Release.
    LDeviceBase() = default;
    virtual ~LDeviceBase();
    // Copying is deleted: a copy would carry its own count while callers may still hold pointers
    // to the original views, and the object is meant to live only through Release.
    LDeviceBase(const LDeviceBase&) = delete;
    LDeviceBase& operator=(const LDeviceBase&) = delete;

    // Single overrides serve both base interfaces, so AddRef or Release through either view
    // changes the one count in refs_.
    int32_t LDEV_CALL QueryInterface(const LGUID& iid, void** ppv) override;
    uint32_t LDEV_CALL AddRef() override;
    uint32_t LDEV_CALL Release() override;

    // Each entry is virtual, so a derived class that redeclares one replaces the kNotSupported
    // default from the source file for both views.
    uint32_t LDEV_CALL inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL inword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL indword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL inmword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outmword(uint32_t, uint16_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override;
    uint32_t LDEV_CALL GetWord_DM(uint16_t, uint16_t*) override;
    uint32_t LDEV_CALL PutWord_DM(uint16_t, uint16_t) override;
    uint32_t LDEV_CALL PutWord_PM(uint16_t, uint32_t) override;
    uint32_t LDEV_CALL GetWord_PM(uint16_t, uint32_t*) override;
    uint32_t LDEV_CALL GetArray_DM(uint16_t, uint32_t, uint16_t*) override;
    uint32_t LDEV_CALL PutArray_DM(uint16_t, uint32_t, uint16_t*) override;
    uint32_t LDEV_CALL PutArray_PM(uint16_t, uint32_t, uint32_t*) override;
    uint32_t LDEV_CALL GetArray_PM(uint16_t, uint32_t, uint32_t*) override;
    uint32_t LDEV_CALL SendCommand(uint16_t) override;
    uint32_t LDEV_CALL PlataTest() override;
    uint32_t LDEV_CALL GetSlotParam(SLOT_PAR*) override;
    // Returns a handle, not a status; the default is INVALID_LDEV_HANDLE.
    LDEV_HANDLE LDEV_CALL OpenLDevice() override;
    uint32_t LDEV_CALL CloseLDevice() override;
    uint32_t LDEV_CALL SetParametersStream(DAQ_PAR*, uint32_t*, void**, void**, uint32_t) override;
    uint32_t LDEV_CALL RequestBufferStream(uint32_t*, uint32_t) override;
    uint32_t LDEV_CALL FillDAQparameters(DAQ_PAR*) override;
    uint32_t LDEV_CALL InitStartLDevice() override;
    uint32_t LDEV_CALL StartLDevice() override;
    uint32_t LDEV_CALL StopLDevice() override;
    uint32_t LDEV_CALL LoadBios(const char*) override;
    uint32_t LDEV_CALL IoAsync(DAQ_PAR*) override;
    uint32_t LDEV_CALL ReadPlataDescr(void*) override;
    uint32_t LDEV_CALL WritePlataDescr(void*, uint16_t) override;
    uint32_t LDEV_CALL ReadFlashWord(uint16_t, uint16_t*) override;
    uint32_t LDEV_CALL WriteFlashWord(uint16_t, uint16_t) override;
    uint32_t LDEV_CALL EnableFlashWrite(uint16_t) override;
    uint32_t LDEV_CALL EnableCorrection(uint16_t) override;
    uint32_t LDEV_CALL GetParameter(uint32_t, uint32_t*) override;
    uint32_t LDEV_CALL SetParameter(uint32_t, uint32_t*) override;
    uint32_t LDEV_CALL SetLDeviceEvent(void*, uint32_t) override;

    uint32_t LDEV_CALL InitStartLDeviceEx(uint32_t) override;
    uint32_t LDEV_CALL StartLDeviceEx(uint32_t) override;
    uint32_t LDEV_CALL StopLDeviceEx(uint32_t) override;

protected:
    /// False makes QueryInterface fail (used for injected failures).
    virtual bool QueryAllowed() { return true; }
    /// Called after every reference added (AddRef, successful QueryInterface).
    virtual void ReferenceAdded() {}
    /// Called by every Release, before the count drops.
    virtual void ReferenceReleased() {}

private:
    // One count for both interface views. It starts at 1 for the creator, and Release deletes the
    // object when it reaches 0. It is atomic because references may be added and dropped from
    // different threads.
    std::atomic<uint32_t> refs_{1};
};

}  // namespace lcompsim
