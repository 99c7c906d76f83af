// The L-791 PCI board: its descriptor, 32-bit ADC ring words with averaging and digital-input
// entries, eight ranges, TTL synchronisation, and the DAC with both channels in one word.
#pragma once

#include "DeviceModel.h"

namespace lcompsim {

/// L-791 capabilities in one place.
struct L791Caps {
    static constexpr uint32_t kBoardType = BOARD_TYPE_L791;
    static constexpr uint32_t kAdcClockKHz = 20000;  ///< base clock of the ADC and the DAC
    static constexpr double kAdcMaxKHz = 400.0;
    static constexpr double kAdcMinKHz = 0.01;
    static constexpr uint32_t kMaxChannels = 128;
    static constexpr uint32_t kMaxPageSize = 2048;
    static constexpr uint32_t kAdcBufferLimit = 1u << 22;  ///< 32-bit words of the ADC ring
    static constexpr uint32_t kHeaderAux = 1;              ///< HeaderAux an ADC record must carry
    static constexpr int32_t kAdcFullScale = 8191;         ///< code of the full range; codes are clipped here
    static constexpr double kRanges[8] = {10.0, 5.0, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078};
    static constexpr uint32_t kZeroCalibrationByte = 16;  ///< low byte that grounds the ADC input
    static constexpr uint32_t kDigitalInputByte = 24;     ///< low byte that reads the digital inputs
    static constexpr uint32_t kSyncTtlStart = 2;          ///< SyncType: start on a TTL pulse
    static constexpr uint32_t kSyncTtlFrame = 3;          ///< SyncType: one frame per TTL pulse
    static constexpr size_t kSyncWords = L791_SYNC_WORDS;
    static constexpr size_t kWritePos = L791_SYNC_WRITE_POS;
    static constexpr double kDacMaxKHz = 125.0;
    static constexpr double kDacMinKHz = 0.01;
    static constexpr uint32_t kDacBufferLimit = 1u << 21;  ///< 32-bit words (frames) of the DAC ring
    static constexpr int32_t kDacFullCode = 2047;          ///< code of +5 V; codes span -2048..2047
    static constexpr double kDacFullVolts = 5.0;
};

/// Control word of an L-791 table entry as the board reads it (low 16 bits).
struct L791Entry {
    uint32_t input = 0;     ///< bits 0-4
    bool differential = false;  ///< bit 5: pair n = input n minus input n+16, n = input & 15
    uint32_t range = 0;     ///< bits 6-8: index into L791Caps::kRanges
    uint32_t exponent = 0;  ///< bits 9-13: one word per 2^exponent frames
    bool zeroCalibration = false;  ///< low byte 16: grounded input
    bool digital = false;          ///< low byte 24: the digital inputs

    static L791Entry Decode(uint32_t word);
};

/// Simulated L-791. ADC ring words: Data in bits 0-15, the table position in bits 16-23, the
/// running word count (mod 256) in bits 24-31; element 992 of the position area is the ring
/// index the next word goes to. DAC ring words: channel 0 in bits 0-15, channel 1 in bits 16-31.
class L791Model final : public DeviceModel {
public:
    L791Model(const DeviceProfile& profile, SimClock& clock);

    uint32_t BoardType() const override { return L791Caps::kBoardType; }
    size_t DescriptorSize() const override { return sizeof(PLATA_DESCR_L791); }
    void WriteDescriptor(void* out) const override;

    uint32_t AdcBufferLimit() const override { return L791Caps::kAdcBufferLimit; }
    size_t AdcRingWordBytes() const override { return 4; }
    size_t AdcSyncWords() const override { return L791Caps::kSyncWords; }
    uint32_t SettleAdc(ADC_PAR_0& par, AdcSettings& out) const override;
    std::unique_ptr<AdcSink> MakeAdcSink(RingMemory& ring, const AdcSettings& settings, uint32_t* sync) const override;
    /// Streams count per table position: each entry runs through the pattern on its own.
    uint32_t CounterKey(uint32_t, uint32_t position) const override { return position % kCounterKeys; }
    int32_t InputCode(uint32_t word, double tUs, uint64_t n, Rng& rng, const InputView& in) const override;

    bool HasDac() const override { return Profile().dacFitted; }
    uint32_t DacBufferLimit() const override { return L791Caps::kDacBufferLimit; }
    size_t DacRingWordBytes() const override { return 4; }
    size_t DacSyncWords() const override { return L791Caps::kSyncWords; }
    size_t DacPositionIndex() const override { return L791Caps::kWritePos; }
    size_t DacRecordBytes() const override { return sizeof(DAC_PAR_1); }
    uint32_t SettleDac(DAQ_PAR& par, DacSettings& out) const override;
    DacView DacTemplate() const override;

    /// Settled ADC rate (kHz): the 20 MHz clock divided by a whole number, at most 400 kHz.
    static double SettleAdcRate(double requestedKHz, uint32_t* divider);
    /// Settled DAC rate (kHz): the 20 MHz clock divided by a whole number, at most 125 kHz.
    static double SettleDacRate(double requestedKHz);

protected:
    uint32_t AsyncSample(ASYNC_PAR& par) override;
    uint32_t AsyncDac(ASYNC_PAR& par) override;
};

}  // namespace lcompsim
