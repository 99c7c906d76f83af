#include "StreamEngine.h"

namespace lcompsim {

namespace {

// Real-time pacing: wake about every millisecond and produce what has become due.
constexpr uint64_t kRealWaitUs = 1000;

}  // namespace

StreamEngine::StreamEngine(std::shared_ptr<DeviceModel> model, uint32_t stream)
    : model_(std::move(model)), stream_(stream)
{
}

StreamEngine::~StreamEngine()
{
    // Derived engines halt in their own destructors, while their state still exists.
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        model_->Clock().Kick();
        thread_.join();
    }
}

void StreamEngine::Halt()
{
    std::lock_guard lock(ctl_);
    HaltLocked();
}

void StreamEngine::LaunchLocked()
{
    HaltLocked();
    stop_.store(false, std::memory_order_release);
    model_->Clock().Join(&participant_);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        model_->Clock().Leave(&participant_);
        throw;
    }
}

void StreamEngine::HaltLocked()
{
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    model_->Clock().Kick();
    thread_.join();
    stop_.store(false, std::memory_order_release);
    Halted(model_->Clock().NowUs());
    SetState(StreamState::Idle);
}

void StreamEngine::Run()
{
    SimClock& clock = model_->Clock();
    SimClock::State st = clock.Snapshot();
    while (!Stopping()) {
        try {
            Pump(st.nowUs);
        } catch (...) {
            // Out of memory in a producer: skip this round rather than end the process.
        }
        clock.Settle(&participant_, st.seq);
        clock.WaitNext(st.seq, stop_, kRealWaitUs);
        st = clock.Snapshot();
    }
    clock.Leave(&participant_);
}

}  // namespace lcompsim
