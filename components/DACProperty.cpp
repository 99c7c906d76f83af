/*
 * Converts DAC values to calibrated codes and implements the device-independent side of
 * TDACProperty: settings, the lock guard, stream start and stop, and immediate output. Changing a
 * stream setting goes through SetModifyDACParam(true), which stops a running stream and clears the
 * running bit. The set-up then stays due until a device's DACParamInit completes StreamSetup, run
 * from SetUpBeforeWrite or StartDACStream. Status changes leave only through the
 * FStatusVexaProcedure callback and errors only through FError, so with neither wired both are
 * silent.
 */
#include "DACProperty.h"

#include <cmath>
#include <limits>

#include "Published.h"

namespace vexa {

double RoundHalfEven(double x)
{
    double r = std::round(x);  // halves away from zero
    // std::round sends halves away from zero, so at an exact half the even neighbour is taken
    // instead: 2.5 first gives 3, then 2*round(1.25) = 2; -3.5 gives -4 either way.
    if (std::fabs(r - x) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

int32_t DACValueToCode(TFormatData Format, double Value, uint16_t RangeDAC, std::span<const float> KoefDAC,
                       int Channel)
{
    const size_t half = KoefDAC.size() / 2;
    double offset = 0.0;
    double scale = 1.0;
    if (Channel >= 0 && static_cast<size_t>(Channel) < half) {
        offset = KoefDAC[static_cast<size_t>(Channel)];
        scale = KoefDAC[half + static_cast<size_t>(Channel)];
    }
    const double range = RangeDAC;
    double code = Value;
    switch (Format) {
    // With Range 2048, offset 0 and scale 1, 2.5 V gives 2048*2.5/5 = 1024, and 2500 mV gives the
    // same 1024.
    case TFormatData::V: code = scale * (range * Value / 5.0 + offset); break;
    case TFormatData::mV: code = scale * (offset + range * Value / 5000.0); break;
    case TFormatData::Code: break;
    }
    code = RoundHalfEven(code);
    // A cast of a value outside the target range is undefined; saturate instead.
    if (std::isnan(code)) return 0;
    // The int32 max and min are exact as doubles, so a code equal to a limit returns that limit
    // unchanged.
    if (code >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (code <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(code);
}

int16_t DACCodeToWord16(int32_t Code)
{
    if (Code > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (Code < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(Code);
}

TDACProperty::TLockGuard::TLockGuard(const TDACProperty& Owner)
{
    // Without FLock nothing is locked and FUnLock stays empty, so the destructor calls nothing.
    if (!Owner.FLock) return;
    Owner.FLock();
    // Kept from the moment of locking so that the lock taken is the one released.
    FUnLock = Owner.FUnLock;
}

TDACProperty::TLockGuard::~TLockGuard()
{
    if (FUnLock) FUnLock();
}

TDACProperty::TDACProperty()
{
    // Goes through the setter so that FModifySizeBuffer is set and the first StreamSetup requests
    // the driver buffer. FpLDevEx is still null here, so no stop is sent.
    SetSizeBuffer(8192);
    // Written directly, past SetStepCount's divisibility check; 2 divides 8192.
    FStepCount = 2;
    FFormatData = TFormatData::V;
    SetStopConstDAC0(0);
    SetStopConstDAC1(0);
}

TDACProperty::~TDACProperty() = default;

const TPropList& TDACProperty::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TPersistent::PublishedProperties(),
        {
            PublishedProperty<uint32_t, TDACProperty>("SizeBuffer", &TDACProperty::SizeBuffer,
                                                      &TDACProperty::SetSizeBuffer, 8192u),
            PublishedProperty<TFormatData, TDACProperty>("FormatData", &TDACProperty::FormatData,
                                                         &TDACProperty::SetFormatData, TFormatData::V),
            PublishedProperty<int32_t, TDACProperty>("StopConstDAC0", &TDACProperty::StopConstDAC0,
                                                     &TDACProperty::SetStopConstDAC0, 0),
            PublishedProperty<int32_t, TDACProperty>("StopConstDAC1", &TDACProperty::StopConstDAC1,
                                                     &TDACProperty::SetStopConstDAC1, 0),
            PublishedProperty<uint32_t, TDACProperty>("StepCount", &TDACProperty::StepCount,
                                                      &TDACProperty::SetStepCount, 2u),
        });
    return props;
}

void TDACProperty::SetSizeBuffer(uint32_t Value)
{
    FSizeBuffer = Value / 8192 * 8192;
    // 20000 rounds down to 16384; anything under 8192 rounds to 0 and becomes 4096.
    if (FSizeBuffer == 0) FSizeBuffer = 4096;
    SetModifyDACParam(true);
    FModifySizeBuffer = true;
}

void TDACProperty::SetStepCount(uint32_t Value)
{
    if (Value == FStepCount) return;
    // With SizeBuffer 8192, a value of 3 is ignored but the parameters are still marked modified.
    // A value of 0 is ignored because it cannot divide.
    if (Value != 0 && FSizeBuffer % Value == 0) FStepCount = Value;
    SetModifyDACParam(true);
}

namespace {
int32_t LimitStopLevel(int32_t Value)
{
    // 7000 becomes 5000 and -7000 becomes -5000; StopDACStream sends these levels in mV.
    if (Value > 5000) return 5000;
    if (Value < -5000) return -5000;
    return Value;
}
}  // namespace

void TDACProperty::SetStopConstDAC0(int32_t Value)
{
    FStopConstDAC0 = LimitStopLevel(Value);
}

void TDACProperty::SetStopConstDAC1(int32_t Value)
{
    FStopConstDAC1 = LimitStopLevel(Value);
}

float TDACProperty::KoefDAC(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FKoefDAC.size()) return 0.0f;
    return FKoefDAC[static_cast<size_t>(Index)];
}

void TDACProperty::SetKoefDAC(int Index, float Value)
{
    if (Index < 0 || static_cast<size_t>(Index) >= FKoefDAC.size()) return;
    FKoefDAC[static_cast<size_t>(Index)] = Value;
}

int32_t TDACProperty::DACCode(int Channel, double Value) const
{
    return DACValueToCode(FFormatData, Value, FRangeDAC, FKoefDAC, Channel);
}

void TDACProperty::ReportError(int CodError) const
{
    if (FError) FError(CodError);
}

void TDACProperty::SetStatus(uint16_t Status) const
{
    if (FStatusVexaProcedure) FStatusVexaProcedure(Status);
}

void TDACProperty::SetModifyDACParam(bool Value)
{
    // Only a change acts: marking an already marked set-up sends no second stop, and clearing the
    // mark sends nothing to the driver.
    if (Value == FModifyDACParam) return;
    FModifyDACParam = Value;
    if (FpLDevEx != nullptr && Value) {
        FpLDevEx->StopLDeviceEx(DAC_STREAM);
        SetStatus(static_cast<uint16_t>(FStatusVexa & ~StatusDACRunning));
    }
}

void TDACProperty::SetNumStepSwapping(uint32_t Value)
{
    if (Value == FNumStepSwapping) return;
    FNumStepSwapping = Value;
    // The time of the change is kept as the sign of life, and the notification is raised only for
    // a new step number.
    FTimeControlConnect = Now();
    if (FStepSwapping) FStepSwapping(FNumStepSwapping);
}

bool TDACProperty::Refused()
{
    ReportError(erInitParam);
    // A restart of a current set-up fails with the flag clear; the stream pointers are gone.
    FModifyDACParam = true;
    return false;
}

void TDACProperty::SetUpBeforeWrite()
{
    // Nothing is done while the last set-up is current. A running stream is set up through a full
    // restart, so it is stopped before its parameters change; a stopped stream only gets its
    // parameters.
    if (!FModifyDACParam) return;
    TLockGuard lock(*this);
    if ((FStatusVexa & StatusDACRunning) != 0)
        StartDACStream();
    else
        DACParamInit();
}

void TDACProperty::StartDACStream()
{
    TLockGuard lock(*this);
    if (FpLDevEx == nullptr) return;
    if (!FIsDacPresent) {
        ReportError(erNotSupported);
        return;
    }
    // The stream is stopped before DACParamInit prepares it again.
    FpLDevEx->StopLDeviceEx(DAC_STREAM);
    DACParamInit();
    SetStatus(static_cast<uint16_t>(FStatusVexa | StatusDACRunning));
    if (FpLDevEx->StartLDeviceEx(DAC_STREAM) != 0) ReportError(erStartLDevice);
}

void TDACProperty::StopDACStream()
{
    SetModifyDACParam(true);
    // A set-up that failed after a start leaves the flag set while the stream may run:
    // marking alone would then send nothing, so the stop is sent here.
    if (FpLDevEx != nullptr && (FStatusVexa & StatusDACRunning) != 0) {
        FpLDevEx->StopLDeviceEx(DAC_STREAM);
        SetStatus(static_cast<uint16_t>(FStatusVexa & ~StatusDACRunning));
    }
    if (!FConnect) return;

    // SetDACASyncData reads its value in FFormatData units, while the stop levels are millivolts.
    // The format is switched to mV, and this guard's destructor puts the saved format back, also
    // when an exception passes.
    struct TRestoreFormat {
        TDACProperty& Self;
        TFormatData Saved;
        ~TRestoreFormat() { Self.FFormatData = Saved; }
    } restore{*this, FFormatData};
    FFormatData = TFormatData::mV;
    SetDACASyncData(0, FStopConstDAC0);
    SetDACASyncData(1, FStopConstDAC1);
}

void TDACProperty::AsyncOutput(int Index, double Value, double Value1)
{
    TLockGuard lock(*this);
    // An index outside 0..2 or a missing device is ignored without an error report.
    if (FpLDev == nullptr || Index < 0 || Index > 2) return;
    if (!FIsDacPresent) {
        ReportError(erNotSupported);
        return;
    }
    if ((FStatusVexa & StatusDACRunning) != 0) {
        ReportError(erDACAsync);
        return;
    }
    // Zero-initialised, so fields the device does not set are sent as 0. The device's
    // SelectAsyncChannels fills in the channels.
    ASYNC_PAR par{};
    par.Head.ParamKind = ASYNC_DAC_WRITE;
    SelectAsyncChannels(par, Index);
    if (Index == 2) {
        par.Data[0] = DACCode(0, Value);
        par.Data[1] = DACCode(1, Value1);
    } else {
        par.Data[0] = DACCode(Index, Value);
    }
    if (FpLDev->IoAsync(&par.Head) != 0) ReportError(erDACAsync);
}

}  // namespace vexa
