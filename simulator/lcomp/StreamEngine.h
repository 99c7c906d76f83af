// Producer thread shared by the ADC and DAC stream engines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceModel.h"
#include "SimClock.h"

namespace lcompsim {

/// One stream of one client: the memory it handed out and the thread that works on it.
/// Client calls run under ctl_ and stop the thread before touching its state, so the
/// producer and the client never share anything but the handed-out memory.
class StreamEngine {
public:
    StreamEngine(std::shared_ptr<DeviceModel> model, uint32_t stream);
    virtual ~StreamEngine();
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    /// Stream number: 1 ADC, 2 DAC.
    uint32_t Stream() const { return stream_; }
    /// Idle, waiting for synchronisation, or running.
    StreamState State() const { return state_.load(std::memory_order_acquire); }
    /// Stops the producer and waits for it; any thread, any number of times.
    void Halt();

protected:
    /// Starts the producer thread (ctl_ held).
    void LaunchLocked();
    /// Stops and joins the producer thread if it runs (ctl_ held).
    void HaltLocked();
    /// True while the producer is asked to stop.
    bool Stopping() const { return stop_.load(std::memory_order_acquire); }
    void SetState(StreamState s) { state_.store(s, std::memory_order_release); }

    /// Producer thread: do what is due at time nowUs.
    virtual void Pump(uint64_t nowUs) = 0;
    /// After the producer stopped at nowUs (ctl_ held).
    virtual void Halted(uint64_t /*nowUs*/) {}

    const std::shared_ptr<DeviceModel> model_;
    std::mutex ctl_;  // guards the client-side state of the engine and the thread handle

private:
    void Run();

    const uint32_t stream_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<StreamState> state_{StreamState::Idle};
    SimClock::Participant participant_;
};

}  // namespace lcompsim
