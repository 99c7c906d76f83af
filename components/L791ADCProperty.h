// The L-791 board's ADC: settings, stream set-up with its synchronisation codes, single reading,
// scanning of the ring of self-describing 32-bit words, averaged and digital-input entries, and
// replay of its measurement files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ADCModel.h"
#include "ADCProperty.h"
#include "L791Scan.h"
#include "Sets.h"
#include "ioctl.h"

namespace vexa {

/// Members of the L-791 synchronisation set, in bit order: no synchronisation, start on a TTL
/// pulse, TTL synchronisation of every frame.
enum TL791SynchroOption : uint8_t {
    L791NoSync,
    L791TTLStartSync,
    L791TTLKadrSync,
};
template <>
struct TEnumTraits<TL791SynchroOption> {
    static constexpr std::array<std::string_view, 3> Names{"L791NoSync", "L791TTLStartSync", "L791TTLKadrSync"};
};

/// Synchronisation option of the L-791 (8-bit set).
using TL791SynchroParam = TSet<TL791SynchroOption, 3>;

/// The factory set: [L791NoSync].
inline constexpr TL791SynchroParam L791DefaultSynchroParam{L791NoSync};

/// The set that results from assigning Value to Current: the first member Value adds (in bit
/// order) becomes the only member; a Value that adds nothing leaves Current as it is.
TL791SynchroParam ApplyL791SynchroParam(TL791SynchroParam Current, TL791SynchroParam Value);

/// ADC_PAR_1.SyncType for a set: 2 for a TTL start, else 3 for TTL frames, else 0.
uint32_t L791SyncType(TL791SynchroParam Value);

/// Words a block of Frames frames delivers from the first Count entries of Table: for each entry
/// ((Frames - 1) div 2^n) + 1 with n its averaging exponent, summed in 32-bit arithmetic.
uint32_t L791BlockWords(std::span<const uint32_t> Table, uint32_t Count, uint32_t Frames);

/// The word sent to the board for a control word: 16 under zero calibration; for a digital-input
/// entry the low byte replaced by 24; otherwise the low 16 bits.
uint32_t L791ChannelWord(uint32_t ControlWord, bool Calibration0);

/// The L-791 board's ADC sub-object.
class TL791ADCProperty : public TADCProperty {
    friend class TVexaL791;

public:
    TL791ADCProperty();
    ~TL791ADCProperty() override;

    std::string ClassName() const override { return "TL791ADCProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Above 400 kHz or exactly 0 becomes 400; marks the parameters modified.
    void SetFrequency(double Value) override;
    /// Rounded down to a multiple of 32, below 32 becomes 524288; the buffer is requested again.
    void SetSizeBuffer(uint32_t Value) override;
    /// Block length in ring words: each entry of the frame delivers one word per 2^n frames.
    void SetCurMeasureCount(uint32_t Value) override;
    /// Checks the settings, fills ADC_PAR_1 and prepares stream 1. False without a report when no
    /// device is open, it is not connected, or count, channels or frequency are not positive;
    /// erInitParam and false when more than 128 entries are asked for, an analog entry names a
    /// differential pair above 15, or a driver call fails. Digital-input entries are always taken.
    bool ADCParamInit() override;
    /// One scanning step: every word up to the driver's write position (or up to the block end)
    /// into the lists. Words naming a position at or above ADCControlCount are skipped and counted
    /// in LostSampleCount; they do not count towards the block. The read and write positions are
    /// ring indexes, so a writer that has lapped the reader cannot be seen (the words'
    /// CountAndErrors byte is not interpreted): such words are read as they stand, each still
    /// going to the list its own table position names.
    void ScanADCData() override;
    /// Empties the lists the table's entries feed (the digital-input list for such entries).
    void ClearSensors() override;
    /// Read position := the driver's write position (element 992), within the ring.
    void ResetCurOffset() override;
    bool NoSync() const override { return FSynchroParam.Contains(L791NoSync); }
    bool OwnSampleClock() const override { return !FSynchroParam.Contains(L791TTLKadrSync); }
    void ClearStreamPointers() override;

    /// Synchronisation option; see ApplyL791SynchroParam for how a new set is taken.
    TL791SynchroParam SynchroParam() const { return FSynchroParam; }
    void SetSynchroParam(TL791SynchroParam Value);

    /// One reading of one channel outside the stream, in the unit of FormatData. erADCAsync and
    /// 0.0 while the stream runs or waits, for VoltageListIndex above 7, or when the request fails;
    /// 0.0 without a device.
    double ADCASyncSensor(uint16_t PhysCh, uint16_t VoltageListIndex, bool DiffMode);
    /// Takes one ring word as the scan does: its value to the list of the position it names.
    /// False (nothing appended) when the position lies outside the frame or feeds no list.
    bool AppendSample(uint32_t Word);

    /// The table of the prepared stream holds a digital-input entry.
    bool StreamReadDigInput() const { return FStreamReadDigInput; }
    /// The parameter record as the last set-up and the driver left it.
    const ADC_PAR_1& ADCParam() const { return FADCParam; }

    /// Values of the digital-input entries in time order (one list for all of them).
    std::vector<uint16_t> DINSensors;

protected:
    const TADCModel& Model() const override { return L791ADCModel; }
    bool AcceptsControlWord(uint32_t Word) const override;
    bool FeedsAnalogList(uint32_t Word) const override { return !ControlWordDIN(Word); }
    uint32_t StreamChannelWord(uint32_t Index) const override;
    void FillStreamFields(ADC_PAR_0& Par) override;
    void TakeStream(void* Data, void* Sync) override;
    /// Averaged entries deliver one word per 2^n frames: frames follow from words through the table.
    uint64_t StreamFrames(uint64_t Units) const override;
    uint64_t TableFrames(uint64_t Units) const override;

    ADC_PAR_1 FADCParam{};
    PL791Sync FL791Sync = nullptr;
    PData32 FL791Data = nullptr;
    TL791SynchroParam FSynchroParam;
    bool FStreamReadDigInput = false;

private:
    /// Rebuilds the per-position table when a setting it depends on has changed.
    void PrepareScanTable();
    void ReplayMeasureFile();

    TL791ScanTable FScanTable;
    uint64_t FScanTableVersion = 0;
    TL791FrameCount FStreamFrameCount;  ///< of the table the stream was set up with
    std::vector<std::vector<double>*> FScanLists;
};

}  // namespace vexa
