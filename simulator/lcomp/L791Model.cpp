/*
 * Simulates an L-791 board on DeviceModel with its own descriptor (carrying a CRC), a 16-bit
 * control-word table and a packed 32-bit ring. A table entry can average 2^n conversions or read
 * the digital inputs. L791Entry::Decode is the single decoder of a table word, used by L791AdcSink
 * to set up averaging per position and by InputCode to pick the input and range. SettleAdc and
 * SettleDac check client parameter blocks and write back settled rates; AsyncSample and AsyncDac
 * serve single readings and held DAC outputs.
 */
#include "L791Model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ModelSupport.h"
#include "SimClock.h"

namespace lcompsim {

namespace {

/// CRC-16 (polynomial 0x1021, start 0xFFFF) that the descriptor carries over its bytes 2-127.
uint16_t DescriptorCrc(const uint8_t* bytes, size_t size)
{
    // Bitwise CRC, most significant bit first, with no final XOR; each byte is folded into the
    // high half of crc.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

/// L-791 ring: one 32-bit word per delivered value. An averaged entry collects 2^n conversions
/// and delivers one word, their mean, when the last of them is taken; a digital-input entry
/// delivers the input word of that last conversion. The write position goes to element 992.
class L791AdcSink final : public AdcSink {
public:
    // Each table word is decoded once here. Positions past channelCount or kCounterKeys keep
    // exponent 0, so they deliver every conversion without averaging.
    L791AdcSink(uint32_t* ring, const AdcSettings& s, uint32_t* sync)
        : ring_(ring), used_(static_cast<uint32_t>(s.UsedWords())), sync_(sync)
    {
        for (uint32_t i = 0; i < s.channelCount && i < kCounterKeys; ++i) {
            const L791Entry e = L791Entry::Decode(s.channels[i]);
            entries_[i].exponent = e.exponent;
            entries_[i].digital = e.digital;
        }
    }

    // The write index starts at start modulo the ring length, while seq_ takes start as is.
    // Half-collected sums are dropped, so every mean starts fresh after a reset.
    void Reset(uint32_t start) override
    {
        index_ = start % used_;
        seq_ = start;
        for (auto& e : entries_) {
            e.sum = 0;
            e.taken = 0;
        }
        Publish();
    }

    // With exponent 2, four conversions are collected: 5, 6, 7 and -1 sum to 17 and deliver 17 >>
    // 2 = 4, and the first three calls return without writing anything.
    void Put(uint32_t position, int32_t code) override
    {
        position %= kCounterKeys;
        Entry& e = entries_[position];
        if (e.exponent != 0) {
            e.sum += code;
            if (++e.taken < (uint64_t{1} << e.exponent)) return;
            // The mean rounded toward minus infinity, as a shift of the sum does it.
            if (!e.digital) code = static_cast<int32_t>(e.sum >> e.exponent);
            e.sum = 0;
            e.taken = 0;
        }
        // The low 16 bits hold the code (negative codes in two's complement), the bits from 16 up
        // hold the table position, and the top byte holds the low 8 bits of seq_. seq_ advances
        // only when a word is delivered.
        const uint32_t word = (static_cast<uint32_t>(code) & 0xFFFFu) | (position << 16) | ((seq_ & 0xFFu) << 24);
        std::atomic_ref<uint32_t>(ring_[index_]).store(word, std::memory_order_relaxed);
        if (++index_ == used_) index_ = 0;
        ++seq_;
    }

    void Publish() override
    {
        // This is a release store, so a reader that acquires the position sees the words written
        // before it. The value published is a ring index, not a sample count.
        std::atomic_ref<uint32_t>(sync_[L791Caps::kWritePos]).store(index_, std::memory_order_release);
    }

private:
    struct Entry {
        uint32_t exponent = 0;
        bool digital = false;
        int64_t sum = 0;
        uint64_t taken = 0;
    };

    uint32_t* ring_;
    uint32_t used_;
    uint32_t* sync_;
    uint32_t index_ = 0;
    uint32_t seq_ = 0;
    std::array<Entry, kCounterKeys> entries_{};
};

}  // namespace

// Bits 0-4 give the input, bit 5 differential, bits 6-8 the range (0..7) and bits 9-13 the
// averaging exponent. The zero-calibration and digital flags compare the whole low byte, so higher
// bits do not affect them.
L791Entry L791Entry::Decode(uint32_t word)
{
    L791Entry e;
    e.input = word & 31;
    e.differential = (word & 32) != 0;
    e.range = (word >> 6) & 7;
    e.exponent = (word >> 9) & 31;
    e.zeroCalibration = (word & 0xFF) == L791Caps::kZeroCalibrationByte;
    e.digital = (word & 0xFF) == L791Caps::kDigitalInputByte;
    return e;
}

L791Model::L791Model(const DeviceProfile& profile, SimClock& clock) : DeviceModel(profile, clock) { ResetDacOutputs(); }

// Works like the E14-140 descriptor but with 16 ADC coefficients. The CRC is computed over a byte
// copy while the CRC field is still zero from the memset, with the first two bytes left out of the
// sum, and then stored in d before the final copy.
void L791Model::WriteDescriptor(void* out) const
{
    const DeviceProfile& s = Profile();
    PLATA_DESCR_L791 d;
    std::memset(&d, 0, sizeof d);
    CopyField(d.SerNum, sizeof d.SerNum, s.serial);
    CopyField(d.BrdName, sizeof d.BrdName, s.name);
    d.Rev = s.revision;
    CopyField(d.DspType, sizeof d.DspType, s.dspType);
    d.Quartz = s.quartz;
    d.IsDacPresent = s.dacFitted ? 1 : 0;
    for (size_t i = 0; i < 16; ++i) d.KoefADC[i] = s.koefAdc[i];
    for (size_t i = 0; i < 4; ++i) d.KoefDAC[i] = s.koefDac[i];
    uint8_t bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    d.CRC = DescriptorCrc(bytes + 2, sizeof d - 2);
    std::memcpy(out, &d, sizeof d);
}

double L791Model::SettleAdcRate(double requestedKHz, uint32_t* divider)
{
    return SettleDividedRate(requestedKHz, L791Caps::kAdcClockKHz, L791Caps::kAdcMinKHz, L791Caps::kAdcMaxKHz,
                             divider);
}

// Uses the ADC base clock with the DAC limits and does not report the divider.
double L791Model::SettleDacRate(double requestedKHz)
{
    return SettleDividedRate(requestedKHz, L791Caps::kAdcClockKHz, L791Caps::kDacMinKHz, L791Caps::kDacMaxKHz,
                             nullptr);
}

// Refuses a header whose HeaderAux does not match, along with the same rate, channel and size
// limits as the E14-140. SyncType must equal 0, kSyncTtlStart or kSyncTtlFrame exactly; it is not
// a set of bit flags.
uint32_t L791Model::SettleAdc(ADC_PAR_0& par, AdcSettings& out) const
{
    if (par.Head.ParamKind != 1 || par.Head.HeaderAux != L791Caps::kHeaderAux) return kRefused;
    if (!std::isfinite(par.Rate) || par.Rate <= 0.0) return kRefused;
    if (par.ChannelCount < 1 || par.ChannelCount > L791Caps::kMaxChannels) return kRefused;
    if (par.Head.PageSize < 1 || par.Head.PageSize > L791Caps::kMaxPageSize || par.Head.PageCount < 1) return kRefused;
    if (uint64_t{par.Head.PageSize} * par.Head.PageCount > L791Caps::kAdcBufferLimit) return kRefused;
    AdcSync sync = AdcSync::None;
    if (par.SyncType == L791Caps::kSyncTtlStart) {
        sync = AdcSync::TtlStart;
    } else if (par.SyncType == L791Caps::kSyncTtlFrame) {
        sync = AdcSync::TtlFrame;
    } else if (par.SyncType != 0) {
        return kRefused;
    }

    AdcSettings s;
    s.clockKHz = L791Caps::kAdcClockKHz;
    s.rateKHz = SettleAdcRate(par.Rate, &s.divider);
    ForceAdcClock(s);
    s.pageSize = par.Head.PageSize;
    s.pageCount = par.Head.PageCount;
    s.channelCount = par.ChannelCount;
    // The board takes the low 16 bits of each word.
    for (uint32_t i = 0; i < par.ChannelCount; ++i) s.channels[i] = par.Channels[i] & 0xFFFF;
    s.sync = sync;

    par.Rate = s.rateKHz;
    par.Period = 1.0 / s.rateKHz;
    out = s;
    return 0;
}

std::unique_ptr<AdcSink> L791Model::MakeAdcSink(RingMemory& ring, const AdcSettings& settings, uint32_t* sync) const
{
    return std::make_unique<L791AdcSink>(ring.As<uint32_t>(), settings, sync);
}

// A digital entry returns the raw dioInputs with no calibration. Zero calibration sets volts to 0
// but still applies the offset and scale. Scales sit at k[8..15] and offsets at k[0..7]: an ideal
// 4000 with scale 1.02 gives 3921.57, rounded to 3922, minus k[range].
int32_t L791Model::InputCode(uint32_t word, double tUs, uint64_t n, Rng& rng, const InputView& in) const
{
    const L791Entry e = L791Entry::Decode(word);
    if (e.digital) return in.dioInputs;
    double volts = 0.0;
    if (!e.zeroCalibration) {
        if (e.differential) {
            const uint32_t a = e.input & 15;
            if (in.signals[a].kind == SignalKind::Count) return CountingCode(in.signals[a], n, L791Caps::kAdcFullScale);
            volts = SignalVolts(in.signals[a], tUs, rng, in.dac) - SignalVolts(in.signals[a + 16], tUs, rng, in.dac);
        } else {
            if (in.signals[e.input].kind == SignalKind::Count) return CountingCode(in.signals[e.input], n, L791Caps::kAdcFullScale);
            volts = SignalVolts(in.signals[e.input], tUs, rng, in.dac);
        }
    }
    // Inverse of the calibration the client applies: volts = range * (code + offset) * scale / 8191.
    const auto& k = Profile().koefAdc;
    const double ideal = volts * L791Caps::kAdcFullScale / L791Caps::kRanges[e.range];
    const double code = std::round(ideal / SafeScale(k[8 + e.range]) - static_cast<double>(k[e.range]));
    const double full = L791Caps::kAdcFullScale;
    return static_cast<int32_t>(std::clamp(code, -full, full));
}

// Reads the generic head as DAC_PAR_1 and applies the same refusals as the E14-140: wrong kind,
// bad rate, zero page size or count, or too many words in all.
uint32_t L791Model::SettleDac(DAQ_PAR& head, DacSettings& out) const
{
    auto& par = reinterpret_cast<DAC_PAR_1&>(head);
    if (par.Head.ParamKind != 2) return kRefused;
    if (!std::isfinite(par.Rate) || par.Rate <= 0.0) return kRefused;
    if (par.Head.PageSize < 1 || par.Head.PageCount < 1) return kRefused;
    if (uint64_t{par.Head.PageSize} * par.Head.PageCount > L791Caps::kDacBufferLimit) return kRefused;
    DacSettings s;
    s.rateKHz = SettleDacRate(par.Rate);
    s.wordPeriodUs = 1000.0 / s.rateKHz;
    s.pageSize = par.Head.PageSize;
    s.pageCount = par.Head.PageCount;
    par.Rate = s.rateKHz;
    out = s;
    return 0;
}

// Offsets are used as stored, with no revision-dependent factor.
DacView L791Model::DacTemplate() const
{
    DacView v;
    v.layout = DacRingLayout::Packed32;
    const auto& k = Profile().koefDac;
    for (uint32_t c = 0; c < 2; ++c) {
        v.scale[c].scale = SafeScale(k[2 + c]);
        v.scale[c].offset = static_cast<double>(k[c]);
        v.scale[c].fullVolts = L791Caps::kDacFullVolts;
        v.scale[c].fullCode = L791Caps::kDacFullCode;
    }
    return v;
}

// The reading counter is keyed by the low 6 bits, input plus differential bit. The returned code
// is truncated to its low 16 bits before it is stored.
uint32_t L791Model::AsyncSample(ASYNC_PAR& par)
{
    InputView view;
    Snapshot(view);
    const uint32_t word = par.Chn[0] & 0xFFFF;
    // Single readings count per selected input: they belong to no table position.
    const uint64_t n = NextAsyncCount(word & 0x3F);
    Rng rng;
    rng.state ^= (n + 1) * 0xD1B54A32D192ED03ull;
    const int32_t code = InputCode(word, static_cast<double>(Clock().NowUs()), n, rng, view);
    par.Data[0] = static_cast<int16_t>(static_cast<uint16_t>(code));
    return 0;
}

// Chn[0] and Chn[1] are 0/1 flags selecting outputs 0 and 1, and at least one must be set. With
// both set, Data[0] and Data[1] go to outputs 0 and 1; with one set, Data[0] goes to that output.
// Values are clipped to -kDacFullCode-1..kDacFullCode.
uint32_t L791Model::AsyncDac(ASYNC_PAR& par)
{
    if (!HasDac()) return kNotSupported;
    const uint32_t write0 = par.Chn[0];
    const uint32_t write1 = par.Chn[1];
    if (write0 > 1 || write1 > 1 || (write0 == 0 && write1 == 0)) return kRefused;
    // The converter is busy with a stream; a single value would be overwritten at once.
    if (DacPlaying()) return kRefused;
    auto clip = [](int32_t code) { return std::clamp(code, -L791Caps::kDacFullCode - 1, L791Caps::kDacFullCode); };
    if (write0 != 0 && write1 != 0) {
        SetHeldDac(0, clip(par.Data[0]));
        SetHeldDac(1, clip(par.Data[1]));
    } else {
        SetHeldDac(write0 != 0 ? 0 : 1, clip(par.Data[0]));
    }
    return 0;
}

}  // namespace lcompsim
