// Device interfaces of the driver library: COM object layout, entries in table order.
#pragma once

#include <cstdint>

#include "ioctl.h"

#if defined(_WIN32)
#define LDEV_CALL __stdcall
#else
#define LDEV_CALL
#endif

/// Interface identifier, laid out as the driver library expects it.
struct LGUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const LGUID&, const LGUID&) = default;
};
static_assert(sizeof(LGUID) == 16);

/// Names IDaqLDevice: {32BB8320-B41B-11CF-A6BB-0080C7B2D682}.
inline constexpr LGUID IID_ILDEV = {0x32BB8320, 0xB41B, 0x11CF, {0xA6, 0xBB, 0x00, 0x80, 0xC7, 0xB2, 0xD6, 0x82}};
/// Names IDaqLDevice2: {C737C7EF-ECC2-49F2-BA4E-94C889F07399}.
inline constexpr LGUID IID_ILDEV2 = {0xC737C7EF, 0xECC2, 0x49F2, {0xBA, 0x4E, 0x94, 0xC8, 0x89, 0xF0, 0x73, 0x99}};

/// Handle returned by OpenLDevice; all bits set means failure.
using LDEV_HANDLE = uintptr_t;
inline constexpr LDEV_HANDLE INVALID_LDEV_HANDLE = ~LDEV_HANDLE{0};

// The classes below have no virtual destructor on purpose: their vtable must hold
// exactly the entries listed, in this order. References are released with Release().
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

/// Base of every driver object; no automatic reference counting.
class LUnknown {
public:
    /// Sign bit clear = success; *ppv then holds a new reference.
    virtual int32_t LDEV_CALL QueryInterface(const LGUID& iid, void** ppv) = 0;
    virtual uint32_t LDEV_CALL AddRef() = 0;
    virtual uint32_t LDEV_CALL Release() = 0;

protected:
    ~LUnknown() = default;
};

/// Device interface of one slot (E14-140, L-791, ...). Results: 0 = success.
class IDaqLDevice : public LUnknown {
public:
    virtual uint32_t LDEV_CALL inbyte(uint32_t offset, uint8_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL inword(uint32_t offset, uint16_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL indword(uint32_t offset, uint32_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outbyte(uint32_t offset, uint8_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outword(uint32_t offset, uint16_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outdword(uint32_t offset, uint32_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL inmbyte(uint32_t offset, uint8_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL inmword(uint32_t offset, uint16_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL inmdword(uint32_t offset, uint32_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outmbyte(uint32_t offset, uint8_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outmword(uint32_t offset, uint16_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL outmdword(uint32_t offset, uint32_t* data, uint32_t len, uint32_t key) = 0;
    virtual uint32_t LDEV_CALL GetWord_DM(uint16_t addr, uint16_t* data) = 0;
    virtual uint32_t LDEV_CALL PutWord_DM(uint16_t addr, uint16_t data) = 0;
    virtual uint32_t LDEV_CALL PutWord_PM(uint16_t addr, uint32_t data) = 0;
    virtual uint32_t LDEV_CALL GetWord_PM(uint16_t addr, uint32_t* data) = 0;
    virtual uint32_t LDEV_CALL GetArray_DM(uint16_t addr, uint32_t count, uint16_t* data) = 0;
    virtual uint32_t LDEV_CALL PutArray_DM(uint16_t addr, uint32_t count, uint16_t* data) = 0;
    virtual uint32_t LDEV_CALL PutArray_PM(uint16_t addr, uint32_t count, uint32_t* data) = 0;
    virtual uint32_t LDEV_CALL GetArray_PM(uint16_t addr, uint32_t count, uint32_t* data) = 0;
    virtual uint32_t LDEV_CALL SendCommand(uint16_t cmd) = 0;
    virtual uint32_t LDEV_CALL PlataTest() = 0;
    virtual uint32_t LDEV_CALL GetSlotParam(SLOT_PAR* slPar) = 0;
    virtual LDEV_HANDLE LDEV_CALL OpenLDevice() = 0;
    virtual uint32_t LDEV_CALL CloseLDevice() = 0;
    virtual uint32_t LDEV_CALL SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync,
                                                   uint32_t streamId) = 0;
    virtual uint32_t LDEV_CALL RequestBufferStream(uint32_t* size, uint32_t streamId) = 0;
    virtual uint32_t LDEV_CALL FillDAQparameters(DAQ_PAR* sp) = 0;
    virtual uint32_t LDEV_CALL InitStartLDevice() = 0;
    virtual uint32_t LDEV_CALL StartLDevice() = 0;
    virtual uint32_t LDEV_CALL StopLDevice() = 0;
    virtual uint32_t LDEV_CALL LoadBios(const char* fileName) = 0;
    virtual uint32_t LDEV_CALL IoAsync(DAQ_PAR* sp) = 0;
    virtual uint32_t LDEV_CALL ReadPlataDescr(void* descr) = 0;
    virtual uint32_t LDEV_CALL WritePlataDescr(void* descr, uint16_t enable) = 0;
    virtual uint32_t LDEV_CALL ReadFlashWord(uint16_t addr, uint16_t* data) = 0;
    virtual uint32_t LDEV_CALL WriteFlashWord(uint16_t addr, uint16_t data) = 0;
    virtual uint32_t LDEV_CALL EnableFlashWrite(uint16_t flag) = 0;
    virtual uint32_t LDEV_CALL EnableCorrection(uint16_t enable) = 0;
    virtual uint32_t LDEV_CALL GetParameter(uint32_t name, uint32_t* param) = 0;
    virtual uint32_t LDEV_CALL SetParameter(uint32_t name, uint32_t* param) = 0;
    virtual uint32_t LDEV_CALL SetLDeviceEvent(void* event, uint32_t eventId) = 0;

protected:
    ~IDaqLDevice() = default;
};

/// Stream control interface. Stream 1 is the ADC, stream 2 the DAC.
class IDaqLDevice2 : public LUnknown {
public:
    virtual uint32_t LDEV_CALL InitStartLDeviceEx(uint32_t streamId) = 0;
    virtual uint32_t LDEV_CALL StartLDeviceEx(uint32_t streamId) = 0;
    virtual uint32_t LDEV_CALL StopLDeviceEx(uint32_t streamId) = 0;

protected:
    ~IDaqLDevice2() = default;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/// Stream numbers used in every stream call.
inline constexpr uint32_t ADC_STREAM = 1;
inline constexpr uint32_t DAC_STREAM = 2;
