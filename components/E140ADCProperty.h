// The E14-140's ADC: settings, stream set-up with synchronisation, single reading, scanning
// of the ring buffer and replay of measurement files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ADCModel.h"
#include "ADCProperty.h"
#include "E140Scan.h"
#include "Sets.h"
#include "ioctl.h"

namespace vexa {

/// Members of the E14-140 synchronisation set, in bit order. Groups: start (NoSync, TTLStartSync,
/// TTLKadrSync, AnalogSync), clock (ExtClock, ClockTrans), direction (HigherLevelDownToUp,
/// LowerLevelTopToDown), sensitivity (LevelSens, TransitionSens).
enum TE140SynchroOption : uint8_t {
    E140NoSync,
    E140TTLStartSync,
    E140TTLKadrSync,
    E140AnalogSync,
    E140ExtClock,
    E140ClockTrans,
    E140HigherLevelDownToUp,
    E140LowerLevelTopToDown,
    E140LevelSens,
    E140TransitionSens,
};
template <>
struct TEnumTraits<TE140SynchroOption> {
    static constexpr std::array<std::string_view, 10> Names{
        "E140NoSync",    "E140TTLStartSync", "E140TTLKadrSync",         "E140AnalogSync",          "E140ExtClock",
        "E140ClockTrans", "E140HigherLevelDownToUp", "E140LowerLevelTopToDown", "E140LevelSens", "E140TransitionSens"};
};

/// Synchronisation and clock options of the E14-140 (16-bit set).
using TE140SynchroParam = TSet<TE140SynchroOption, 10>;

/// The factory set: [E140NoSync, E140HigherLevelDownToUp, E140LevelSens] = 321.
inline constexpr TE140SynchroParam E140DefaultSynchroParam = TE140SynchroParam::FromBits(321);

/// The set that results from assigning Value to Current: only the first member Value adds (in
/// bit order) is applied, replacing the other members of its group; a Value that only removes
/// members is taken as it is.
TE140SynchroParam ApplySynchroParam(TE140SynchroParam Current, TE140SynchroParam Value);

/// The start code of ADC_PAR_0.SyncType for a set: 1 TTL start, 2 TTL frame, 3 analog, else 0;
/// plus 64 for an external clock and 128 for passing the clock out.
uint32_t E140SyncType(TE140SynchroParam Value);

/// The E14-140 module's ADC sub-object.
class TE140ADCProperty : public TADCProperty {
    friend class TVexaE140;

public:
    TE140ADCProperty();
    ~TE140ADCProperty() override;

    std::string ClassName() const override { return "TE140ADCProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Above 200 kHz or exactly 0 becomes 200; marks the parameters modified.
    void SetFrequency(double Value) override;
    /// Rounded down to a multiple of 32, below 32 becomes 65536; the buffer is requested again.
    void SetSizeBuffer(uint32_t Value) override;
    /// Block length in samples: Value frames of ADCControlCount samples.
    void SetCurMeasureCount(uint32_t Value) override;
    /// Checks the settings, fills ADC_PAR_0 and prepares stream 1. False without a report when no
    /// device is open, it is not connected, or count, channels or frequency are not positive;
    /// erInitParam and false when the table lies outside the model or a driver call fails.
    bool ADCParamInit() override;
    /// One scanning step: every whole frame the driver has counted when the step begins goes into
    /// the lists, block after block while the measurement goes on; an overrun drops whole frames.
    void ScanADCData() override;
    void ClearSensors() override;
    void ResetCurOffset() override;
    bool NoSync() const override { return FSynchroParam.Contains(E140NoSync); }
    bool OwnSampleClock() const override
    {
        return !FSynchroParam.Contains(E140ExtClock) && !FSynchroParam.Contains(E140TTLKadrSync);
    }
    void ClearStreamPointers() override;

    /// Analog synchronisation threshold in millivolts; writing marks the parameters modified.
    int16_t SyncPorog() const { return FSyncPorog; }
    void SetSyncPorog(int16_t Value);
    /// Synchronisation options; see ApplySynchroParam for how a new set is taken.
    TE140SynchroParam SynchroParam() const { return FSynchroParam; }
    void SetSynchroParam(TE140SynchroParam Value);
    /// Control word of the channel watched by analog synchronisation.
    uint32_t SyncLogicalChannel() const { return FSyncLogicalChannel; }
    /// Chooses that channel: (PhysCh AND 31) OR ((VoltageCoef AND 3) << 6) OR (32 unless DiffMode).
    void SetSyncLogicalChannel(uint16_t PhysCh, uint16_t VoltageCoef, bool DiffMode);

    /// One reading of one channel outside the stream, in the unit of FormatData. erADCAsync and 0.0
    /// while the stream runs or waits, for VoltageCoef above 3, or when the request fails; 0.0
    /// without a device.
    double ADCASyncSensor(uint16_t PhysCh, uint16_t VoltageCoef, bool DiffMode);
    /// Threshold Mv in ADC codes for the synchronisation channel's range and calibration, rounded
    /// half to even; 0 before the coefficients are known or with a zero or non-finite scale.
    int32_t ConvertMvToCodeADC(int16_t Mv) const;
    /// Converts one raw code for the current table position and appends it to that position's list
    /// (the position is not advanced). A position outside the model appends nothing.
    void AppendSample(int16_t Code);

    /// The parameter record as the last set-up and the driver left it.
    const ADC_PAR_0& ADCParam() const { return FADCParam; }

protected:
    const TADCModel& Model() const override { return E140ADCModel; }
    void FillStreamFields(ADC_PAR_0& Par) override;
    void TakeStream(void* Data, void* Sync) override;

    ADC_PAR_0 FADCParam{};
    uint32_t FSyncLogicalChannel = 0;
    int16_t FSyncPorog = 0;
    TE140SynchroParam FSynchroParam;
    PData16 FData = nullptr;
    uint32_t* FSync = nullptr;

private:
    /// Rebuilds the per-position table when a setting it depends on has changed.
    void PrepareScanTable();
    void ReplayMeasureFile();
    /// The driver's write count, loaded with acquire order.
    uint32_t WriteCount() const;
    /// Passes over Count samples the driver has overwritten, counting them as lost.
    void SkipSamples(uint32_t Count);

    /// Samples converted in one stretch, after which the driver's count is loaded again to see
    /// what it may have overwritten: whole frames, within L1/L2.
    static constexpr uint32_t kScanChunkSamples = 8192;

    TScanTable FScanTable;
    uint64_t FScanTableVersion = 0;
    std::vector<std::vector<double>*> FScanLists;
    std::vector<int16_t> FScanChunk;  ///< raw samples of a stretch while recording
    std::vector<size_t> FScanSizes;   ///< list lengths before a stretch was converted
};

}  // namespace vexa
