/*
 * Holds the ADC scan settings, exposed as published properties, and drives the device stream
 * through them. SetADCMeasuringCount stops the stream, re-initialises it and starts it.
 * StreamSetup checks the settings, picks pages and asks the driver for its buffer. BlockEnd
 * decides when a block or timed run is delivered, and the Note methods move a sample position into
 * the block tracker. A measurement file is written while storing and read back by RunReplay;
 * storing and replaying exclude each other. Each setting change calls ScanSettingsChanged. A
 * change marked with SetModifyADCParam(true) stops a running stream and bumps the measurement
 * generation.
 */
#include "ADCProperty.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>

#include "HostClock.h"
#include "Published.h"
#include "SysUtils.h"

namespace vexa {

TADCProperty::TLockGuard::TLockGuard(const TADCProperty& Owner)
{
    // Locks only when a lock procedure is set. The unlock is copied only then, so the destructor
    // releases only what was taken.
    if (!Owner.FLock) return;
    Owner.FLock();
    FUnLock = Owner.FUnLock;
}

TADCProperty::TLockGuard::~TLockGuard()
{
    if (FUnLock) FUnLock();
}

TADCProperty::TADCProperty() = default;

// The file stream's destructor closes an open measurement file.
TADCProperty::~TADCProperty() = default;

const TPropList& TADCProperty::PublishedProperties() const
{
    // The list is built once for all instances and extends TPersistent's. FormatData defaults to
    // V.
    static const TPropList props = InheritProperties(
        TPersistent::PublishedProperties(),
        {
            PublishedProperty<std::string, TADCProperty>("ControlTable", &TADCProperty::ControlTable,
                                                         &TADCProperty::SetControlTable),
            PublishedProperty<uint32_t, TADCProperty>("ADCControlCount", &TADCProperty::ADCControlCount,
                                                      &TADCProperty::SetADCControlCount),
            PublishedProperty<bool, TADCProperty>("Cycle", &TADCProperty::Cycle, &TADCProperty::SetCycle),
            PublishedProperty<double, TADCProperty>("Frequency", &TADCProperty::Frequency,
                                                    &TADCProperty::SetFrequency),
            PublishedProperty<TFormatData, TADCProperty>("FormatData", &TADCProperty::FormatData,
                                                         &TADCProperty::SetFormatData, TFormatData::V),
        });
    return props;
}

std::string TADCProperty::ControlTable() const { return ControlTableToText(FControlTableArray, FADCControlCount); }

void TADCProperty::SetControlTable(const std::string& Value)
{
    ControlTableFromText(Value, FControlTableArray);
    ScanSettingsChanged();
}

void TADCProperty::SetADCControlCount(uint32_t Value)
{
    FADCControlCount = Value;
    ScanSettingsChanged();
}

void TADCProperty::SetFormatData(TFormatData Value)
{
    FFormatData = Value;
    ScanSettingsChanged();
}

void TADCProperty::SetCalibration0(bool Value)
{
    // Setting the same value does not mark the parameters modified.
    if (Value == FCalibration0) return;
    FCalibration0 = Value;
    SetModifyADCParam(true);
}

float TADCProperty::KoefADC(int Index) const
{
    // Out-of-range indexes read 0, and the matching setters ignore them.
    if (Index < 0 || static_cast<size_t>(Index) >= FKoefADC.size()) return 0.0f;
    return FKoefADC[static_cast<size_t>(Index)];
}

void TADCProperty::SetKoefADC(int Index, float Value)
{
    if (Index < 0 || static_cast<size_t>(Index) >= FKoefADC.size()) return;
    FKoefADC[static_cast<size_t>(Index)] = Value;
    ScanSettingsChanged();
}

void TADCProperty::SetKoefADCCount(int Count)
{
    // A negative count empties the coefficients.
    FKoefADC.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
    ScanSettingsChanged();
}

uint32_t TADCProperty::ControlTableArray(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FControlTableArray.size()) return 0;
    return FControlTableArray[static_cast<size_t>(Index)];
}

void TADCProperty::SetControlTableArray(int Index, uint32_t Value)
{
    if (Index < 0 || static_cast<size_t>(Index) >= FControlTableArray.size()) return;
    FControlTableArray[static_cast<size_t>(Index)] = Value;
    ScanSettingsChanged();
    SetModifyADCParam(true);
}

void TADCProperty::SetModifyADCParam(bool Value)
{
    if (Value == FModifyADCParam) return;
    FModifyADCParam = Value;
    // Only a change to true with a device attached stops the stream and clears the running and
    // wait-sync status bits. A change to false just records it.
    if (FpLDevEx != nullptr && Value) {
        ++FMeasurementGeneration;
        FpLDevEx->StopLDeviceEx(ADC_STREAM);
        ReportStatus(static_cast<uint16_t>(FStatusVexa & ~(StatusADCRunning | StatusADCWaitSync)));
    }
}

void TADCProperty::SetStopScanADCData(bool Value)
{
    // True pauses scanning. False means the consumer has taken the block: in cycle mode the lists
    // are cleared and scanning resumes, otherwise it stays stopped.
    if (Value) {
        FStopScanADCData = true;
        return;
    }
    // The consumer has taken the block.
    if (FCycle) ClearSensors();
    FStopScanADCData = !FCycle;
}

void TADCProperty::SetFlagStoreMeasureToFile(bool Value)
{
    if (Value == FFlagStoreMeasureToFile) return;
    FFlagStoreMeasureToFile = Value;
    // Storing turns replay off; replaying turns storing off.
    if (Value) FFlagReStoreMeasureFromFile = false;
}

void TADCProperty::SetFlagReStoreMeasureFromFile(bool Value)
{
    // Without control words there is nothing to replay, so the flag is forced off.
    if (FADCControlCount == 0) {
        FFlagReStoreMeasureFromFile = false;
        return;
    }
    if (Value == FFlagReStoreMeasureFromFile) return;
    // Starting a replay empties every list and resets the channel position, as a new measurement
    // would.
    if (Value) {
        FFlagStoreMeasureToFile = false;
        for (std::vector<double>& list : ADCSensors) list.clear();
        for (std::vector<double>& list : ADCDiffSensors) list.clear();
        FCurrentChannel = 0;
        FTimeControlConnect = Now();
        FStopScanADCData = false;
        ReportStatus(static_cast<uint16_t>(FStatusVexa | StatusADCRunning));
    }
    FFlagReStoreMeasureFromFile = Value;
}

void TADCProperty::SetLockProcedures(TVexaProcedure Lock, TVexaProcedure UnLock)
{
    FLock = std::move(Lock);
    FUnLock = std::move(UnLock);
}

void TADCProperty::SetLDev(IDaqLDevice* LDev, IDaqLDevice2* LDevEx)
{
    FpLDev = LDev;
    FpLDevEx = LDevEx;
}

void TADCProperty::ReportError(int CodError) const
{
    if (FError) FError(CodError);
}

void TADCProperty::ReportStatus(uint16_t Status) const
{
    if (FStatusVexaProcedure) FStatusVexaProcedure(Status);
}

void TADCProperty::RaiseReadADCData() const
{
    if (FReadADCData) FReadADCData();
}

void TADCProperty::StopADCStream()
{
    if (FpLDevEx == nullptr) return;
    ++FMeasurementGeneration;
    FpLDevEx->StopLDeviceEx(ADC_STREAM);
    SetModifyADCParam(true);
    FFlagADCMeasuringTime = false;
    ReportStatus(static_cast<uint16_t>(FStatusVexa & ~(StatusADCRunning | StatusADCWaitSync)));
}

void TADCProperty::SetADCMeasuringCount(uint32_t Value)
{
    // The lock is held through the whole restart. If ADCParamInit fails, the stream stays stopped
    // and the previous file is already closed.
    TLockGuard lock(*this);
    if (FpLDevEx == nullptr) return;
    ++FMeasurementGeneration;
    FpLDevEx->StopLDeviceEx(ADC_STREAM);
    // A replay asked for while no module was connected gives way to the measurement.
    FFlagReStoreMeasureFromFile = false;
    // The previous measurement is over: its file must not stay open behind a new one.
    CloseMeasureFile();
    FADCMeasuringCount = Value;
    if (!ADCParamInit()) return;
    if (FFlagStoreMeasureToFile) {
        // The file is created only when its folder exists; otherwise storing is turned off for
        // this measurement.
        if (DirectoryExists(ExtractFileDir(FMeasureFileName)))
            FMeasureFile = std::make_unique<TFileStream>(FMeasureFileName, fmCreate | fmShareExclusive);
        else
            FFlagStoreMeasureToFile = false;
    }
    ResetCurOffset();
    // The stream was initialised just now, so its first sample goes to the start of the ring
    // even when the driver's count does not restart at zero.
    FCurIndex = 0;
    FCurrentChannel = 0;
    FLostSampleCount = 0;
    FTimedSamples = 0;
    FStreamUnits = 0;
    // The rate is the module's only on its own sample clock.
    FBlockTracker.Start(OwnSampleClock() && FMeasurementPeriod > 0.0
                            ? 1000.0 / (FMeasurementPeriod * FStreamFrameLength)
                            : 0.0);
    ClearSensors();
    if (FFlagADCMeasuringTime) ReserveTimedLists();
    SetCurMeasureCount(FADCMeasuringCount);
    FTimeControlConnect = Now();
    FStopScanADCData = false;
    ReportStatus(static_cast<uint16_t>(FStatusVexa | StatusADCRunning));
    if (!NoSync()) ReportStatus(static_cast<uint16_t>(FStatusVexa | StatusADCWaitSync));
    // A non-zero result from the driver reports erStartLDevice.
    if (FpLDevEx->StartLDeviceEx(ADC_STREAM) != 0)
        ReportError(erStartLDevice);
    else
        FStopScanADCData = false;
}

void TADCProperty::SetADCMeasuringTime(uint32_t Value)
{
    FADCMeasuringTime = Value;
    // Timed runs are repeated blocks of 32 frames until the time is covered. Without control
    // words, the value is kept but nothing starts.
    if (FADCControlCount == 0) return;
    FFlagADCMeasuringTime = true;
    FADCMeasuringBegTime = Now();
    SetADCMeasuringCount(32);
}

uint32_t TADCProperty::StreamChannelWord(uint32_t Index) const
{
    // Calibration 0 sends word 16 for every position. Otherwise only the model's mask bits reach
    // the device.
    return FCalibration0 ? 16u : (FControlTableArray[Index] & Model().ChannelWordMask);
}

bool TADCProperty::StreamSetup(ADC_PAR_0& Par)
{
    // The frequency test is written as !(x > 0) so that NaN is also refused.
    if (FpLDev == nullptr || FpLDevEx == nullptr || !FConnect || FADCMeasuringCount == 0 || FADCControlCount == 0 ||
        !(FFrequency > 0.0))
        return false;
    const TADCModel& model = Model();
    // Words outside the model would send the device nonsense and feed lists that do not exist.
    bool valid = FADCControlCount <= model.TableLength && FADCControlCount <= FControlTableArray.size();
    for (uint32_t i = 0; valid && i < FADCControlCount; ++i) valid = AcceptsControlWord(FControlTableArray[i]);
    // A block is counted in 32-bit samples: a count x channels beyond that cannot be measured.
    const uint64_t blockSamples = uint64_t{FADCMeasuringCount} * FADCControlCount;
    const bool fits = blockSamples <= std::numeric_limits<uint32_t>::max();
    const std::optional<TPageLayout> layout =
        fits ? ADCPageLayout(static_cast<uint32_t>(blockSamples), model.MaxPageSize) : std::nullopt;
    if (!valid || !layout) {
        ReportError(erInitParam);
        return false;
    }

    Par.ChannelCount = FADCControlCount;
    for (uint32_t i = 0; i < FADCControlCount; ++i) Par.Channels[i] = StreamChannelWord(i);
    Par.Head.ParamKind = 1;
    Par.Period = 0.0;
    // Timed runs and cycle mode both need a cyclic stream.
    Par.Cyclic = (FFlagADCMeasuringTime || FCycle) ? 1u : 0u;
    Par.Rate = FFrequency;
    Par.Head.PageSize = layout->PageSize;
    Par.Head.PageCount = layout->PageCount;
    // ADCPageLayout guarantees this product fits in 32 bits.
    const uint32_t needed = layout->PageSize * layout->PageCount;
    // The buffer only grows.
    if (FSizeBuffer < needed) SetSizeBuffer(needed);
    FillStreamFields(Par);
    Par.Enable1 = 1;
    Par.Enable2 = 1;

    // A refused call leaves the driver's stream state unknown: forget its buffer.
    const auto fail = [this] {
        FUsedSize = 0;
        TakeStream(nullptr, nullptr);
        ReportError(erInitParam);
        return false;
    };
    // The driver's buffer is requested again only after its size changed. The old stream pointers
    // are dropped first.
    if (FModifySizeBuffer) {
        FUsedSize = 0;
        TakeStream(nullptr, nullptr);
        if (FpLDev->RequestBufferStream(&FSizeBuffer, ADC_STREAM) != 0) return fail();
        FModifySizeBuffer = false;
    }
    if (FpLDev->FillDAQparameters(&Par.Head) != 0) return fail();
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    if (FpLDev->SetParametersStream(&Par.Head, &used, &data, &sync, ADC_STREAM) != 0) return fail();
    FUsedSize = used;
    TakeStream(data, sync);
    if (FpLDevEx->InitStartLDeviceEx(ADC_STREAM) != 0) return fail();
    // Par.Period is stored as the driver calls left it; it was set to 0 above. A period of 0
    // switches off the rate-based checks in SetADCMeasuringCount, BlockEnd and ReserveTimedLists.
    FMeasurementPeriod = Par.Period;
    FStreamFrameLength = FADCControlCount;
    // Clearing the flag here never stops the stream just set up.
    SetModifyADCParam(false);
    return true;
}

void TADCProperty::BlockEnd(TDateTime Now)
{
    // A complete block means any synchronisation has happened.
    ReportStatus(static_cast<uint16_t>(FStatusVexa & ~StatusADCWaitSync));
    // In count mode every block ends the measurement: the file is closed and the block delivered.
    // Cycle mode then re-arms the count; otherwise the stream stops and the count drops to 0.
    if (!FFlagADCMeasuringTime) {
        FFlagStoreMeasureToFile = false;
        CloseMeasureFile();
        FStopScanADCData = true;
        FBlockTracker.Deliver(FBlockInfo);
        RaiseReadADCData();
        if (FCycle) {
            SetCurMeasureCount(FADCMeasuringCount);
        } else {
            if (FpLDevEx != nullptr) FpLDevEx->StopLDeviceEx(ADC_STREAM);
            ReportStatus(static_cast<uint16_t>(FStatusVexa & ~StatusADCRunning));
            FADCMeasuringCount = 0;
        }
        return;
    }
    // Counts samples over all channels; times the period in ms per sample, that gives signal time.
    // Example: 32 frames × 8 channels at 0.01 ms is 2.56 ms per block, so 1000 ms needs 391
    // blocks.
    FTimedSamples += uint64_t{FADCMeasuringCount} * FADCControlCount;
    const bool wallTimeDone = MilliSecondsBetween(FADCMeasuringBegTime, Now) >= static_cast<int64_t>(FADCMeasuringTime);
    // Blocks read in one supervision step share its time, and the data lags the wall clock: the
    // samples themselves must also cover the time asked, where their clock is known.
    const bool signalTimeDone = !OwnSampleClock() || !(FMeasurementPeriod > 0.0) ||
                                static_cast<double>(FTimedSamples) * FMeasurementPeriod >= FADCMeasuringTime;
    // Until both wall time and signal time are covered, the next block is simply re-armed.
    if (!wallTimeDone || !signalTimeDone) {
        SetCurMeasureCount(FADCMeasuringCount);
        return;
    }
    FTimedSamples = 0;
    FFlagStoreMeasureToFile = false;
    CloseMeasureFile();
    FBlockTracker.Deliver(FBlockInfo);
    RaiseReadADCData();
    if (!FCycle) {
        FStopScanADCData = true;
        if (FpLDevEx != nullptr) FpLDevEx->StopLDeviceEx(ADC_STREAM);
        ReportStatus(static_cast<uint16_t>(FStatusVexa & ~StatusADCRunning));
        FFlagADCMeasuringTime = false;
        FADCMeasuringCount = 0;
    } else {
        // A cyclic timed run restarts its wall clock from this block's time.
        FADCMeasuringBegTime = Now;
        SetCurMeasureCount(FADCMeasuringCount);
    }
}

void TADCProperty::NoteLostSamples(uint64_t Count)
{
    // Lost samples still count toward timed coverage and the stream position, so later frame
    // numbers stay aligned.
    FLostSampleCount += Count;
    if (FFlagADCMeasuringTime) FTimedSamples += Count;
    FStreamUnits += Count;
    FBlockTracker.Lost(StreamFrames(FStreamUnits), Count);
}

void TADCProperty::NoteArrival(uint64_t VisibleUnits) { FBlockTracker.Arrival(StreamFrames(VisibleUnits), HostNow()); }

void TADCProperty::NoteTaken(uint64_t Units)
{
    // The tracker gets the frame position after the taken units.
    FStreamUnits += Units;
    FBlockTracker.Taken(StreamFrames(FStreamUnits));
}

void TADCProperty::CloseMeasureFile() { FMeasureFile.reset(); }

void TADCProperty::ReserveTimedLists()
{
    // Reserving needs a known period.
    if (!(FMeasurementPeriod > 0.0) || FADCControlCount == 0) return;
    const uint64_t channels = FADCControlCount;
    // The period is in ms per sample.
    const double timeFrames = std::ceil(FADCMeasuringTime / FMeasurementPeriod / static_cast<double>(channels));
    const uint64_t maxFrames = kMaxTimedReserveSamples / channels;
    const double wanted = timeFrames + static_cast<double>(FUsedSize / channels + 32);
    const uint64_t frames = wanted >= static_cast<double>(maxFrames) ? maxFrames : static_cast<uint64_t>(wanted);
    // A list fed by several positions gets count × frames reserved; the map counts each list once.
    std::map<std::vector<double>*, uint64_t> feeders;
    const size_t positions = std::min<size_t>(FADCControlCount, FControlTableArray.size());
    for (size_t i = 0; i < positions; ++i) {
        const uint32_t word = FControlTableArray[i];
        if (!FeedsAnalogList(word)) continue;
        auto& lists = ControlWordDifferential(word) ? ADCDiffSensors : ADCSensors;
        const size_t channel = ControlWordPhysical(word);
        if (channel < lists.size()) ++feeders[&lists[channel]];
    }
    for (const auto& [list, count] : feeders) {
        // A failed reservation is ignored, and the lists then grow as data arrives.
        try {
            list->reserve(list->size() + static_cast<size_t>(count * frames));
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
}

void TADCProperty::WriteMeasureFile(const void* Data, size_t Bytes)
{
    // Writes only while storing with an open file.
    if (!FFlagStoreMeasureToFile || !FMeasureFile) return;
    try {
        FMeasureFile->Write(Data, static_cast<int64_t>(Bytes));
    } catch (const EStreamError&) {
        // A failed write does not end the measurement.
    }
}

// The record count is the file size divided by RecordSize, so a trailing partial record is
// ignored. The finish step runs on both paths and closes the file, ends the replay and clears the
// running bit. An exception is rethrown after it.
void TADCProperty::RunReplay(size_t RecordSize, bool RaiseWhenEmpty,
                             const std::function<void(TFileStream& File, uint64_t Records)>& Consume)
{
    const auto finish = [this] {
        FMeasureFile.reset();
        FFlagReStoreMeasureFromFile = false;
        ReportStatus(static_cast<uint16_t>(FStatusVexa & ~StatusADCRunning));
    };
    // A missing file ends the replay without raising the read event.
    if (!FileExists(FMeasureFileName)) {
        FFlagReStoreMeasureFromFile = false;
        ReportStatus(static_cast<uint16_t>(FStatusVexa & ~StatusADCRunning));
        return;
    }
    try {
        CloseMeasureFile();
        FMeasureFile = std::make_unique<TFileStream>(FMeasureFileName, fmOpenRead);
        const uint64_t records = static_cast<uint64_t>(FMeasureFile->Size()) / RecordSize;
        if (records > 0 || RaiseWhenEmpty) {
            Consume(*FMeasureFile, records);
            TBlockTracker::DescribeReplay(FBlockInfo, TableFrames(records));
            RaiseReadADCData();
            FStopScanADCData = true;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace vexa
