#include "L791ADCProperty.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "Published.h"

namespace vexa {
namespace {

// The measurement file holds the ring's words byte for byte, little-endian.
static_assert(std::endian::native == std::endian::little, "measurement files are written as the ring holds them");

// Low byte of the word that makes the board read its digital inputs at a table position.
constexpr uint32_t kDigitalInputByte = 24;
// Word of a grounded input (zero calibration).
constexpr uint32_t kZeroCalibrationWord = 16;

}  // namespace

TL791SynchroParam ApplyL791SynchroParam(TL791SynchroParam Current, TL791SynchroParam Value)
{
    const TL791SynchroParam added = Value - Current;
    for (unsigned bit = 0; bit < TL791SynchroParam::MemberCount; ++bit) {
        const auto member = static_cast<TL791SynchroOption>(bit);
        if (added.Contains(member)) return TL791SynchroParam{member};
    }
    return Current;
}

uint32_t L791SyncType(TL791SynchroParam Value)
{
    if (Value.Contains(L791TTLStartSync)) return 2;
    if (Value.Contains(L791TTLKadrSync)) return 3;
    return 0;
}

uint32_t L791BlockWords(std::span<const uint32_t> Table, uint32_t Count, uint32_t Frames)
{
    const size_t positions = std::min<size_t>(Count, Table.size());
    uint32_t words = 0;
    for (size_t i = 0; i < positions; ++i) words += ((Frames - 1u) >> ControlWordAveraging(Table[i])) + 1u;
    return words;
}

uint32_t L791ChannelWord(uint32_t ControlWord, bool Calibration0)
{
    if (Calibration0) return kZeroCalibrationWord;
    if (ControlWordDIN(ControlWord)) return (ControlWord & 0xFF00u) | kDigitalInputByte;
    return ControlWord & L791ADCModel.ChannelWordMask;
}

TL791ADCProperty::TL791ADCProperty()
{
    FSizeBuffer = 0x80000;
    FSynchroParam = L791DefaultSynchroParam;
    FFrequency = 400.0;
    ADCSensors.assign(L791ADCModel.SensorLists, {});
    ADCDiffSensors.assign(L791ADCModel.DiffSensorLists, {});
    FControlTableArray = DefaultControlTable(L791ADCModel.TableLength);
}

TL791ADCProperty::~TL791ADCProperty() = default;

const TPropList& TL791ADCProperty::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TADCProperty::PublishedProperties(),
        {
            PublishedProperty<TL791SynchroParam, TL791ADCProperty>("SynchroParam", &TL791ADCProperty::SynchroParam,
                                                                   &TL791ADCProperty::SetSynchroParam,
                                                                   L791DefaultSynchroParam),
        });
    return props;
}

void TL791ADCProperty::SetFrequency(double Value)
{
    FFrequency = (Value > 400.0 || Value == 0.0) ? 400.0 : Value;
    SetModifyADCParam(true);
}

void TL791ADCProperty::SetSizeBuffer(uint32_t Value)
{
    const uint32_t size = Value / 32 * 32;
    FSizeBuffer = size == 0 ? 0x80000 : size;
    SetModifyADCParam(true);
    FModifySizeBuffer = true;
}

void TL791ADCProperty::SetCurMeasureCount(uint32_t Value)
{
    FCurMeasureCount = L791BlockWords(FControlTableArray, FADCControlCount, Value);
}

void TL791ADCProperty::SetSynchroParam(TL791SynchroParam Value)
{
    if (Value == FSynchroParam) return;
    FSynchroParam = ApplyL791SynchroParam(FSynchroParam, Value);
    SetModifyADCParam(true);
}

bool TL791ADCProperty::AcceptsControlWord(uint32_t Word) const
{
    // The board reads the input word at a digital-input position: channel and range do not apply.
    return ControlWordDIN(Word) || TADCProperty::AcceptsControlWord(Word);
}

uint32_t TL791ADCProperty::StreamChannelWord(uint32_t Index) const
{
    return L791ChannelWord(FControlTableArray[Index], FCalibration0);
}

void TL791ADCProperty::FillStreamFields(ADC_PAR_0& Par)
{
    FStreamReadDigInput = false;
    if (!FCalibration0)
        for (uint32_t i = 0; i < FADCControlCount; ++i)
            if (ControlWordDIN(FControlTableArray[i])) FStreamReadDigInput = true;
    Par.Head.HeaderAux = 1;
    Par.SyncType = L791SyncType(FSynchroParam);
}

void TL791ADCProperty::TakeStream(void* Data, void* Sync)
{
    FL791Data = static_cast<PData32>(Data);
    FL791Sync = static_cast<PL791Sync>(Sync);
}

void TL791ADCProperty::ClearStreamPointers()
{
    TakeStream(nullptr, nullptr);
    FUsedSize = 0;
}

bool TL791ADCProperty::ADCParamInit()
{
    if (!StreamSetup(FADCParam)) return false;
    PrepareScanTable();
    FStreamFrameCount = TL791FrameCount(FControlTableArray, FADCControlCount);
    return true;
}

uint64_t TL791ADCProperty::StreamFrames(uint64_t Units) const { return FStreamFrameCount.FramesWithin(Units); }

uint64_t TL791ADCProperty::TableFrames(uint64_t Units) const
{
    return TL791FrameCount(FControlTableArray, FADCControlCount).FramesWithin(Units);
}

void TL791ADCProperty::ResetCurOffset()
{
    if (FL791Sync == nullptr || FUsedSize == 0) return;
    // A position outside the ring would send the scan outside the buffer.
    FCurOffset = std::atomic_ref<uint32_t>(FL791Sync[L791_SYNC_WRITE_POS]).load(std::memory_order_acquire) % FUsedSize;
}

void TL791ADCProperty::ClearSensors()
{
    const size_t positions = std::min<size_t>(FADCControlCount, FControlTableArray.size());
    for (size_t i = 0; i < positions; ++i) {
        const uint32_t word = FControlTableArray[i];
        // A digital-input entry feeds the digital-input list whatever its channel bits say.
        if (ControlWordDIN(word)) {
            DINSensors.clear();
            continue;
        }
        std::vector<std::vector<double>>& lists = ControlWordDifferential(word) ? ADCDiffSensors : ADCSensors;
        const size_t channel = ControlWordPhysical(word);
        if (channel < lists.size()) lists[channel].clear();
    }
}

void TL791ADCProperty::PrepareScanTable()
{
    if (FScanTableVersion == FScanSettingsVersion) return;
    FScanTable = BuildL791ScanTable(FControlTableArray, FADCControlCount, FFormatData, FKoefADC, Model());
    FScanTableVersion = FScanSettingsVersion;
}

bool TL791ADCProperty::AppendSample(uint32_t Word)
{
    PrepareScanTable();
    ResolveL791ScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
    return ConvertL791Words(std::span<const uint32_t>(&Word, 1), 1, FScanTable, FScanLists, DINSensors).Delivered == 1;
}

void TL791ADCProperty::ScanADCData()
{
    if (FStopScanADCData) return;
    if (FFlagReStoreMeasureFromFile) {
        ReplayMeasureFile();
        return;
    }
    if (FL791Sync == nullptr || FL791Data == nullptr || FUsedSize == 0) return;
    if (FpLDev == nullptr || FpLDevEx == nullptr) return;

    // The step catches up with the write position the driver shows now and no further: every
    // word before this ring index is published. Both are ring positions, so a writer that has
    // lapped the reader cannot be seen here.
    const uint32_t written =
        std::atomic_ref<uint32_t>(FL791Sync[L791_SYNC_WRITE_POS]).load(std::memory_order_acquire) % FUsedSize;
    if (FCurOffset >= FUsedSize) FCurOffset %= FUsedSize;
    uint32_t available = written >= FCurOffset ? written - FCurOffset : FUsedSize - FCurOffset + written;
    // Read after the position, so that the host time is never earlier than the data.
    if (available > 0) NoteArrival(FStreamUnits + available);
    const uint64_t generation = FMeasurementGeneration;
    const uint32_t* const data = FL791Data;
    const uint32_t usedSize = FUsedSize;
    TDateTime now = 0.0;
    bool consumed = false;
    while (available > 0 && !FStopScanADCData && !FFlagReStoreMeasureFromFile && SameMeasurement(generation) &&
           FL791Data == data && FUsedSize == usedSize && FpLDev != nullptr && FpLDevEx != nullptr) {
        // A block count of 0 is 2^32 words, as a decrementing 32-bit counter would see it.
        const uint64_t blockLeft = FCurMeasureCount == 0 ? (uint64_t{1} << 32) : FCurMeasureCount;
        PrepareScanTable();
        ResolveL791ScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
        std::function<void(std::span<const uint32_t>)> record;
        if (FFlagStoreMeasureToFile && FMeasureFile)
            record = [this](std::span<const uint32_t> run) { WriteMeasureFile(run.data(), run.size_bytes()); };
        const TL791ScanCount n = ScanL791Ring(std::span<uint32_t>(FL791Data, FUsedSize), FCurOffset, available,
                                              blockLeft, FScanTable, FScanLists, DINSensors, record);
        if (n.Consumed == 0) break;
        consumed = true;
        available -= n.Consumed;
        FLostSampleCount += n.Dropped;
        NoteTaken(n.Consumed);
        FCurMeasureCount -= n.Delivered;
        if (n.Delivered == blockLeft) {
            if (now == 0.0) now = Now();
            FTimeControlConnect = now;
            BlockEnd(now);
        }
    }
    // The sign of life is the same for every word of one step.
    if (consumed) FTimeControlConnect = now == 0.0 ? Now() : now;
}

void TL791ADCProperty::ReplayMeasureFile()
{
    // The replay request empties the analog lists; the digital-input list belongs to this class.
    DINSensors.clear();
    RunReplay(sizeof(TL791MeasureRec), true, [this](TFileStream& file, uint64_t records) {
        PrepareScanTable();
        ResolveL791ScanLists(FScanTable, ADCSensors, ADCDiffSensors, FScanLists);
        constexpr uint64_t chunk = 16384;
        std::vector<uint32_t> buffer(static_cast<size_t>(std::min(records, chunk)));
        for (uint64_t left = records; left > 0;) {
            const size_t n = static_cast<size_t>(std::min(left, chunk));
            file.ReadBuffer(buffer.data(), static_cast<int64_t>(n * sizeof(uint32_t)));
            ConvertL791Words(std::span<const uint32_t>(buffer.data(), n), n, FScanTable, FScanLists, DINSensors);
            left -= n;
        }
    });
}

double TL791ADCProperty::ADCASyncSensor(uint16_t PhysCh, uint16_t VoltageListIndex, bool DiffMode)
{
    TLockGuard lock(*this);
    if (FpLDev == nullptr) return 0.0;
    // The request keeps three range bits while the conversion indexes the table with all of them.
    if (VoltageListIndex >= L791VoltageList.size() ||
        (FStatusVexa & (StatusADCRunning | StatusADCWaitSync)) != 0) {
        ReportError(erADCAsync);
        return 0.0;
    }
    ASYNC_PAR par{};
    par.Head.ParamKind = ASYNC_ADC_SAMPLE;
    par.Chn[0] = (PhysCh & 31u) | ((VoltageListIndex & 7u) << 6) | (DiffMode ? 0u : 32u);
    if (FpLDev->IoAsync(&par.Head) != 0) {
        ReportError(erADCAsync);
        return 0.0;
    }
    const auto c = static_cast<int16_t>(static_cast<uint32_t>(par.Data[0]) & 0xFFFFu);
    return ConvertReadingCode(c, VoltageListIndex, FFormatData, FKoefADC, L791ADCModel);
}

}  // namespace vexa
