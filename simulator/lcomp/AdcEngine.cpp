#include "AdcEngine.h"

#include <algorithm>
#include <utility>

#include "Simulator.h"

namespace lcompsim {

namespace {

// Smallest ring a request is raised to, in words.
constexpr uint32_t kMinAdcWords = 32;
// Samples written between two publications of the count.
constexpr uint32_t kChunk = 256;

}  // namespace

AdcEngine::AdcEngine(std::shared_ptr<DeviceModel> model)
    : StreamEngine(std::move(model), ADC_STREAM), sync_(new uint32_t[model_->AdcSyncWords()]())
{
}

AdcEngine::~AdcEngine() { Halt(); }

uint32_t AdcEngine::RequestBuffer(uint32_t* size, uint32_t* requested)
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged()) return kRefused;
    const uint32_t limit = model_->AdcBufferLimit();
    if (limit == 0) return kNotSupported;
    *requested = *size;
    const uint32_t granted = std::clamp(*size, kMinAdcWords, limit);
    if (!ring_ || ring_->Words() < granted) ring_ = std::make_shared<RingMemory>(granted, model_->AdcRingWordBytes());
    bufferWords_ = granted;
    sink_.reset();
    configured_ = false;
    primed_ = false;
    *size = granted;
    return 0;
}

uint32_t AdcEngine::Configure(ADC_PAR_0& par, uint32_t* usedSize, void** data, void** sync)
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged() || !ring_) return kRefused;
    AdcSettings s;
    if (const uint32_t r = model_->SettleAdc(par, s)) return r;
    // Like the module, the stream runs through the whole buffer requested, in whole pages:
    // a short block must not shrink the ring to a few hundred microseconds of samples.
    if (s.pageSize != 0 && s.UsedWords() <= bufferWords_) s.pageCount = std::max(s.pageCount, bufferWords_ / s.pageSize);
    const uint64_t used = s.UsedWords();
    if (used == 0 || used > bufferWords_) return kRefused;
    auto sink = model_->MakeAdcSink(*ring_, s, sync_.get());
    if (!sink) return kNotSupported;
    settings_ = s;
    sink_ = std::move(sink);
    handedOut_ = ring_;
    configured_ = true;
    primed_ = false;
    *usedSize = static_cast<uint32_t>(used);
    *data = ring_->Data();
    *sync = sync_.get();
    return 0;
}

uint32_t AdcEngine::Init()
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged() || !configured_) return kRefused;
    sink_->Reset(model_->TakeAdcCountStart());
    produced_ = 0;
    delivered_ = 0;
    model_->NoteAdcPublication(0, 0);
    model_->NoteAdcTimeline(std::nullopt);
    counters_.fill(0);
    framePos_ = 0;
    rng_ = Rng{};
    primed_ = true;
    return 0;
}

uint32_t AdcEngine::Start()
{
    std::lock_guard lock(ctl_);
    if (!model_->Plugged() || !configured_ || !primed_) return kRefused;
    if (State() != StreamState::Idle) return 0;
    // After a stop without a new InitStartLDeviceEx the ring position and the count go on.
    const ClockModel clock = model_->GetClockModel();
    const uint64_t now = model_->Clock().NowUs();
    crystal_ = CrystalClock(clock, settings_.clockKHz, settings_.divider, now);
    transfers_.Reset(clock, now);
    extAtStart_ = model_->ExtCount();
    pulseSeqSeen_ = model_->LastPulseSeq();
    ClockWires& wires = Simulator::Get().Wires();
    // Armed now: pulses that reached the external clock input before do not count.
    if (settings_.extClock)
        follower_.Arm(wires, model_->Slot(), now);
    else
        follower_.Disarm();
    const bool followsWire = settings_.extClock && wires.Source(model_->Slot()).has_value();
    started_ = false;
    nextTick_ = 0;
    scanTick_ = 0;
    havePrevSync_ = false;
    frameRemaining_ = 0;
    pendingPulseTicks_.clear();
    // Without a start event the run begins now, and its timeline is known at once.
    // A stream on a wired clock takes its timeline from its first conversion; TTL frames have none.
    if (settings_.sync == AdcSync::TtlFrame || (settings_.sync == AdcSync::None && !followsWire)) {
        started_ = true;
        BeginRun();
    } else {
        started_ = settings_.sync == AdcSync::None || settings_.sync == AdcSync::TtlFrame;
        model_->NoteAdcTimeline(std::nullopt);
    }
    // The clock output sends the conversions of a run whose start the host or a TTL pulse gives.
    if (settings_.clockOut && !settings_.extClock &&
        (settings_.sync == AdcSync::None || settings_.sync == AdcSync::TtlStart)) {
        auto run = std::make_shared<ClockRun>(crystal_, model_->Slot());
        run->waitTtl = settings_.sync == AdcSync::TtlStart;
        run->afterSeq = pulseSeqSeen_;
        run->leader = model_;
        wires.BeginRun(run, now);
        clockRun_ = std::move(run);
    }
    SetState(settings_.sync == AdcSync::None ? StreamState::Running : StreamState::Waiting);
    try {
        LaunchLocked();
    } catch (...) {
        model_->NoteAdcTimeline(std::nullopt);
        if (clockRun_) wires.EndRun(std::exchange(clockRun_, nullptr), now);
        follower_.Disarm();
        SetState(StreamState::Idle);
        throw;
    }
    return 0;
}

void AdcEngine::Stop()
{
    std::lock_guard lock(ctl_);
    HaltLocked();
}

uint64_t AdcEngine::TicksAt(uint64_t tUs)
{
    if (settings_.extClock) {
        const uint64_t ext = model_->ExtCount();
        const uint64_t manual = ext > extAtStart_ ? ext - extAtStart_ : 0;
        return manual + follower_.CompleteBy(tUs, manual);
    }
    return crystal_.TicksAt(tUs);
}

double AdcEngine::TickTimeUs(uint64_t tick, uint64_t nowUs, bool producing)
{
    if (!settings_.extClock) return crystal_.SampleTimeUs(tick);
    // A hand pulse takes its sample when the producer sees it; a wired one at the leader's edge.
    double t = 0.0;
    ClockFollower::Span* span = follower_.Place(tick, t);
    if (span == nullptr) return static_cast<double>(nowUs);
    if (producing && !span->noted) {
        span->noted = true;
        BeginFollowedRun(*span, tick);
    }
    return t;
}

void AdcEngine::BeginFollowedRun(const ClockFollower::Span& span, uint64_t tick)
{
    // Frames that TTL pulses pace have no timeline, whatever clock converts them.
    if (settings_.sync == AdcSync::TtlFrame) return;
    AdcTimeline t;
    t.timed = true;
    t.crystal = span.feed->run->crystal;
    t.firstTick = span.lowPhase + (tick - span.firstTick);
    t.firstConversion = produced_;
    t.channels = settings_.channelCount;
    t.startUs = crystal_.StartUs();
    t.feed = span.feed;
    model_->NoteAdcTimeline(t);
}

uint64_t AdcEngine::PulseTick(const TtlPulse& p)
{
    if (settings_.extClock) {
        const uint64_t manual = p.extCount > extAtStart_ ? p.extCount - extAtStart_ : 0;
        return manual + follower_.PulsesBefore(p.timeUs);
    }
    // First sample period that begins at or after the pulse.
    return crystal_.FirstTickFrom(p.timeUs);
}

bool AdcEngine::SearchAnalogStart(uint64_t ticksNow, uint64_t nowUs)
{
    const uint32_t word = settings_.syncChannel;
    const int32_t thr = settings_.threshold;
    const double periodUs = settings_.extClock ? 0.0 : 1000.0 * settings_.divider / settings_.clockKHz;
    while (scanTick_ < ticksNow) {
        if (Stopping()) return false;
        const double t = TickTimeUs(scanTick_, nowUs, false);
        if (!havePrevSync_) {
            prevSync_ = model_->InputCode(word, t - periodUs, scanTick_, rng_, view_);
            havePrevSync_ = true;
        }
        const int32_t cur = model_->InputCode(word, t, scanTick_, rng_, view_);
        bool hit = false;
        if (settings_.transition) {
            hit = settings_.falling ? (prevSync_ > thr && cur <= thr) : (prevSync_ < thr && cur >= thr);
        } else {
            hit = settings_.falling ? cur <= thr : cur >= thr;
        }
        prevSync_ = cur;
        if (hit) {
            nextTick_ = scanTick_;
            return true;
        }
        ++scanTick_;
    }
    return false;
}

void AdcEngine::Produce(uint64_t count, uint64_t nowUs)
{
    const uint32_t channels = settings_.channelCount;
    const bool queued = transfers_.Enabled();
    uint32_t sinceChunk = 0;
    for (uint64_t done = 0; done < count && !Stopping(); ++done) {
        const uint32_t word = settings_.channels[framePos_];
        const uint32_t key = model_->CounterKey(word, framePos_) % kCounterKeys;
        const int32_t code = model_->InputCode(word, TickTimeUs(nextTick_, nowUs, true), counters_[key]++, rng_, view_);
        if (queued) {
            transfers_.Push(framePos_, code);
        } else {
            sink_->Put(framePos_, code);
            ++sinceChunk;
        }
        if (++framePos_ == channels) framePos_ = 0;
        ++nextTick_;
        ++produced_;
        if (sinceChunk == kChunk) {
            Publish();
            sinceChunk = 0;
        }
    }
    if (sinceChunk != 0) Publish();
}

void AdcEngine::Publish()
{
    // Logged before the release store: a reader that sees the samples finds their entry, and
    // its time is never later than the moment they became visible.
    model_->NoteAdcPublication(produced_, model_->Clock().NowUs());
    sink_->Publish();
}

void AdcEngine::Deliver(uint64_t nowUs)
{
    transfers_.Deliver(
        nowUs,
        [this](const TransferQueue::Item& item) {
            sink_->Put(item.position, item.code);
            ++delivered_;
        },
        [this](uint64_t arrivalUs) {
            // Logged before the release store, as in Publish.
            model_->NoteAdcPublication(delivered_, arrivalUs);
            sink_->Publish();
        });
}

void AdcEngine::Halted(uint64_t nowUs)
{
    follower_.Disarm();
    if (clockRun_) {
        // The clock output falls silent with the stop. Followers convert every pulse sent until
        // then, so the leader takes every conversion complete by then too, quanta or not.
        const uint64_t end = Simulator::Get().Wires().EndRun(std::exchange(clockRun_, nullptr), nowUs);
        TakeInPulses();
        TakeUntil(end, end);
    }
    // The stop hands over what the device has taken but not yet sent.
    if (transfers_.Pending() == 0) return;
    transfers_.Flush([this](const TransferQueue::Item& item) {
        sink_->Put(item.position, item.code);
        ++delivered_;
    });
    model_->NoteAdcPublication(delivered_, nowUs);
    sink_->Publish();
}

void AdcEngine::BeginRun()
{
    AdcTimeline t;
    t.timed = !settings_.extClock && settings_.sync != AdcSync::TtlFrame;
    t.crystal = crystal_;
    t.firstTick = nextTick_;
    t.firstConversion = produced_;
    t.channels = settings_.channelCount;
    t.startUs = crystal_.StartUs();
    model_->NoteAdcTimeline(t);
}

void AdcEngine::TakeInPulses()
{
    if (settings_.sync != AdcSync::TtlStart && settings_.sync != AdcSync::TtlFrame) return;
    pulseScratch_.clear();
    model_->PulsesAfter(pulseSeqSeen_, pulseScratch_);
    for (const TtlPulse& p : pulseScratch_) {
        pendingPulseTicks_.push_back(PulseTick(p));
        pulseSeqSeen_ = p.seq;
    }
}

void AdcEngine::Pump(uint64_t nowUs)
{
    model_->Snapshot(view_);
    TakeInPulses();
    if (!transfers_.Enabled()) {
        TakeUntil(nowUs, nowUs);
        return;
    }
    // The device takes conversions all along but sends them per transfer quantum.
    while (transfers_.BoundaryUs() <= nowUs && !Stopping()) {
        TakeUntil(transfers_.BoundaryUs(), nowUs);
        transfers_.CloseQuantum();
    }
    Deliver(nowUs);
}

void AdcEngine::TakeUntil(uint64_t tUs, uint64_t nowUs)
{
    const uint64_t ticksNow = TicksAt(tUs);
    if (!started_) {
        switch (settings_.sync) {
        case AdcSync::None:
        case AdcSync::TtlFrame:
            started_ = true;  // begun at the start already
            break;
        case AdcSync::TtlStart:
            if (!pendingPulseTicks_.empty()) {
                nextTick_ = pendingPulseTicks_.front();
                pendingPulseTicks_.clear();
                started_ = true;
            }
            break;
        case AdcSync::Analog:
            started_ = SearchAnalogStart(ticksNow, nowUs);
            break;
        }
        if (!started_) return;
        BeginRun();
        if (settings_.sync != AdcSync::TtlFrame) SetState(StreamState::Running);
    }
    if (settings_.sync == AdcSync::TtlFrame) {
        // One frame per pulse; pulses that come while a frame is sampled wait their turn.
        while (!Stopping()) {
            if (frameRemaining_ == 0) {
                if (pendingPulseTicks_.empty()) break;
                nextTick_ = std::max(nextTick_, pendingPulseTicks_.front());
                pendingPulseTicks_.pop_front();
                frameRemaining_ = settings_.channelCount;
                SetState(StreamState::Running);
            }
            if (nextTick_ >= ticksNow) break;
            const uint64_t n = std::min<uint64_t>(frameRemaining_, ticksNow - nextTick_);
            Produce(n, nowUs);
            frameRemaining_ -= static_cast<uint32_t>(n);
        }
        return;
    }
    if (ticksNow > nextTick_) Produce(ticksNow - nextTick_, nowUs);
}

}  // namespace lcompsim
