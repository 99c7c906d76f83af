/*
 * Simulates an E14-140 module on top of DeviceModel. It fills the descriptor from the profile,
 * turns client ADC and DAC parameter blocks into settled settings, and converts input signals into
 * the codes a client reads. For streaming, MakeAdcSink supplies an E140AdcSink that writes 16-bit
 * codes into the shared ring and publishes a running sample count. Single readings and held DAC
 * outputs go through AsyncSample and AsyncDac, and both settle methods write the settled rate back
 * into the client's block.
 */
#include "E140Model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ModelSupport.h"
#include "SimClock.h"

namespace lcompsim {

namespace {

/// E14-140 ring: 16-bit samples, a 32-bit running count of samples written.
class E140AdcSink final : public AdcSink {
public:
    // Put wraps the write index when it reaches used, so the ring must hold at least that many
    // int16 elements.
    E140AdcSink(int16_t* ring, uint32_t used, uint32_t* count) : ring_(ring), used_(used), count_(count) {}

    // Writing restarts at ring element 0, and the new count is made visible immediately.
    void Reset(uint32_t countStart) override
    {
        index_ = 0;
        value_ = countStart;
        Publish();
    }

    // The table position is ignored; the code is truncated to 16 bits.
    void Put(uint32_t, int32_t code) override
    {
        std::atomic_ref<int16_t>(ring_[index_]).store(static_cast<int16_t>(code), std::memory_order_relaxed);
        if (++index_ == used_) index_ = 0;
        ++value_;  // wraps at 2^32 like the driver's counter
    }

    // Put stores samples with relaxed ordering and only this release store moves the count. A
    // reader that loads the count with acquire therefore sees every sample written before the last
    // Publish.
    void Publish() override { std::atomic_ref<uint32_t>(*count_).store(value_, std::memory_order_release); }

private:
    int16_t* ring_;
    uint32_t used_;
    uint32_t* count_;
    uint32_t index_ = 0;
    uint32_t value_ = 0;
};

}  // namespace

E140Model::E140Model(const DeviceProfile& profile, SimClock& clock) : DeviceModel(profile, clock) { ResetDacOutputs(); }

// The whole struct is zeroed first, so unused text bytes and padding are 0. CopyField fits each
// text into its field, and only the first 8 ADC coefficients exist in this descriptor.
void E140Model::WriteDescriptor(void* out) const
{
    const DeviceProfile& s = Profile();
    PLATA_DESCR_E140 d;
    std::memset(&d, 0, sizeof d);
    CopyField(d.SerNum, sizeof d.SerNum, s.serial);
    CopyField(d.BrdName, sizeof d.BrdName, s.name);
    d.Rev = s.revision;
    CopyField(d.DspType, sizeof d.DspType, s.dspType);
    d.IsDacPresent = s.dacFitted ? 1 : 0;
    d.Quartz = s.quartz;
    for (size_t i = 0; i < 8; ++i) d.KoefADC[i] = s.koefAdc[i];
    for (size_t i = 0; i < 4; ++i) d.KoefDAC[i] = s.koefDac[i];
    std::memcpy(out, &d, sizeof d);
}

double E140Model::SettleAdcRate(double requestedKHz, uint32_t* divider)
{
    return SettleDividedRate(requestedKHz, E140Caps::kAdcClockKHz, E140Caps::kAdcMinKHz, E140Caps::kAdcMaxKHz,
                             divider);
}

// Returns kRefused, leaving par and out untouched, for: wrong kind; a non-finite or non-positive
// rate; a channel count outside 1..kMaxChannels; a page size outside 1..kMaxPageSize; zero pages;
// or more than kAdcBufferLimit words in all. The size product is formed in 64 bits, so it cannot
// wrap.
uint32_t E140Model::SettleAdc(ADC_PAR_0& par, AdcSettings& out) const
{
    if (par.Head.ParamKind != 1) return kRefused;
    if (!std::isfinite(par.Rate) || par.Rate <= 0.0) return kRefused;
    if (par.ChannelCount < 1 || par.ChannelCount > E140Caps::kMaxChannels) return kRefused;
    if (par.Head.PageSize < 1 || par.Head.PageSize > E140Caps::kMaxPageSize || par.Head.PageCount < 1) return kRefused;
    if (uint64_t{par.Head.PageSize} * par.Head.PageCount > E140Caps::kAdcBufferLimit) return kRefused;
    // In SyncType, bits 0-5 hold the start mode (only 0..3 accepted), bit 6 the external clock and
    // bit 7 the clock output.
    const uint32_t start = par.SyncType & 0x3F;
    if (start > 3) return kRefused;

    AdcSettings s;
    s.clockKHz = E140Caps::kAdcClockKHz;
    s.rateKHz = SettleAdcRate(par.Rate, &s.divider);
    ForceAdcClock(s);
    s.pageSize = par.Head.PageSize;
    s.pageCount = par.Head.PageCount;
    s.channelCount = par.ChannelCount;
    for (uint32_t i = 0; i < par.ChannelCount; ++i) s.channels[i] = par.Channels[i] & 0xFF;
    s.sync = static_cast<AdcSync>(start);
    s.extClock = (par.SyncType & 0x40) != 0;
    s.clockOut = (par.SyncType & 0x80) != 0;
    s.transition = par.SyncEdge != 0;
    s.falling = par.SyncFalling != 0;
    s.syncChannel = par.SyncChannel & 0xFF;
    s.threshold = par.SyncThreshold;

    // The client gets the settled rate rather than the requested one, and Period as its
    // reciprocal.
    par.Rate = s.rateKHz;
    par.Period = 1.0 / s.rateKHz;
    out = s;
    return 0;
}

std::unique_ptr<AdcSink> E140Model::MakeAdcSink(RingMemory& ring, const AdcSettings& settings, uint32_t* sync) const
{
    return std::make_unique<E140AdcSink>(ring.As<int16_t>(), static_cast<uint32_t>(settings.UsedWords()), sync);
}

// Returns a code clipped to -8000..8000. For range 1 (2.5) and 1.25 volts, the ideal code is
// 1.25*8000/2.5 = 4000; with offset k[1] = 2 and scale k[5] = 1 the result is 3998, which the
// client's formula maps back to 1.25. A Count signal returns its counting code directly, with no
// calibration.
int32_t E140Model::InputCode(uint32_t word, double tUs, uint64_t n, Rng& rng, const InputView& in) const
{
    word &= 0xFF;
    const uint32_t channel = word & 31;
    const bool differential = (word & 32) != 0;
    const uint32_t range = (word >> 6) & 3;
    double volts = 0.0;
    // The zero-calibration word still passes through offset and scale, so with scale 1 it reads as
    // -k[0].
    if (word == E140Caps::kZeroCalibrationWord) {
        volts = 0.0;
    } else if (differential) {
        // In differential mode, input channel mod 16 is read minus input channel mod 16 + 16. A
        // Count signal on the first input of the pair takes precedence over the difference.
        const uint32_t a = channel & 15;
        if (in.signals[a].kind == SignalKind::Count) return CountingCode(in.signals[a], n, E140Caps::kAdcFullScale);
        volts = SignalVolts(in.signals[a], tUs, rng, in.dac) - SignalVolts(in.signals[a + 16], tUs, rng, in.dac);
    } else {
        if (in.signals[channel].kind == SignalKind::Count) return CountingCode(in.signals[channel], n, E140Caps::kAdcFullScale);
        volts = SignalVolts(in.signals[channel], tUs, rng, in.dac);
    }
    // Inverse of the calibration the client applies: volts = range * (code + offset) * scale / 8000.
    const auto& k = Profile().koefAdc;
    const double ideal = volts * E140Caps::kAdcFullScale / E140Caps::kRanges[range];
    const double code = std::round(ideal / SafeScale(k[4 + range]) - static_cast<double>(k[range]));
    const double full = E140Caps::kAdcFullScale;
    return static_cast<int32_t>(std::clamp(code, -full, full));
}

// The divider is the rounded ratio, clamped to 1..8. A 30 kHz request gives 200/30 ≈ 6.67, rounded
// to 7, so about 28.57 kHz; 1000 kHz gives divider 1 (200 kHz), and 1 kHz gives 8 (25 kHz).
double E140Model::SettleDacRate(double requestedKHz)
{
    const double div = std::clamp(std::round(E140Caps::kDacBaseKHz / requestedKHz), 1.0,
                                  static_cast<double>(E140Caps::kDacMaxDivider));
    return E140Caps::kDacBaseKHz / div;
}

// Reads the generic head as DAC_PAR_0 and refuses on a wrong kind, a bad rate, a zero page size or
// count, or more than kDacBufferLimit words. wordPeriodUs is 1000/rate, e.g. 40 µs at 25 kHz.
uint32_t E140Model::SettleDac(DAQ_PAR& head, DacSettings& out) const
{
    auto& par = reinterpret_cast<DAC_PAR_0&>(head);
    if (par.Head.ParamKind != 2) return kRefused;
    if (!std::isfinite(par.Rate) || par.Rate <= 0.0) return kRefused;
    if (par.Head.PageSize < 1 || par.Head.PageCount < 1) return kRefused;
    if (uint64_t{par.Head.PageSize} * par.Head.PageCount > E140Caps::kDacBufferLimit) return kRefused;
    DacSettings s;
    s.rateKHz = SettleDacRate(par.Rate);
    s.wordPeriodUs = 1000.0 / s.rateKHz;
    s.pageSize = par.Head.PageSize;
    s.pageCount = par.Head.PageCount;
    par.Rate = s.rateKHz;
    out = s;
    return 0;
}

int32_t E140Model::DacFullCode() const { return Profile().revision == 'A' ? 2047 : 32767; }

DacView E140Model::DacTemplate() const
{
    DacView v;
    v.layout = DacRingLayout::Interleaved16;
    const auto& k = Profile().koefDac;
    // The client scales revision B offsets by 16 (12-bit units in the descriptor).
    const double offsetUnits = Profile().revision == 'B' ? 16.0 : 1.0;
    for (uint32_t c = 0; c < 2; ++c) {
        v.scale[c].scale = SafeScale(k[2 + c]);
        v.scale[c].offset = static_cast<double>(k[c]) * offsetUnits;
        v.scale[c].fullVolts = E140Caps::kDacFullVolts;
        v.scale[c].fullCode = DacFullCode();
    }
    return v;
}

// Snapshots the inputs, then takes the next count for this word's counter key, so a Count signal
// advances one step per reading. The RNG state is mixed with that count so successive noise
// readings differ, and the time is the simulated clock's current microseconds.
uint32_t E140Model::AsyncSample(ASYNC_PAR& par)
{
    InputView view;
    Snapshot(view);
    const uint32_t word = par.Chn[0] & 0xFF;
    const uint64_t n = NextAsyncCount(CounterKey(word, 0));
    Rng rng;
    rng.state ^= (n + 1) * 0xD1B54A32D192ED03ull;
    const int32_t code = InputCode(word, static_cast<double>(Clock().NowUs()), n, rng, view);
    par.Data[0] = static_cast<int16_t>(code);
    return 0;
}

// Mode 0 or 1 sets that output from Data[0]; mode 2 sets outputs 0 and 1 from Data[0] and Data[1].
// Values are clipped to -full-1..full: -2048..2047 on revision A, -32768..32767 otherwise.
uint32_t E140Model::AsyncDac(ASYNC_PAR& par)
{
    if (!HasDac()) return kNotSupported;
    if (par.Mode > 2) return kRefused;
    // The converter is busy with a stream; a single value would be overwritten at once.
    if (DacPlaying()) return kRefused;
    const int32_t full = DacFullCode();
    auto clip = [full](int32_t code) { return std::clamp(code, -full - 1, full); };
    if (par.Mode == 2) {
        SetHeldDac(0, clip(par.Data[0]));
        SetHeldDac(1, clip(par.Data[1]));
    } else {
        SetHeldDac(par.Mode, clip(par.Data[0]));
    }
    return 0;
}

}  // namespace lcompsim
