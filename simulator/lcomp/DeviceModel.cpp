/*
 * Holds the shared hardware state of one device behind the mutex m_: signals, the TTL pulse log,
 * the external clock count, the digital lines, the DAC outputs, the clock model and the registry
 * of stream engines. The hooks left to device models refuse with kNotSupported, or yield 0 or
 * nullptr. Engines are held as weak pointers and are halted outside m_, because a stopping engine
 * calls back into this model. A second mutex, pubM_, guards a bounded ring of ADC publications
 * that maps a sample count to the time it became visible.
 */
#include "DeviceModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "SimClock.h"
#include "StreamEngine.h"

namespace lcompsim {

namespace {

// Pulses older than this are of no use to any stream; keeps the log bounded.
constexpr size_t kPulseLog = 4096;
// Publications kept for lcompsim_adc_published_at: seconds of a 200 kHz stream.
constexpr size_t kPublicationLog = 65536;

}  // namespace

DeviceModel::DeviceModel(const DeviceProfile& profile, SimClock& clock)
    : profile_(profile), clock_(clock), signals_(DefaultSignals(profile.boardType)), clockModel_(profile.clock)
{
    // Only the inputs the profile sets replace the board's default signals.
    for (uint32_t i = 0; i < kInputs; ++i)
        if (profile.signals[i]) signals_[i] = *profile.signals[i];
}

DeviceModel::~DeviceModel() = default;

bool DeviceModel::Plugged() const
{
    std::lock_guard lock(m_);
    return plugged_;
}

std::vector<std::shared_ptr<StreamEngine>> DeviceModel::LiveEngines()
{
    std::vector<std::shared_ptr<StreamEngine>> live;
    std::lock_guard lock(m_);
    // Expired engines are skipped, and the strong copies let callers use the engines after m_ is
    // released.
    for (const auto& weak : engines_)
        if (auto e = weak.lock()) live.push_back(std::move(e));
    return live;
}

void DeviceModel::Unplug()
{
    {
        std::lock_guard lock(m_);
        // The flag is cleared before the streams are halted, so calls made while they stop already
        // see the device as unplugged.
        plugged_ = false;
    }
    HaltStreams();
}

void DeviceModel::HaltStreams()
{
    // Halted outside the lock: a stopping engine reports back to this model.
    for (const auto& engine : LiveEngines()) engine->Halt();
}

uint32_t DeviceModel::SettleAdc(ADC_PAR_0&, AdcSettings&) const { return kNotSupported; }

std::unique_ptr<AdcSink> DeviceModel::MakeAdcSink(RingMemory&, const AdcSettings&, uint32_t*) const
{
    return nullptr;
}

int32_t DeviceModel::InputCode(uint32_t, double, uint64_t, Rng&, const InputView&) const { return 0; }

uint32_t DeviceModel::SettleDac(DAQ_PAR&, DacSettings&) const { return kNotSupported; }

uint32_t DeviceModel::AsyncSample(ASYNC_PAR&) { return kNotSupported; }

uint32_t DeviceModel::AsyncDac(ASYNC_PAR&) { return kNotSupported; }

uint32_t DeviceModel::Async(ASYNC_PAR& par, uint16_t& rising)
{
    rising = 0;
    switch (par.Head.ParamKind) {
    case ASYNC_DIO_ENABLE: {
        std::lock_guard lock(m_);
        dioEnabled_ = par.Mode != 0;
        return 0;
    }
    case ASYNC_DIO_READ:
        par.Data[0] = DioRead();
        return 0;
    case ASYNC_DIO_WRITE: {
        std::lock_guard lock(m_);
        const auto word = static_cast<uint16_t>(par.Data[0] & 0xFFFF);
        // For example, outputs 0b0101 written as 0b0011 give rising = 0b0010. The output word is
        // stored even while the outputs are disabled.
        if (dioEnabled_) rising = static_cast<uint16_t>(word & ~dioOut_);
        dioOut_ = word;
        return 0;
    }
    case ASYNC_ADC_SAMPLE:
        return AsyncSample(par);
    case ASYNC_DAC_WRITE:
        return AsyncDac(par);
    default:
        return kNotSupported;
    }
}

void DeviceModel::Snapshot(InputView& out) const
{
    std::lock_guard lock(m_);
    out.signals = signals_;
    out.dac = dac_;
    // These are the same levels DioRead gives, taken under the one lock together with the signals
    // and the DAC outputs.
    out.dioInputs = dioEnabled_ ? dioOut_ : dioExternal_;
}

void DeviceModel::SetSignal(uint32_t input, const SignalSetting& s)
{
    std::lock_guard lock(m_);
    if (input < kInputs) signals_[input] = s;
}

void DeviceModel::FireTtl()
{
    // The pulse is logged before the streams are woken, so they find it.
    FireTtlAt(clock_.NowUs());
    clock_.Kick();
}

void DeviceModel::FireTtlAt(uint64_t timeUs)
{
    std::lock_guard lock(m_);
    TtlPulse p;
    // The pre-increment numbers pulses from 1, so seq 0 means no pulse yet, and FirstPulseAfter(0)
    // returns the oldest pulse still logged.
    p.seq = ++pulseSeq_;
    p.timeUs = timeUs;
    p.extCount = extCount_;
    pulses_.push_back(p);
    // Only the newest kPulseLog pulses are kept; a reader whose seq falls behind the front does
    // not see the pulses that were dropped.
    if (pulses_.size() > kPulseLog) pulses_.pop_front();
}

std::optional<TtlPulse> DeviceModel::FirstPulseAfter(uint64_t seq) const
{
    std::lock_guard lock(m_);
    // The deque is in seq order, so the first match is the earliest pulse after seq.
    for (const auto& p : pulses_)
        if (p.seq > seq) return p;
    return std::nullopt;
}

void DeviceModel::ExtClock(uint32_t pulses)
{
    {
        std::lock_guard lock(m_);
        extCount_ += pulses;
    }
    clock_.Kick();
}

uint64_t DeviceModel::ExtCount() const
{
    std::lock_guard lock(m_);
    return extCount_;
}

uint64_t DeviceModel::LastPulseSeq() const
{
    std::lock_guard lock(m_);
    return pulseSeq_;
}

void DeviceModel::PulsesAfter(uint64_t seq, std::vector<TtlPulse>& out) const
{
    std::lock_guard lock(m_);
    for (const auto& p : pulses_)
        if (p.seq > seq) out.push_back(p);
}

void DeviceModel::SetDioInputs(uint16_t lines)
{
    std::lock_guard lock(m_);
    dioExternal_ = lines;
}

void DeviceModel::DioOutputs(uint16_t& word, bool& enabled) const
{
    std::lock_guard lock(m_);
    word = dioOut_;
    enabled = dioEnabled_;
}

uint16_t DeviceModel::DioRead() const
{
    std::lock_guard lock(m_);
    // Enabled outputs drive the lines; otherwise the inputs see the outside world.
    return dioEnabled_ ? dioOut_ : dioExternal_;
}

void DeviceModel::StartPlayback(const void* owner, const DacView& view)
{
    std::lock_guard lock(m_);
    // A new view comes without the held levels, so they are carried over from the outputs as they
    // were.
    const auto held = dac_.held;
    dac_ = view;
    dac_.held = held;
    dac_.playing = true;
    dacOwner_ = owner;
}

void DeviceModel::StopPlayback(const void* owner, uint64_t atUs)
{
    std::lock_guard lock(m_);
    // Only the stream that started the current playback can stop it, so a stream that has since
    // been replaced cannot freeze another stream's outputs.
    if (dacOwner_ != owner || !dac_.playing) return;
    const double t = static_cast<double>(atUs);
    // Both channels hold the codes they were playing at atUs.
    dac_.held = {dac_.Code(0, t), dac_.Code(1, t)};
    dac_.playing = false;
    dac_.ring.reset();
    dacOwner_ = nullptr;
}

bool DeviceModel::DacPlaying() const
{
    std::lock_guard lock(m_);
    return dac_.playing;
}

DacView DeviceModel::CurrentDac() const
{
    std::lock_guard lock(m_);
    return dac_;
}

void DeviceModel::SetHeldDac(uint32_t channel, int32_t code)
{
    std::lock_guard lock(m_);
    // The mask maps any channel number to 0 or 1.
    dac_.held[channel & 1] = code;
}

void DeviceModel::ResetDacOutputs()
{
    const DacView t = DacTemplate();
    std::lock_guard lock(m_);
    dac_ = t;
    dacOwner_ = nullptr;
}

uint64_t DeviceModel::NextAsyncCount(uint32_t key)
{
    std::lock_guard lock(m_);
    // The modulus keeps the key in range, and the post-increment returns the index before counting
    // this request.
    return asyncCounts_[key % kCounterKeys]++;
}

void DeviceModel::PresetAdcCount(uint32_t start)
{
    std::lock_guard lock(m_);
    adcCountStart_ = start;
}

uint32_t DeviceModel::TakeAdcCountStart()
{
    std::lock_guard lock(m_);
    // The preset is handed out once and then reset to 0.
    return std::exchange(adcCountStart_, 0u);
}

ClockModel DeviceModel::GetClockModel() const
{
    std::lock_guard lock(m_);
    return clockModel_;
}

void DeviceModel::SetClockModel(const ClockModel& m)
{
    std::lock_guard lock(m_);
    clockModel_ = m;
}

void DeviceModel::NoteAdcTimeline(const std::optional<AdcTimeline>& t)
{
    std::lock_guard lock(m_);
    adcTimeline_ = t;
}

std::optional<AdcTimeline> DeviceModel::LastAdcTimeline() const
{
    std::lock_guard lock(m_);
    return adcTimeline_;
}

void DeviceModel::Attach(const std::shared_ptr<StreamEngine>& engine)
{
    std::lock_guard lock(m_);
    // Dead engines are pruned on each attach, which keeps the list from growing.
    std::erase_if(engines_, [](const std::weak_ptr<StreamEngine>& w) { return w.expired(); });
    engines_.push_back(engine);
}

StreamState DeviceModel::StreamStateOf(uint32_t stream) const
{
    std::vector<std::shared_ptr<StreamEngine>> live;
    {
        std::lock_guard lock(m_);
        for (const auto& weak : engines_)
            if (auto e = weak.lock()) live.push_back(std::move(e));
    }
    StreamState best = StreamState::Idle;
    for (const auto& e : live)
        if (e->Stream() == stream && static_cast<int>(e->State()) > static_cast<int>(best)) best = e->State();
    return best;
}

void DeviceModel::ForceAdcClock(AdcSettings& s) const
{
    const double forced = ForcedAdcRate();
    // The negated test also rejects NaN.
    if (!(forced > 0.0)) return;
    // For example, a forced 2.4 kHz rounds to a 2 kHz clock with divider 1 and rate 2 kHz; the
    // clamp keeps the value within uint32_t.
    s.clockKHz = static_cast<uint32_t>(std::clamp(std::round(forced), 1.0, 4.0e9));
    s.divider = 1;
    s.rateKHz = s.clockKHz;
}

void DeviceModel::NoteAdcPublication(uint64_t samples, uint64_t timeUs)
{
    std::lock_guard lock(pubM_);
    // A count of 0 marks a new initialisation, and the log starts again.
    if (samples == 0) {
        pubLog_.clear();
        pubHead_ = 0;
        return;
    }
    // The log fills up to kPublicationLog entries; after that each entry overwrites the oldest at
    // pubHead_, which then advances. While the log is still filling, pubHead_ stays 0.
    if (pubLog_.size() < kPublicationLog) {
        pubLog_.push_back({samples, timeUs});
    } else {
        pubLog_[pubHead_] = {samples, timeUs};
        pubHead_ = (pubHead_ + 1) % kPublicationLog;
    }
}

bool DeviceModel::AdcPublishedAt(uint64_t samples, uint64_t& timeUs) const
{
    std::lock_guard lock(pubM_);
    const size_t n = pubLog_.size();
    // at(0) is the oldest entry and at(n - 1) the newest, whether or not the ring has wrapped.
    const auto at = [&](size_t i) -> const Publication& { return pubLog_[(pubHead_ + i) % n]; };
    // A newest count still below samples means the target has not been published yet.
    if (n == 0 || at(n - 1).samples < samples) return false;
    // Once the log has dropped entries, its oldest one may not be the first to cover `samples`.
    if (n == kPublicationLog && at(0).samples >= samples) return false;
    // Counts grow along the log: the first entry at or beyond `samples`.
    size_t lo = 0, hi = n - 1;
    // For example, counts 10, 20, 30 and samples 15 give mid 1 (20 >= 15, so hi becomes 1), then
    // mid 0 (10 < 15, so lo becomes 1), which returns the time logged with 20.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (at(mid).samples >= samples)
            hi = mid;
        else
            lo = mid + 1;
    }
    timeUs = at(lo).timeUs;
    return true;
}

}  // namespace lcompsim
