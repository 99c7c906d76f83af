/*
 * Gives the test driver fakes their common behaviour. Create counts a creation and hands out the
 * object holding one reference, QueryInterface, AddRef and Release keep Refs, and OpenLDevice and
 * CloseLDevice count their calls. Every other entry ignores its arguments and returns FUnused, the
 * value passed to the constructor, so a derived fake overrides only what its test inspects. Refs
 * is a plain counter and nothing is destroyed at zero, so a test can read Created, Refs, Opens and
 * Closes after the code under test has let go.
 */
#include "FakeLDeviceBase.h"

namespace vexatest {

LUnknown* TFakeLDeviceBase::Create()
{
    // Created and Refs rise together, so each creation must later be matched by a Release for Refs
    // to return to zero.
    ++Created;
    ++Refs;
    // The pointer handed out is the IDaqLDevice sub-object, the same one QueryInterface gives for
    // IID_ILDEV.
    return static_cast<IDaqLDevice*>(this);
}

int32_t TFakeLDeviceBase::QueryInterface(const LGUID& iid, void** ppv)
{
    *ppv = nullptr;
    if (iid == IID_ILDEV) *ppv = static_cast<IDaqLDevice*>(this);
    // IID_ILDEV2 yields the IDaqLDevice2 sub-object, a different base from the one above.
    if (iid == IID_ILDEV2) *ppv = static_cast<IDaqLDevice2*>(this);
    if (*ppv == nullptr) return static_cast<int32_t>(0x80004002u);  // E_NOINTERFACE
    // Only a successful query counts a reference, matching the Release the caller then owes.
    ++Refs;
    return 0;
}

// AddRef and Release return the count after the change and never destroy the object.
uint32_t TFakeLDeviceBase::AddRef() { return static_cast<uint32_t>(++Refs); }

uint32_t TFakeLDeviceBase::Release() { return static_cast<uint32_t>(--Refs); }

LDEV_HANDLE TFakeLDeviceBase::OpenLDevice()
{
    // Each open is counted and returns the same fixed handle, so opening always succeeds.
    ++Opens;
    return 0x1000;
}

uint32_t TFakeLDeviceBase::CloseLDevice()
{
    // Closing only counts and reports 0, so a test can compare Opens with Closes.
    ++Closes;
    return 0;
}

// The remaining entries ignore their arguments, write nothing through output pointers and answer
// FUnused.
uint32_t TFakeLDeviceBase::inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::inword(uint32_t, uint16_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::indword(uint32_t, uint32_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outword(uint32_t, uint16_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::inmword(uint32_t, uint16_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outmword(uint32_t, uint16_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::GetWord_DM(uint16_t, uint16_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::PutWord_DM(uint16_t, uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::PutWord_PM(uint16_t, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::GetWord_PM(uint16_t, uint32_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::GetArray_DM(uint16_t, uint32_t, uint16_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::PutArray_DM(uint16_t, uint32_t, uint16_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::PutArray_PM(uint16_t, uint32_t, uint32_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::GetArray_PM(uint16_t, uint32_t, uint32_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::SendCommand(uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::PlataTest() { return FUnused; }
uint32_t TFakeLDeviceBase::GetSlotParam(SLOT_PAR*) { return FUnused; }
uint32_t TFakeLDeviceBase::SetParametersStream(DAQ_PAR*, uint32_t*, void**, void**, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::RequestBufferStream(uint32_t*, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::FillDAQparameters(DAQ_PAR*) { return FUnused; }
uint32_t TFakeLDeviceBase::InitStartLDevice() { return FUnused; }
uint32_t TFakeLDeviceBase::StartLDevice() { return FUnused; }
uint32_t TFakeLDeviceBase::StopLDevice() { return FUnused; }
uint32_t TFakeLDeviceBase::LoadBios(const char*) { return FUnused; }
uint32_t TFakeLDeviceBase::IoAsync(DAQ_PAR*) { return FUnused; }
uint32_t TFakeLDeviceBase::ReadPlataDescr(void*) { return FUnused; }
uint32_t TFakeLDeviceBase::WritePlataDescr(void*, uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::ReadFlashWord(uint16_t, uint16_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::WriteFlashWord(uint16_t, uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::EnableFlashWrite(uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::EnableCorrection(uint16_t) { return FUnused; }
uint32_t TFakeLDeviceBase::GetParameter(uint32_t, uint32_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::SetParameter(uint32_t, uint32_t*) { return FUnused; }
uint32_t TFakeLDeviceBase::SetLDeviceEvent(void*, uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::InitStartLDeviceEx(uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::StartLDeviceEx(uint32_t) { return FUnused; }
uint32_t TFakeLDeviceBase::StopLDeviceEx(uint32_t) { return FUnused; }

}  // namespace vexatest
