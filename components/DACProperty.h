// DAC settings shared by the module families: buffer and steps, units, calibration, stop levels, start and stop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Classes.h"
#include "DateTime.h"
#include "VexaTypes.h"
#include "ifc_ldev.h"

namespace vexa {

class TVexaE140;
class TVexaL791;
class TVexaLComp;

/// Rounds to the nearest integer, ties to the even neighbour, whatever the FPU rounding mode.
double RoundHalfEven(double x);

/// Calibrated DAC code of `Value` given in `Format` for output channel `Channel`:
/// V: S*(Range*Value/5 + O); mV: S*(O + Range*Value/5000); Code: Value; rounded half to even.
/// O = KoefDAC[Channel], S = KoefDAC[N/2 + Channel]. A channel without its coefficient pair
/// (the array is empty before the first connection) converts with offset 0 and scale 1.
/// A result outside the 32-bit range is saturated; NaN gives 0.
int32_t DACValueToCode(TFormatData Format, double Value, uint16_t RangeDAC, std::span<const float> KoefDAC,
                       int Channel);

/// A 32-bit DAC code as a signed 16-bit stream word, saturated at the 16-bit limits.
int16_t DACCodeToWord16(int32_t Code);

/// DAC half of a module component: device-independent settings and the stream start/stop.
/// Abstract: each device family supplies the output, buffer-write and stream set-up operations.
class TDACProperty : public TPersistent {
    friend class TVexaE140;
    friend class TVexaL791;
    friend class TVexaLComp;

public:
    TDACProperty();
    ~TDACProperty() override;
    TDACProperty(const TDACProperty&) = delete;
    TDACProperty& operator=(const TDACProperty&) = delete;

    std::string ClassName() const override { return "TDACProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Ring buffer size in words: 4096 or a multiple of 8192 (rounded down); marks the parameters modified.
    uint32_t SizeBuffer() const { return FSizeBuffer; }
    void SetSizeBuffer(uint32_t Value);
    /// Unit of every value the application writes.
    TFormatData FormatData() const { return FFormatData; }
    void SetFormatData(TFormatData Value) { FFormatData = Value; }
    /// Level of channel 0 / 1 in millivolts after the stream stops, limited to -5000..5000.
    int32_t StopConstDAC0() const { return FStopConstDAC0; }
    void SetStopConstDAC0(int32_t Value);
    int32_t StopConstDAC1() const { return FStopConstDAC1; }
    void SetStopConstDAC1(int32_t Value);
    /// Steps the ring buffer is cut into; a value that does not divide SizeBuffer (or 0) is ignored.
    uint32_t StepCount() const { return FStepCount; }
    void SetStepCount(uint32_t Value);

    /// Output rate in kHz the driver settled at the last successful set-up.
    double RealFrequency() const { return FRealFrequency; }

    /// Calibration coefficient `Index` (offsets first, then scales); 0 outside the array.
    float KoefDAC(int Index) const;
    /// Stores coefficient `Index`; an index outside the array writes nothing.
    virtual void SetKoefDAC(int Index, float Value);
    /// Number of calibration coefficients (0 before the first connection).
    int KoefDACCount() const { return static_cast<int>(FKoefDAC.size()); }

    /// Sets output channel `Index` (0 or 1) at once; the value is in the unit of FormatData.
    virtual void SetDACASyncData(int Index, double Value) = 0;
    /// Puts the value of channel `DACNumber` (0 or 1) into sample `Index` of the stream buffer.
    virtual void SetDACData(int DACNumber, int Index, double Value) = 0;
    /// Fills the driver's DAC parameter record and prepares the output stream.
    virtual void DACParamInit() = 0;
    /// Sets both outputs at once in one request.
    virtual void DACASync2Channels(double DAC0, double DAC1) = 0;

    /// Sets up (if needed) and starts the output stream.
    void StartDACStream();
    /// Stops the output stream; on a connected module sets both outputs to the stop levels.
    void StopDACStream();

    /// For the module component: marks the stream parameters changed (stops a running stream) or current.
    void SetModifyDACParam(bool Value);
    /// The stream parameters changed since the last successful set-up.
    bool ModifyDACParam() const { return FModifyDACParam; }
    /// For the module component's supervision step: the buffer step now played; raises the
    /// step-swapping notification once per change.
    void SetNumStepSwapping(uint32_t Value);
    /// Step announced last.
    uint32_t NumStepSwapping() const { return FNumStepSwapping; }

protected:
    /// Calibrated code of `Value` in FormatData for `Channel`, with this object's range and coefficients.
    int32_t DACCode(int Channel, double Value) const;
    /// Reports a TErrorVexa code through the error sink, if wired.
    void ReportError(int CodError) const;
    /// Sets the module's status word through its procedure, if wired.
    void SetStatus(uint16_t Status) const;

    /// Immediate output under the lock: Index 0 or 1 sends Value to that channel, 2 sends Value to
    /// channel 0 and Value1 to channel 1. Refused without DAC (erNotSupported) or while the stream
    /// runs (erDACAsync); a refused request reports erDACAsync.
    void AsyncOutput(int Index, double Value, double Value1);
    /// Marks the channels of an immediate-output request (device-specific field of ASYNC_PAR).
    virtual void SelectAsyncChannels(ASYNC_PAR& Par, int Index) const = 0;

    /// The stream set-up shared by the devices (without the lock): buffer request, record fill,
    /// stream parameters, init; `Par` is the device's DAC record and `Rate` the rate asked for in kHz.
    /// Every refused step reports erInitParam and returns false. `Data`/`Sync` are cleared first and
    /// hold the driver's buffer and position pointers once it has accepted the stream parameters.
    template <class TPar, class TDataPtr, class TSyncPtr>
    bool StreamSetup(TPar& Par, double Rate, TDataPtr& Data, TSyncPtr& Sync);
    /// A refused set-up step: reports erInitParam and keeps the set-up due, so that the next
    /// DACData write or StartDACStream tries it again. Returns false.
    bool Refused();
    /// For DACData writes: runs the set-up when it is due. A stream started on a refused set-up is
    /// started again, so that the buffer written is the one the driver plays.
    void SetUpBeforeWrite();
    /// Words of the driver's ring buffer behind the stream pointer, fixed at the last successful set-up.
    uint32_t StreamWords() const { return FStreamWords; }

    uint16_t FRangeDAC = 0;
    std::vector<float> FKoefDAC;
    uint32_t FSizeBuffer = 0;
    bool FModifySizeBuffer = false;
    TFormatData FFormatData = TFormatData::V;
    bool FConnect = false;
    IDaqLDevice* FpLDev = nullptr;
    IDaqLDevice2* FpLDevEx = nullptr;
    TVexaErrorProcedure FError;
    TVexaProcedure FLock;
    TVexaProcedure FUnLock;
    std::string FRev;
    bool FIsDacPresent = false;
    double FRealFrequency = 0.0;
    double FDiscretPeriod = 0.0;
    bool FModifyDACParam = false;
    uint32_t FUsedSize = 0;
    uint16_t FStatusVexa = 0;
    TVexaStatusProcedure FStatusVexaProcedure;
    TDateTime FTimeControlConnect = 0.0;
    uint32_t FNumStepSwapping = 0;
    TVexaStepSwappingProcedure FStepSwapping;
    int32_t FStopConstDAC0 = 0;
    int32_t FStopConstDAC1 = 0;
    uint32_t FStepCount = 0;

    /// Holds the module's lock through FLock/FUnLock for one scope, also when an exception passes.
    class TLockGuard {
    public:
        explicit TLockGuard(const TDACProperty& Owner);
        ~TLockGuard();
        TLockGuard(const TLockGuard&) = delete;
        TLockGuard& operator=(const TLockGuard&) = delete;

    private:
        TVexaProcedure FUnLock;
    };

private:
    uint32_t FStreamWords = 0;
};

template <class TPar, class TDataPtr, class TSyncPtr>
bool TDACProperty::StreamSetup(TPar& Par, double Rate, TDataPtr& Data, TSyncPtr& Sync)
{
    // The driver may free the old buffer when it is asked again: forget it before any call.
    Data = nullptr;
    Sync = nullptr;
    FStreamWords = 0;
    if (FModifySizeBuffer) {
        if (FpLDev->RequestBufferStream(&FSizeBuffer, DAC_STREAM) != 0) {
            return Refused();
        }
        FModifySizeBuffer = false;
    }
    // A StepCount accepted for an earlier, larger buffer can exceed the present one.
    const uint32_t pageSize = FStepCount != 0 ? FSizeBuffer / FStepCount : 0;
    if (pageSize == 0) {
        return Refused();
    }
    Par.Head.ParamKind = 2;
    Par.DacAux = 0;
    Par.Rate = Rate;
    Par.Head.PageSize = pageSize;
    Par.Head.PageCount = FSizeBuffer / pageSize;
    Par.Enable1 = 1;
    Par.Enable2 = 1;
    // The step counter divides by the page size the driver reads back.
    if (FpLDev->FillDAQparameters(&Par.Head) != 0 || Par.Head.PageSize == 0) {
        return Refused();
    }
    void* data = nullptr;
    void* sync = nullptr;
    if (FpLDev->SetParametersStream(&Par.Head, &FUsedSize, &data, &sync, DAC_STREAM) != 0) {
        return Refused();
    }
    Data = static_cast<TDataPtr>(data);
    Sync = static_cast<TSyncPtr>(sync);
    FStreamWords = data != nullptr ? FSizeBuffer : 0;
    if (FpLDevEx->InitStartLDeviceEx(DAC_STREAM) != 0) {
        return Refused();
    }
    FRealFrequency = Par.Rate;
    if (FRealFrequency != 0.0) FDiscretPeriod = 1.0 / FRealFrequency;
    SetModifyDACParam(false);
    return true;
}

}  // namespace vexa
