/*
 * Implements the one reference count and interface lookup shared by both device interfaces, and
 * gives every device entry a default body that reports kNotSupported; OpenLDevice instead returns
 * INVALID_LDEV_HANDLE. QueryInterface hands out the IDaqLDevice or IDaqLDevice2 view of the same
 * object and takes a reference through AddRef, so each successful lookup must be paired with a
 * Release. Release runs its hook first, then decrements and deletes the object when the count
 * reaches zero. Derived classes watch reference traffic and inject lookup failures only through
 * the protected hooks.
 */
#include "LDeviceBase.h"

#include "DeviceModel.h"

namespace lcompsim {

// Virtual, so the delete this in Release runs the full derived destructor chain.
LDeviceBase::~LDeviceBase() = default;

int32_t LDeviceBase::QueryInterface(const LGUID& iid, void** ppv)
{
    // A null output pointer cannot even receive the cleared result, so it fails first; otherwise
    // *ppv is nulled before any other check, so every failure leaves the caller no stale pointer.
    if (ppv == nullptr) return kE_POINTER;
    *ppv = nullptr;
    // Injected failure returns before any match, so no reference is taken and ReferenceAdded is
    // not called.
    if (!QueryAllowed()) return kE_NOINTERFACE;
    // The root identifier yields the same IDaqLDevice view as IID_ILDEV. Each static_cast adjusts
    // this to that base's subobject, so the two views differ in address but share one count.
    if (iid == IID_ILDEV || iid == IID_LUNKNOWN) {
        *ppv = static_cast<IDaqLDevice*>(this);
    } else if (iid == IID_ILDEV2) {
        *ppv = static_cast<IDaqLDevice2*>(this);
    } else {
        return kE_NOINTERFACE;
    }
    // A reference is taken only on success and goes through AddRef, so the ReferenceAdded hook
    // sees it.
    AddRef();
    return kS_OK;
}

uint32_t LDeviceBase::AddRef()
{
    // Relaxed order is enough for an increment because no decision depends on it; returns the new
    // count, e.g. 1 becomes 2.
    const uint32_t n = refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    ReferenceAdded();
    return n;
}

uint32_t LDeviceBase::Release()
{
    // Accounted before the decrement: afterwards another thread may free the object.
    ReferenceReleased();
    // acq_rel makes the writes of every earlier holder visible to the thread that deletes. Each
    // caller computes n from its own fetch result, so exactly one caller sees 0.
    const uint32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // After the delete only the local n is used; no member may be read past this point.
    if (n == 0) delete this;
    return n;
}

// Defaults ignore every argument and write nothing through output pointers; a device model
// overrides only the entries it serves.
uint32_t LDeviceBase::inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::inword(uint32_t, uint16_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::indword(uint32_t, uint32_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outword(uint32_t, uint16_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::inmword(uint32_t, uint16_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outmword(uint32_t, uint16_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::GetWord_DM(uint16_t, uint16_t*) { return kNotSupported; }
uint32_t LDeviceBase::PutWord_DM(uint16_t, uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::PutWord_PM(uint16_t, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::GetWord_PM(uint16_t, uint32_t*) { return kNotSupported; }
uint32_t LDeviceBase::GetArray_DM(uint16_t, uint32_t, uint16_t*) { return kNotSupported; }
uint32_t LDeviceBase::PutArray_DM(uint16_t, uint32_t, uint16_t*) { return kNotSupported; }
uint32_t LDeviceBase::PutArray_PM(uint16_t, uint32_t, uint32_t*) { return kNotSupported; }
uint32_t LDeviceBase::GetArray_PM(uint16_t, uint32_t, uint32_t*) { return kNotSupported; }
uint32_t LDeviceBase::SendCommand(uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::PlataTest() { return kNotSupported; }
uint32_t LDeviceBase::GetSlotParam(SLOT_PAR*) { return kNotSupported; }
// A handle-returning entry cannot carry a status code, so it reports failure with the invalid
// handle.
LDEV_HANDLE LDeviceBase::OpenLDevice() { return INVALID_LDEV_HANDLE; }
uint32_t LDeviceBase::CloseLDevice() { return kNotSupported; }
uint32_t LDeviceBase::SetParametersStream(DAQ_PAR*, uint32_t*, void**, void**, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::RequestBufferStream(uint32_t*, uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::FillDAQparameters(DAQ_PAR*) { return kNotSupported; }
uint32_t LDeviceBase::InitStartLDevice() { return kNotSupported; }
uint32_t LDeviceBase::StartLDevice() { return kNotSupported; }
uint32_t LDeviceBase::StopLDevice() { return kNotSupported; }
uint32_t LDeviceBase::LoadBios(const char*) { return kNotSupported; }
uint32_t LDeviceBase::IoAsync(DAQ_PAR*) { return kNotSupported; }
uint32_t LDeviceBase::ReadPlataDescr(void*) { return kNotSupported; }
uint32_t LDeviceBase::WritePlataDescr(void*, uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::ReadFlashWord(uint16_t, uint16_t*) { return kNotSupported; }
uint32_t LDeviceBase::WriteFlashWord(uint16_t, uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::EnableFlashWrite(uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::EnableCorrection(uint16_t) { return kNotSupported; }
uint32_t LDeviceBase::GetParameter(uint32_t, uint32_t*) { return kNotSupported; }
uint32_t LDeviceBase::SetParameter(uint32_t, uint32_t*) { return kNotSupported; }
uint32_t LDeviceBase::SetLDeviceEvent(void*, uint32_t) { return kNotSupported; }
// The Ex entries default separately from InitStartLDevice, StartLDevice and StopLDevice, so
// overriding one of a pair leaves the other unsupported.
uint32_t LDeviceBase::InitStartLDeviceEx(uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::StartLDeviceEx(uint32_t) { return kNotSupported; }
uint32_t LDeviceBase::StopLDeviceEx(uint32_t) { return kNotSupported; }

}  // namespace lcompsim
