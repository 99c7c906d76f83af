// The E14-140 USB module: its descriptor, ADC channel words, ranges, clocks and DAC.
#pragma once

#include "DeviceModel.h"

namespace lcompsim {

/// E14-140 capabilities in one place.
struct E140Caps {
    static constexpr uint32_t kBoardType = BOARD_TYPE_E140;
    static constexpr uint32_t kAdcClockKHz = 16000;  ///< ADC base clock
    static constexpr double kAdcMaxKHz = 200.0;
    static constexpr double kAdcMinKHz = 0.01;
    static constexpr uint32_t kMaxChannels = 128;
    static constexpr uint32_t kMaxPageSize = 1u << 20;
    static constexpr uint32_t kAdcBufferLimit = 1u << 24;  ///< words of the ADC ring
    static constexpr int32_t kAdcFullScale = 8000;       ///< code of the full range; codes are clipped here
    static constexpr double kRanges[4] = {10.0, 2.5, 0.625, 0.15625};
    static constexpr uint32_t kZeroCalibrationWord = 16; ///< low byte that grounds the ADC input
    static constexpr double kDacBaseKHz = 200.0;         ///< DAC rate = base / divider
    static constexpr uint32_t kDacMaxDivider = 8;
    static constexpr uint32_t kDacBufferLimit = 1u << 22;  ///< words of the DAC ring
    static constexpr double kDacFullVolts = 5.0;
};

/// Simulated E14-140. Control words use their low 8 bits: bits 0-4 channel, bit 5
/// differential (pair n = input n minus input n+16), bits 6-7 range. The word 16
/// (single-ended input 16, range 0) selects the grounded input of zero calibration.
class E140Model final : public DeviceModel {
public:
    E140Model(const DeviceProfile& profile, SimClock& clock);

    uint32_t BoardType() const override { return E140Caps::kBoardType; }
    size_t DescriptorSize() const override { return sizeof(PLATA_DESCR_E140); }
    void WriteDescriptor(void* out) const override;

    uint32_t AdcBufferLimit() const override { return E140Caps::kAdcBufferLimit; }
    uint32_t SettleAdc(ADC_PAR_0& par, AdcSettings& out) const override;
    std::unique_ptr<AdcSink> MakeAdcSink(RingMemory& ring, const AdcSettings& settings, uint32_t* sync) const override;
    uint32_t CounterKey(uint32_t word, uint32_t) const override { return word & 0x3F; }
    int32_t InputCode(uint32_t word, double tUs, uint64_t n, Rng& rng, const InputView& in) const override;

    bool HasDac() const override { return Profile().dacFitted; }
    uint32_t DacBufferLimit() const override { return E140Caps::kDacBufferLimit; }
    uint32_t SettleDac(DAQ_PAR& par, DacSettings& out) const override;
    DacView DacTemplate() const override;

    /// Settled ADC rate (kHz) for a requested one: the base clock divided by a whole number.
    static double SettleAdcRate(double requestedKHz, uint32_t* divider);
    /// Settled DAC rate (kHz) for a requested one: 200 kHz divided by 1..8.
    static double SettleDacRate(double requestedKHz);

protected:
    uint32_t AsyncSample(ASYNC_PAR& par) override;
    uint32_t AsyncDac(ASYNC_PAR& par) override;

private:
    /// Largest DAC code magnitude: 2047 on revision A, 32767 otherwise.
    int32_t DacFullCode() const;
};

}  // namespace lcompsim
