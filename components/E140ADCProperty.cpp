/*
 * Holds the E140 ADC settings and moves samples from the driver's ring buffer into the sensor
 * lists, into a measurement file, or back from one. The driver writes codes into the ring at FData
 * and a running sample count at *FSync. Each ScanADCData step reads that count once and skips
 * samples already overwritten, in whole frames. It then converts chunks through the scan table
 * into ADCSensors and ADCDiffSensors, optionally records them, and calls BlockEnd whenever the
 * block count FCurMeasureCount runs out. The scan table is rebuilt lazily when the settings
 * version moves past the table's, and a step returns at once while the ring or count pointer is
 * null.
 */
#include "E140ADCProperty.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "Published.h"

namespace vexa {
namespace {

// The measurement file holds the ring's samples byte for byte, little-endian.
static_assert(std::endian::native == std::endian::little, "measurement files are written as the ring holds them");

// The start-condition options, used as the set that the first four rules below remove.
constexpr TE140SynchroParam StartGroup{E140NoSync, E140TTLStartSync, E140TTLKadrSync, E140AnalogSync};

// What adding one member does to the current set: drop the rest of its group, unless a member
// present blocks it.
struct TSynchroRule {
    TE140SynchroParam Removes;
    TE140SynchroParam BlockedBy;
};
// Entry i is the rule for the option with value i. The first four entries clear the start group,
// entries 4 and 6-9 each drop one named option, and entry 5 cannot be added while E140ExtClock is
// set.
constexpr std::array<TSynchroRule, 10> SynchroRules{{
    {StartGroup, {}},
    {StartGroup, {}},
    {StartGroup, {}},
    {StartGroup, {}},
    {{E140ClockTrans}, {}},
    {{}, {E140ExtClock}},
    {{E140LowerLevelTopToDown}, {}},
    {{E140HigherLevelDownToUp}, {}},
    {{E140TransitionSens}, {}},
    {{E140LevelSens}, {}},
}};
static_assert(SynchroRules.size() == TE140SynchroParam::MemberCount);

// Nearest integer, ties to the even neighbour, independent of the FPU rounding mode.
double RoundHalfToEven(double x)
{
    const double r = std::round(x);
    // Tested on the fraction, so -2.5 gives 2*round(-1.25) = -2 and 3.5 gives 4, while 2.4 keeps
    // round's 2.
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return r;
}

}  // namespace

TE140SynchroParam ApplySynchroParam(TE140SynchroParam Current, TE140SynchroParam Value)
{
    // added holds the options that are in Value but not in Current. When Value only removes
    // options, it is taken as given. Otherwise only the lowest-numbered added option is applied to
    // Current, and the rest of Value, removals included, is dropped; a blocked option leaves
    // Current unchanged.
    const TE140SynchroParam added = Value - Current;
    if (added.Empty()) return Value;
    for (unsigned bit = 0; bit < TE140SynchroParam::MemberCount; ++bit) {
        const auto member = static_cast<TE140SynchroOption>(bit);
        if (!added.Contains(member)) continue;
        const TSynchroRule& rule = SynchroRules[bit];
        if (!(Current * rule.BlockedBy).Empty()) return Current;
        return (Current - rule.Removes) + TE140SynchroParam{member};
    }
    return Value;
}

uint32_t E140SyncType(TE140SynchroParam Value)
{
    uint32_t code = 0;
    // The start conditions are checked in priority order and only one counts; the clock flags add
    // on top. For example, {E140AnalogSync, E140ExtClock} gives 3 + 0x40 = 0x43.
    if (Value.Contains(E140TTLStartSync))
        code = 1;
    else if (Value.Contains(E140TTLKadrSync))
        code = 2;
    else if (Value.Contains(E140AnalogSync))
        code = 3;
    if (Value.Contains(E140ExtClock)) code += 0x40;
    if (Value.Contains(E140ClockTrans)) code += 0x80;
    return code;
}

TE140ADCProperty::TE140ADCProperty()
{
    FSizeBuffer = 0x10000;
    FSynchroParam = E140DefaultSynchroParam;
    FFrequency = 200.0;
    FControlTableArray = DefaultControlTable(E140ADCModel.TableLength);
    ADCSensors.assign(E140ADCModel.SensorLists, {});
    ADCDiffSensors.assign(E140ADCModel.DiffSensorLists, {});
    FSyncLogicalChannel = 0;
    SetSyncPorog(0);
}

TE140ADCProperty::~TE140ADCProperty() = default;

const TPropList& TE140ADCProperty::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TADCProperty::PublishedProperties(),
        {
            PublishedProperty<int16_t, TE140ADCProperty>("SyncPorog", &TE140ADCProperty::SyncPorog,
                                                         &TE140ADCProperty::SetSyncPorog, int16_t{0}),
            // A stored set is restored as it was stored: the writer's one-member-at-a-time rule
            // would turn a saved [E140AnalogSync, E140LowerLevelTopToDown, ...] into a rising edge.
            PublishedProperty<TE140SynchroParam, TE140ADCProperty>(
                "SynchroParam", &TE140ADCProperty::SynchroParam,
                [](TE140ADCProperty& adc, TE140SynchroParam value) {
                    // An unchanged set does not mark the parameters modified.
                    if (value == adc.FSynchroParam) return;
                    adc.FSynchroParam = value;
                    adc.SetModifyADCParam(true);
                },
                E140DefaultSynchroParam),
        });
    return props;
}

void TE140ADCProperty::SetFrequency(double Value)
{
    // 250 or 0 becomes 200, while 50 stays 50, as does any value not above 200 other than 0.
    FFrequency = (Value > 200.0 || Value == 0.0) ? 200.0 : Value;
    SetModifyADCParam(true);
}

void TE140ADCProperty::SetSizeBuffer(uint32_t Value)
{
    // Rounded down to a multiple of 32 samples: 100 gives 96, and anything under 32 gives 0x10000.
    const uint32_t size = Value / 32 * 32;
    FSizeBuffer = size == 0 ? 0x10000 : size;
    SetModifyADCParam(true);
    FModifySizeBuffer = true;
}

// Value counts frames; with 4 control words, 10 frames make 40 samples.
void TE140ADCProperty::SetCurMeasureCount(uint32_t Value) { FCurMeasureCount = Value * FADCControlCount; }

void TE140ADCProperty::SetSyncPorog(int16_t Value)
{
    FSyncPorog = Value;
    SetModifyADCParam(true);
}

void TE140ADCProperty::SetSynchroParam(TE140SynchroParam Value)
{
    if (Value == FSynchroParam) return;
    FSynchroParam = ApplySynchroParam(FSynchroParam, Value);
    SetModifyADCParam(true);
}

void TE140ADCProperty::SetSyncLogicalChannel(uint16_t PhysCh, uint16_t VoltageCoef, bool DiffMode)
{
    // Packs the sync channel like a control word: the physical channel in bits 0-4 and two range
    // bits in bits 6-7 (VoltageCoef 5 keeps 1). Bit 5 is set when DiffMode is false.
    FSyncLogicalChannel = (PhysCh & 31u) | ((VoltageCoef & 3u) << 6) | (DiffMode ? 0u : 32u);
    SetModifyADCParam(true);
}

int32_t TE140ADCProperty::ConvertMvToCodeADC(int16_t Mv) const
{
    // The range is read back from bits 6 and up. A missing coefficient pair, a range outside the
    // voltage list, or a zero or non-finite scale gives threshold code 0.
    const size_t r = FSyncLogicalChannel >> 6;
    const size_t n = FKoefADC.size();
    if (n == 0 || r >= E140VoltageList.size() || r >= n / 2) return 0;
    const double scale = FKoefADC[n / 2 + r];
    if (scale == 0.0 || !std::isfinite(scale)) return 0;
    // Converts millivolts to a raw code, then undoes the calibration. With a hypothetical full
    // scale of 8000 and a 10 V range, 500 mV gives 400, and with scale 2 and offset 10 that
    // becomes 190.
    double x = Mv * E140ADCModel.FullScaleCode / (E140VoltageList[r] * 1000.0);
    x = x / scale - FKoefADC[r];
    if (!std::isfinite(x)) return 0;
    x = RoundHalfToEven(x);
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // Clamped before the cast, because converting a double outside the int32 range is undefined.
    return static_cast<int32_t>(std::clamp(x, lo, hi));
}

bool TE140ADCProperty::ADCParamInit()
{
    // The scan table is only rebuilt after the driver has accepted the set-up.
    if (!StreamSetup(FADCParam)) return false;
    PrepareScanTable();
    return true;
}

void TE140ADCProperty::FillStreamFields(ADC_PAR_0& Par)
{
    Par.SyncType = E140SyncType(FSynchroParam);
    Par.SyncEdge = FSynchroParam.Contains(E140TransitionSens) ? 1u : 0u;
    Par.SyncFalling = FSynchroParam.Contains(E140LowerLevelTopToDown) ? 1u : 0u;
    Par.SyncChannel = FSyncLogicalChannel;
    Par.SyncThreshold = ConvertMvToCodeADC(FSyncPorog);
}

void TE140ADCProperty::TakeStream(void* Data, void* Sync)
{
    FData = static_cast<PData16>(Data);
    FSync = static_cast<uint32_t*>(Sync);
}

void TE140ADCProperty::ClearStreamPointers()
{
    TakeStream(nullptr, nullptr);
    FUsedSize = 0;
}

void TE140ADCProperty::ResetCurOffset()
{
    // The driver writes the count concurrently. Starting from its current value means samples
    // already in the ring are not read.
    if (FSync != nullptr) FCurOffset = std::atomic_ref<uint32_t>(*FSync).load(std::memory_order_acquire);
}

void TE140ADCProperty::ClearSensors()
{
    const size_t positions = std::min<size_t>(FADCControlCount, FControlTableArray.size());
    for (size_t i = 0; i < positions; ++i) {
        const uint32_t word = FControlTableArray[i];
        // Differential words clear the matching ADCDiffSensors list and the rest clear ADCSensors;
        // a channel beyond the list count is skipped.
        std::vector<std::vector<double>>& lists = ControlWordDifferential(word) ? ADCDiffSensors : ADCSensors;
        const size_t channel = ControlWordPhysical(word);
        if (channel < lists.size()) lists[channel].clear();
    }
}

void TE140ADCProperty::PrepareScanTable()
{
    if (FScanTableVersion == FScanSettingsVersion) return;
    FScanTable = BuildScanTable(FControlTableArray, FADCControlCount, FFormatData, FKoefADC, Model());
    FScanTableVersion = FScanSettingsVersion;
}

void TE140ADCProperty::AppendSample(int16_t Code)
{
    PrepareScanTable();
    ResolveScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
    ConvertRun(std::span<const int16_t>(&Code, 1), FCurrentChannel, FScanTable, FScanLists);
}

uint32_t TE140ADCProperty::WriteCount() const { return std::atomic_ref<uint32_t>(*FSync).load(std::memory_order_acquire); }

void TE140ADCProperty::SkipSamples(uint32_t Count)
{
    NoteLostSamples(Count);
    FCurOffset += Count;
    // Summed in 64 bits before the modulo, so FCurIndex plus Count cannot wrap. FUsedSize is
    // non-zero whenever ScanADCData reaches this point.
    FCurIndex = static_cast<uint32_t>((uint64_t{FCurIndex} + Count) % FUsedSize);
}

void TE140ADCProperty::ScanADCData()
{
    if (FStopScanADCData) return;
    if (FFlagReStoreMeasureFromFile) {
        ReplayMeasureFile();
        return;
    }
    if (FSync == nullptr || FData == nullptr || FUsedSize == 0) return;
    if (FpLDev == nullptr || FpLDevEx == nullptr) return;

    // The step catches up with the count the driver shows now and no further: bounded work.
    const uint32_t target = WriteCount();
    // Read after the count, so that the host time is never earlier than the data.
    if (const auto visible = static_cast<int32_t>(target - FCurOffset); visible > 0)
        NoteArrival(FStreamUnits + static_cast<uint32_t>(visible));
    // Snapshots taken so the loop ends if the measurement generation or the count pointer changes,
    // for example in a BlockEnd handler, rather than reading a replaced ring.
    const uint64_t generation = FMeasurementGeneration;
    const uint32_t* const sync = FSync;
    bool consumed = false;
    TDateTime now = 0.0;
    while (!FStopScanADCData && !FFlagReStoreMeasureFromFile && SameMeasurement(generation) && FSync == sync &&
           FpLDev != nullptr && FpLDevEx != nullptr && FADCControlCount != 0) {
        const uint32_t frame = FADCControlCount;
        const auto due = static_cast<int32_t>(target - FCurOffset);
        if (due <= 0) break;
        // Only whole frames are taken, so an overrun can never tear one.
        const uint32_t readable = FUsedSize - WriterMargin(FUsedSize, frame);
        // Uses a fresh count rather than target, because the driver keeps writing while the loop
        // runs.
        const uint32_t skip = OverrunSkip(WriteCount() - FCurOffset, readable, frame);
        if (skip != 0) {
            SkipSamples(skip);
            consumed = true;
            continue;
        }
        // A block count of 0 is 2^32 samples, as a decrementing 32-bit counter would see it.
        const uint64_t blockLeft = FCurMeasureCount == 0 ? (uint64_t{1} << 32) : FCurMeasureCount;
        // The chunk limit is rounded to whole frames and is at least one frame: with a frame of 3
        // and a hypothetical limit of 1000, it is 999.
        const uint64_t chunk = std::max<uint64_t>(frame, kScanChunkSamples / frame * frame);
        // With 10 samples due and a frame of 4, only 8 are taken now; the other 2 wait for the
        // next step.
        uint64_t n = std::min({static_cast<uint64_t>(due) / frame * frame, blockLeft, chunk});
        // A table changed during the measurement may leave a block that is not whole frames.
        if (blockLeft < frame) n = std::min<uint64_t>(static_cast<uint64_t>(due), blockLeft);
        if (n == 0) break;

        const auto count = static_cast<uint32_t>(n);
        const bool recording = FFlagStoreMeasureToFile && FMeasureFile;
        const std::span<int16_t> ring(FData, FUsedSize);
        // A handler of the last block end may have changed the table or the lists.
        PrepareScanTable();
        ResolveScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
        FScanSizes.clear();
        // The list sizes before the conversion, so that DropLeadingValues can find and remove the
        // values of torn samples.
        for (const std::vector<double>* list : FScanLists) FScanSizes.push_back(list != nullptr ? list->size() : 0);
        const uint32_t position = FCurrentChannel;
        if (recording) {
            // The file and the lists get the same codes: one read of the ring, converted from the copy.
            FScanChunk.resize(count);
            CopyRing(ring, FCurIndex, FScanChunk);
            FCurrentChannel = ConvertRun(FScanChunk, position, FScanTable, FScanLists);
        } else {
            FCurrentChannel = ConvertRing(ring, FCurIndex, count, position, FScanTable, FScanLists);
        }
        // What the driver wrote while the conversion ran may have overwritten its oldest samples:
        // their values are taken back and counted lost, in whole frames.
        const uint32_t torn = std::min(OverrunSkip(WriteCount() - FCurOffset, readable, frame), count);
        if (torn != 0) {
            DropLeadingValues(FScanTable, FScanLists, FScanSizes, position, torn);
            SkipSamples(torn);
        }
        consumed = true;
        const uint32_t kept = count - torn;
        if (kept == 0) continue;
        // Torn samples are skipped at the start of the copy, so the file holds only the values the
        // lists kept.
        if (recording) WriteMeasureFile(FScanChunk.data() + torn, kept * sizeof(int16_t));
        FCurIndex = static_cast<uint32_t>((uint64_t{FCurIndex} + kept) % FUsedSize);
        FCurOffset += kept;
        NoteTaken(kept);
        // A block count of 0 wraps here to 2^32 minus kept, so that block also ends after 2^32
        // samples.
        FCurMeasureCount -= kept;
        if (FCurMeasureCount == 0) {
            // Now() is read at most once per step and shared by every block end and the final sign
            // of life.
            if (now == 0.0) now = Now();
            FTimeControlConnect = now;
            BlockEnd(now);
        }
    }
    // The sign of life is the same for every sample of one step.
    if (consumed) FTimeControlConnect = now == 0.0 ? Now() : now;
}

void TE140ADCProperty::ReplayMeasureFile()
{
    // The replay reads the file's records in chunks of at most 32768 codes. FCurrentChannel
    // carries the frame position from one chunk to the next.
    RunReplay(sizeof(int16_t), false, [this](TFileStream& file, uint64_t records) {
        PrepareScanTable();
        ResolveScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
        constexpr uint64_t chunk = 32768;
        std::vector<int16_t> buffer(static_cast<size_t>(std::min(records, chunk)));
        for (uint64_t left = records; left > 0;) {
            const size_t n = static_cast<size_t>(std::min(left, chunk));
            file.ReadBuffer(buffer.data(), static_cast<int64_t>(n * sizeof(int16_t)));
            FCurrentChannel = ConvertRun(std::span<const int16_t>(buffer.data(), n), FCurrentChannel, FScanTable,
                                         FScanLists);
            left -= n;
        }
    });
}

double TE140ADCProperty::ADCASyncSensor(uint16_t PhysCh, uint16_t VoltageCoef, bool DiffMode)
{
    TLockGuard lock(*this);
    if (FpLDev == nullptr) return 0.0;
    // The request keeps two range bits while the conversion indexes the table with all of them.
    if (VoltageCoef >= E140VoltageList.size() || (FStatusVexa & (StatusADCRunning | StatusADCWaitSync)) != 0) {
        ReportError(erADCAsync);
        return 0.0;
    }
    ASYNC_PAR par{};
    par.Head.ParamKind = ASYNC_ADC_SAMPLE;
    par.Chn[0] = (PhysCh & 31u) | ((VoltageCoef & 3u) << 6) | (DiffMode ? 0u : 32u);
    if (FpLDev->IoAsync(&par.Head) != 0) {
        ReportError(erADCAsync);
        return 0.0;
    }
    // Only the low 16 bits of the reply hold the code, which is read as signed.
    const auto c = static_cast<int16_t>(static_cast<uint32_t>(par.Data[0]) & 0xFFFFu);
    return ConvertReadingCode(c, VoltageCoef, FFormatData, FKoefADC, E140ADCModel);
}

}  // namespace vexa
