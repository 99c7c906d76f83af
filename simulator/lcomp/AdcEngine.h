// ADC stream: ring buffer, sample counter, synchronisation and the pacing of samples.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "ClockWires.h"
#include "CrystalClock.h"
#include "StreamEngine.h"
#include "TransferQueue.h"

namespace lcompsim {

/// The ADC stream of one client. Samples are due at the settled rate, on the device's crystal,
/// from the start plus the start latency (or from the synchronisation event); the producer
/// writes them in small chunks, in frame order over the channel list, and publishes the
/// running count, or hands them over per transfer quantum when the device has a delivery model.
class AdcEngine final : public StreamEngine {
public:
    explicit AdcEngine(std::shared_ptr<DeviceModel> model);
    ~AdcEngine() override;

    /// RequestBufferStream: (re)allocates the ring; *size in and out, in words.
    uint32_t RequestBuffer(uint32_t* size, uint32_t* requested);
    /// SetParametersStream: settles the record and hands out the ring and the position area.
    uint32_t Configure(ADC_PAR_0& par, uint32_t* usedSize, void** data, void** sync);
    /// InitStartLDeviceEx: ring position and count back to the start.
    uint32_t Init();
    /// StartLDeviceEx: starts sampling (after the synchronisation event, if any).
    uint32_t Start();
    /// StopLDeviceEx.
    void Stop();

private:
    void Pump(uint64_t nowUs) override;
    void Halted(uint64_t nowUs) override;

    /// Notes the TTL pulses logged since the last look.
    void TakeInPulses();
    /// Takes every conversion due by tUs (the pump's time, or the end of a transfer quantum).
    void TakeUntil(uint64_t tUs, uint64_t nowUs);
    /// The run's first conversion is due: records its timeline with the device.
    void BeginRun();
    /// Conversions complete by tUs: the crystal's, or the pulses at the external clock input.
    uint64_t TicksAt(uint64_t tUs);
    /// When conversion `tick` is sampled; `producing` when it is taken now (a wired follower
    /// then learns its timeline from the first conversion of each feed).
    double TickTimeUs(uint64_t tick, uint64_t nowUs, bool producing);
    /// The first conversion of a feed is taken: the stream's timeline is the leader's.
    void BeginFollowedRun(const ClockFollower::Span& span, uint64_t tick);
    uint64_t PulseTick(const TtlPulse& p);
    bool SearchAnalogStart(uint64_t ticksNow, uint64_t nowUs);
    void Produce(uint64_t count, uint64_t nowUs);
    /// Makes what was produced visible to the client and logs the moment.
    void Publish();
    /// Hands the conversions of arrived quanta to the ring.
    void Deliver(uint64_t nowUs);

    // Client side (ctl_).
    std::shared_ptr<RingMemory> ring_;
    std::shared_ptr<RingMemory> handedOut_;  // the ring the client holds, until it is given another
    uint32_t bufferWords_ = 0;
    std::unique_ptr<uint32_t[]> sync_;
    bool configured_ = false;
    bool primed_ = false;

    // Settled at Configure; read by the producer while it runs.
    AdcSettings settings_;
    std::unique_ptr<AdcSink> sink_;

    // Producer state: written by the producer while it runs, by the client only while halted.
    CrystalClock crystal_;
    ClockFollower follower_;             // pulses wired to the external clock input
    std::shared_ptr<ClockRun> clockRun_;  // the run the clock output sends, while it does
    TransferQueue transfers_;
    uint64_t delivered_ = 0;  // conversions handed to the ring since Init (transfer quanta)
    uint64_t extAtStart_ = 0;
    uint64_t pulseSeqSeen_ = 0;
    bool started_ = false;
    uint64_t nextTick_ = 0;
    uint64_t scanTick_ = 0;
    bool havePrevSync_ = false;
    int32_t prevSync_ = 0;
    uint32_t framePos_ = 0;
    uint32_t frameRemaining_ = 0;
    uint64_t produced_ = 0;  // conversions since Init
    std::deque<uint64_t> pendingPulseTicks_;
    std::array<uint64_t, kCounterKeys> counters_{};
    Rng rng_;
    InputView view_;
    std::vector<TtlPulse> pulseScratch_;
};

}  // namespace lcompsim
