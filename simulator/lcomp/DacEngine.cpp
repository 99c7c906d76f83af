/*
 * Runs the DAC stream of one client, called in the order RequestBuffer, Configure, Init, Start.
 * RequestBuffer sizes the ring, Configure settles the record and hands out the ring and the
 * position area, Init rewinds to word 0, and Start registers playback with the device model and
 * launches the base-class producer. The producer then calls Pump, which publishes the position,
 * and Halted when it stops. The position is worked out from the time elapsed since the start,
 * never summed. Every client call takes ctl_, and all except Start halt a running stream first.
 */
#include "DacEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lcompsim {

namespace {

// Smallest ring a request is raised to: one frame of both channels.
constexpr uint32_t kMinDacWords = 2;

}  // namespace

DacEngine::DacEngine(std::shared_ptr<DeviceModel> model)
    : StreamEngine(std::move(model), DAC_STREAM), sync_(new uint32_t[model_->DacSyncWords()]())
{
}

DacEngine::~DacEngine() { Halt(); }

uint32_t DacEngine::RequestBuffer(uint32_t* size, uint32_t* requested)
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged()) return kRefused;
    if (!model_->HasDac()) return kNotSupported;
    const uint32_t limit = model_->DacBufferLimit();
    *requested = *size;
    // A request of 1 word is raised to 2, and a request above the device limit is cut to that
    // limit; the granted size goes back through *size.
    const uint32_t granted = std::clamp(*size, kMinDacWords, limit);
    // A ring that is already large enough is kept, so bufferWords_ rather than ring_->Words() is
    // the size Configure checks against.
    if (!ring_ || ring_->Words() < granted) ring_ = std::make_shared<RingMemory>(granted, model_->DacRingWordBytes());
    bufferWords_ = granted;
    configured_ = false;
    primed_ = false;
    *size = granted;
    return 0;
}

uint32_t DacEngine::Configure(DAQ_PAR& par, uint32_t* usedSize, void** data, void** sync)
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged() || !ring_) return kRefused;
    if (!model_->HasDac()) return kNotSupported;
    DacSettings s;
    if (const uint32_t r = model_->SettleDac(par, s)) return r;
    const uint64_t used = s.UsedWords();
    // A record whose pages need more words than were granted, or no words at all, is refused; a
    // nonzero used size also lets PositionAt take a modulus by it.
    if (used == 0 || used > bufferWords_) return kRefused;
    settings_ = s;
    // Holding this reference keeps the ring the client was given alive if a later RequestBuffer
    // swaps ring_ for a larger one.
    handedOut_ = ring_;
    configured_ = true;
    primed_ = false;
    position_ = 0;
    *usedSize = static_cast<uint32_t>(used);
    *data = ring_->Data();
    *sync = sync_.get();
    return 0;
}

uint32_t DacEngine::Init()
{
    std::lock_guard lock(ctl_);
    HaltLocked();
    if (!model_->Plugged() || !configured_) return kRefused;
    position_ = 0;
    // The sentinel forces the next store, so 0 reaches the position area even when 0 was the last
    // value published.
    published_ = ~uint64_t{0};
    Publish(0);
    primed_ = true;
    return 0;
}

uint32_t DacEngine::Start()
{
    std::lock_guard lock(ctl_);
    if (!model_->Plugged() || !configured_ || !primed_) return kRefused;
    // A stream already waiting or running is left alone and reported as success.
    if (State() != StreamState::Idle) return 0;
    t0Us_ = model_->Clock().NowUs();
    startWord_ = position_;
    // The DAC shares the device's crystal: its fixed error, not the wander or the latency.
    wordPeriodUs_ = settings_.wordPeriodUs / (1.0 + model_->GetClockModel().ppm * 1e-6);
    DacView view = model_->DacTemplate();
    view.t0Us = t0Us_;
    view.startWord = startWord_;
    view.wordPeriodUs = wordPeriodUs_;
    view.usedWords = static_cast<uint32_t>(settings_.UsedWords());
    view.ring = ring_;
    // Playback is registered before the launch; if LaunchLocked throws, the catch block undoes it
    // and resets the state before rethrowing.
    model_->StartPlayback(this, view);
    SetState(StreamState::Running);
    try {
        LaunchLocked();
    } catch (...) {
        model_->StopPlayback(this, t0Us_);
        SetState(StreamState::Idle);
        throw;
    }
    return 0;
}

void DacEngine::Stop()
{
    std::lock_guard lock(ctl_);
    HaltLocked();
}

uint64_t DacEngine::PositionAt(uint64_t nowUs) const
{
    const uint64_t used = settings_.UsedWords();
    const double elapsed = nowUs > t0Us_ ? static_cast<double>(nowUs - t0Us_) : 0.0;
    // For example, startWord_ 5, a 10 us period and 35 us elapsed give 3 words, so the position is
    // 8 modulo the used size. Times before t0Us_ count as no time elapsed.
    const auto words = static_cast<uint64_t>(std::floor(elapsed / wordPeriodUs_));
    return (startWord_ + words) % used;
}

void DacEngine::Publish(uint64_t position)
{
    // Unchanged positions are not stored again; the release store pairs with a client that reads
    // the counter with acquire order.
    if (position == published_) return;
    published_ = position;
    std::atomic_ref<uint32_t>(sync_[model_->DacPositionIndex()])
        .store(static_cast<uint32_t>(position), std::memory_order_release);
}

void DacEngine::Pump(uint64_t nowUs) { Publish(PositionAt(nowUs)); }

void DacEngine::Halted(uint64_t nowUs)
{
    // The stop position is saved so that the next Start resumes there, and StopPlayback freezes
    // the outputs at the last words played.
    position_ = PositionAt(nowUs);
    Publish(position_);
    model_->StopPlayback(this, nowUs);
}

}  // namespace lcompsim
