// ADC settings shared by the module families: control table, length of a measurement, units,
// calibration, result lists, the measurement file, and the start and stop sequences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ADCModel.h"
#include "BlockInfo.h"
#include "BlockTracker.h"
#include "Classes.h"
#include "ControlTable.h"
#include "DateTime.h"
#include "FileStream.h"
#include "VexaTypes.h"
#include "ifc_ldev.h"
#include "ioctl.h"

namespace vexa {

class TVexaE140;
class TVexaL791;
class TVexaLComp;

/// ADC half of a module component. Abstract: each device family supplies the buffer size,
/// frequency, block length, stream set-up, scanning, list clearing, read-position reset and
/// synchronisation test.
class TADCProperty : public TPersistent {
    friend class TVexaE140;
    friend class TVexaL791;
    friend class TVexaLComp;

public:
    TADCProperty();
    ~TADCProperty() override;
    TADCProperty(const TADCProperty&) = delete;
    TADCProperty& operator=(const TADCProperty&) = delete;

    std::string ClassName() const override { return "TADCProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Text form of the control table: "w0;w1;...;" for the ADCControlCount entries.
    std::string ControlTable() const;
    /// Reads the text form into the table (odd fields give 0); changes neither the count nor the
    /// modified flag.
    void SetControlTable(const std::string& Value);
    /// Logical channels per frame.
    uint32_t ADCControlCount() const { return FADCControlCount; }
    void SetADCControlCount(uint32_t Value);
    /// Cycle mode: a delivered block is followed by the next instead of ending the measurement.
    bool Cycle() const { return FCycle; }
    void SetCycle(bool Value) { FCycle = Value; }
    /// Sampling frequency in kHz; the device class limits it and marks the parameters modified.
    double Frequency() const { return FFrequency; }
    virtual void SetFrequency(double Value) = 0;
    /// Unit of the delivered values.
    TFormatData FormatData() const { return FFormatData; }
    void SetFormatData(TFormatData Value);

    /// Frames per block; writing stops the stream, sets it up and starts a measurement. Without a
    /// device nothing happens. A measurement file that cannot be created raises EFCreateError
    /// after the lock is released; the measurement is then not started.
    uint32_t ADCMeasuringCount() const { return FADCMeasuringCount; }
    void SetADCMeasuringCount(uint32_t Value);
    /// Milliseconds of a timed measurement; writing starts one in blocks of 32 frames. At the
    /// start the table's lists are reserved for what the time brings (see ReserveTimedLists).
    uint32_t ADCMeasuringTime() const { return FADCMeasuringTime; }
    void SetADCMeasuringTime(uint32_t Value);
    /// Most samples a timed measurement reserves in its lists: 2^27 values, 1 GiB (11 minutes at
    /// 200 kHz, 5.6 at 400 kHz). A longer one reserves that much and grows beyond it.
    static constexpr uint64_t kMaxTimedReserveSamples = uint64_t{1} << 27;
    /// Sample period in ms the driver settled at the last set-up.
    double MeasurementPeriod() const { return FMeasurementPeriod; }
    /// Ring buffer size in samples that the set-up asks the driver for.
    uint32_t SizeBuffer() const { return FSizeBuffer; }
    virtual void SetSizeBuffer(uint32_t Value) = 0;
    /// Zero calibration: the set-up sends channel word 16 at every position.
    bool Calibration0() const { return FCalibration0; }
    void SetCalibration0(bool Value);
    /// Scanning suspended until the consumer has taken the data. Writing false hands the data
    /// back: in Cycle mode the table's lists are emptied and scanning resumes; otherwise it stays
    /// suspended.
    bool StopScanADCData() const { return FStopScanADCData; }
    void SetStopScanADCData(bool Value);
    /// Path of the measurement file.
    const std::string& MeasureFileName() const { return FMeasureFileName; }
    void SetMeasureFileName(const std::string& Value) { FMeasureFileName = Value; }
    /// Record the raw stream of the next measurement; setting it drops a pending replay request.
    bool FlagStoreMeasureToFile() const { return FFlagStoreMeasureToFile; }
    void SetFlagStoreMeasureToFile(bool Value);
    /// Replay request: the next scanning step reads the whole measurement file. Refused (stays
    /// false) while ADCControlCount is 0.
    bool FlagReStoreMeasureFromFile() const { return FFlagReStoreMeasureFromFile; }
    void SetFlagReStoreMeasureFromFile(bool Value);
    /// Samples the driver overwrote before they were read, since the last start.
    uint64_t LostSampleCount() const { return FLostSampleCount; }
    /// The block OnReadData delivered: valid in the handler and after it until the next delivery
    /// (a new measurement leaves it until its first block). See TBlockInfo.
    const TBlockInfo& BlockInfo() const { return FBlockInfo; }

    /// Calibration coefficient Index (offsets of the range codes, then their scales); 0 outside.
    float KoefADC(int Index) const;
    /// Stores coefficient Index; an index outside the array writes nothing.
    void SetKoefADC(int Index, float Value);
    /// Number of coefficients (0 until the module component fills them).
    int KoefADCCount() const { return static_cast<int>(FKoefADC.size()); }
    /// Sizes the coefficient array (new entries 0); the module component does so before filling it.
    void SetKoefADCCount(int Count);

    /// Control word at table position Index; 0 outside the table.
    uint32_t ControlTableArray(int Index) const;
    /// Stores the word and marks the parameters modified; an index outside the table is ignored.
    void SetControlTableArray(int Index, uint32_t Value);
    /// Decodings of the word at Index (bit 5, bit 24, bits 0-4, bits 6-8); false/0 outside the table.
    bool DifferentialChannel(int Index) const { return ControlWordDifferential(ControlTableArray(Index)); }
    bool DINChannel(int Index) const { return ControlWordDIN(ControlTableArray(Index)); }
    uint16_t PhysicalChannel(int Index) const { return ControlWordPhysical(ControlTableArray(Index)); }
    uint16_t VoltageRangeChannel(int Index) const { return ControlWordRange(ControlTableArray(Index)); }
    /// Entries of the table (128 on both devices).
    int ControlTableLength() const { return static_cast<int>(FControlTableArray.size()); }

    /// Stops the ADC stream, marks the parameters modified, ends timed mode and clears status
    /// bits 0 and 2. Without a device nothing happens.
    void StopADCStream();

    /// Sets FCurMeasureCount to the samples of a block of Value frames.
    virtual void SetCurMeasureCount(uint32_t Value) = 0;
    /// Fills the driver's parameter record and prepares the stream; true on success.
    virtual bool ADCParamInit() = 0;
    /// Moves new samples from the ring buffer (or the measurement file) into the result lists.
    virtual void ScanADCData() = 0;
    /// Empties the result lists of the table's channels (capacity kept).
    virtual void ClearSensors() = 0;
    /// Sets the read count to the driver's current write position.
    virtual void ResetCurOffset() = 0;
    /// True when no start synchronisation is configured.
    virtual bool NoSync() const = 0;
    /// True when the stream runs on the module's own sample clock, so that samples x the settled
    /// period is the time they cover (not with an external clock or one frame per TTL pulse).
    virtual bool OwnSampleClock() const { return true; }

    /// Marks the stream parameters changed (the first change stops a running stream and clears
    /// status bits 0 and 2) or current.
    void SetModifyADCParam(bool Value);
    bool ModifyADCParam() const { return FModifyADCParam; }

    /// One list of values per single-ended physical channel (32).
    std::vector<std::vector<double>> ADCSensors;
    /// One list of values per differential pair (16).
    std::vector<std::vector<double>> ADCDiffSensors;

    // Wiring by the owning module component: procedures first, then the device while one is open.

    /// Error sink: reports a TErrorVexa code to the module component.
    void SetErrorProcedure(TVexaErrorProcedure Value) { FError = std::move(Value); }
    /// Enter and leave the module component's lock.
    void SetLockProcedures(TVexaProcedure Lock, TVexaProcedure UnLock);
    /// Raises the module component's OnReadData.
    void SetReadADCDataProcedure(TVexaProcedure Value) { FReadADCData = std::move(Value); }
    /// Sets the module's status word; the component mirrors it back through SetStatusVexaMirror.
    void SetStatusVexaProcedure(TVexaStatusProcedure Value) { FStatusVexaProcedure = std::move(Value); }
    /// Device interfaces of the open device, null when closed; never released here.
    void SetLDev(IDaqLDevice* LDev, IDaqLDevice2* LDevEx);
    IDaqLDevice* LDev() const { return FpLDev; }
    IDaqLDevice2* LDevEx() const { return FpLDevEx; }
    /// Mirror of the module component's connection state.
    void SetConnectMirror(bool Value) { FConnect = Value; }
    bool ConnectMirror() const { return FConnect; }
    /// Mirror of the module component's status word.
    void SetStatusVexaMirror(uint16_t Value) { FStatusVexa = Value; }
    uint16_t StatusVexa() const { return FStatusVexa; }
    /// The ring buffer is requested again at the next set-up (a device was opened).
    void SetModifySizeBuffer(bool Value) { FModifySizeBuffer = Value; }
    /// Last sign of life of the stream, for the module component's connection check.
    TDateTime TimeControlConnect() const { return FTimeControlConnect; }
    void SetTimeControlConnect(TDateTime Value) { FTimeControlConnect = Value; }
    /// Forgets the driver's ring buffer and position pointers (the device was closed).
    virtual void ClearStreamPointers() = 0;

protected:
    /// Reports a TErrorVexa code through the error sink, if wired.
    void ReportError(int CodError) const;
    /// Sets the module's status word through its procedure, if wired.
    void ReportStatus(uint16_t Status) const;
    /// Raises OnReadData through the module component, if wired.
    void RaiseReadADCData() const;
    /// Marks the scanning table stale: the control table, count, unit or coefficients changed.
    void ScanSettingsChanged() { ++FScanSettingsVersion; }

    /// The device family's capabilities: range table, full scale, page limit, lists, word mask.
    virtual const TADCModel& Model() const = 0;
    /// True when the set-up accepts a control word: its list and its range exist.
    virtual bool AcceptsControlWord(uint32_t Word) const { return ControlWordInModel(Word, Model()); }
    /// Word sent to the device for table position Index: 16 under zero calibration, otherwise the
    /// bits of the control word the device reads.
    virtual uint32_t StreamChannelWord(uint32_t Index) const;
    /// Fills the device's own fields of the parameter record (synchronisation, header extras).
    virtual void FillStreamFields(ADC_PAR_0& Par) = 0;
    /// Keeps the ring buffer and position pointers the driver handed out (null: forget them).
    virtual void TakeStream(void* Data, void* Sync) = 0;
    /// The stream set-up shared by the devices: preconditions (false, nothing reported), the
    /// table checked against the model, the record filled, the page layout and buffer size, then
    /// RequestBufferStream (when asked for), FillDAQparameters, SetParametersStream and
    /// InitStartLDeviceEx. A refused table or driver call reports erInitParam and returns false.
    bool StreamSetup(ADC_PAR_0& Par);

    /// End of a complete block at time Now: by count, by time, in or out of Cycle mode. A timed
    /// measurement ends when the time has passed on the wall clock and, on the module's own sample
    /// clock, the samples taken (delivered or lost) cover it too.
    void BlockEnd(TDateTime Now);
    /// Counts samples the driver overwrote before they were read; they cover time all the same.
    void NoteLostSamples(uint64_t Count);
    /// A scan step found VisibleUnits ring units (samples, or words of the L-791) written since the
    /// start: the host clocks are read now and the rate estimator fed.
    void NoteArrival(uint64_t VisibleUnits);
    /// Units ring units were taken into the lists (or, for the L-791, consumed).
    void NoteTaken(uint64_t Units);
    /// Frames whose units all lie within the first Units of the running stream.
    virtual uint64_t StreamFrames(uint64_t Units) const { return FStreamFrameLength ? Units / FStreamFrameLength : 0; }
    /// Frames whose units all lie within Units units of a file under the present table.
    virtual uint64_t TableFrames(uint64_t Units) const { return FADCControlCount ? Units / FADCControlCount : 0; }
    /// True while the measurement that Generation names is still the one running: a handler of
    /// OnReadData may stop it or start another.
    bool SameMeasurement(uint64_t Generation) const { return Generation == FMeasurementGeneration; }
    /// Closes an open measurement file and forgets it.
    void CloseMeasureFile();
    /// Reserves the lists of the table's analog positions for a timed measurement that starts:
    /// the samples its time brings at the settled rate, plus the ring and one block of 32 frames,
    /// at most kMaxTimedReserveSamples in all. A long measurement then never moves its lists while
    /// the ring fills; a copy of millions of values would stall scanning for longer than the ring
    /// lasts. A reservation the system refuses is skipped: the lists then grow as they fill.
    void ReserveTimedLists();
    /// True when the word's values go to ADCSensors or ADCDiffSensors (not a digital-input list).
    virtual bool FeedsAnalogList(uint32_t /*Word*/) const { return true; }
    /// Appends raw stream bytes to the measurement file while recording; failures are ignored.
    void WriteMeasureFile(const void* Data, size_t Bytes);
    /// The replay step shared by the devices: opens MeasureFileName and, when it holds at least one
    /// record (or RaiseWhenEmpty), lets Consume read its Records records of RecordSize bytes, then
    /// raises OnReadData and suspends scanning. The request always ends with the file closed, the
    /// flag false and status bit 0 clear; a stream error then propagates.
    void RunReplay(size_t RecordSize, bool RaiseWhenEmpty,
                   const std::function<void(TFileStream& File, uint64_t Records)>& Consume);

    TControlTableArray FControlTableArray;
    bool FCalibration0 = false;
    uint32_t FADCControlCount = 0;
    bool FCycle = false;
    double FFrequency = 0.0;
    uint32_t FSizeBuffer = 0;
    bool FModifySizeBuffer = false;
    uint32_t FCurOffset = 0;
    uint32_t FCurIndex = 0;
    uint32_t FCurMeasureCount = 0;
    bool FConnect = false;
    IDaqLDevice* FpLDev = nullptr;
    IDaqLDevice2* FpLDevEx = nullptr;
    TVexaErrorProcedure FError;
    std::vector<float> FKoefADC;
    uint32_t FADCMeasuringCount = 0;
    uint32_t FADCMeasuringTime = 0;
    TDateTime FADCMeasuringBegTime = 0.0;
    bool FFlagADCMeasuringTime = false;
    bool FModifyADCParam = false;
    TVexaProcedure FLock;
    TVexaProcedure FUnLock;
    uint32_t FCurrentChannel = 0;
    TVexaProcedure FReadADCData;
    bool FStopScanADCData = false;
    double FMeasurementPeriod = 0.0;
    TFormatData FFormatData = TFormatData::V;
    TDateTime FTimeControlConnect = 0.0;
    uint32_t FUsedSize = 0;
    uint16_t FStatusVexa = 0;
    TVexaStatusProcedure FStatusVexaProcedure;
    bool FFlagStoreMeasureToFile = false;
    bool FFlagReStoreMeasureFromFile = false;
    std::string FMeasureFileName;
    std::unique_ptr<TFileStream> FMeasureFile;
    uint64_t FLostSampleCount = 0;
    uint64_t FTimedSamples = 0;           ///< samples the current timed period has covered
    uint64_t FMeasurementGeneration = 0;  ///< changes with every start and stop of the stream
    uint64_t FScanSettingsVersion = 1;
    uint32_t FStreamFrameLength = 0;  ///< samples per frame of the stream set up last
    uint64_t FStreamUnits = 0;        ///< ring units taken or lost since the start
    TBlockTracker FBlockTracker;
    TBlockInfo FBlockInfo;

    /// Holds the module's lock through FLock/FUnLock for one scope, also when an exception passes.
    class TLockGuard {
    public:
        explicit TLockGuard(const TADCProperty& Owner);
        ~TLockGuard();
        TLockGuard(const TLockGuard&) = delete;
        TLockGuard& operator=(const TLockGuard&) = delete;

    private:
        TVexaProcedure FUnLock;
    };
};

}  // namespace vexa
