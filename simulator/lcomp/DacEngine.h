// DAC stream: output ring buffer and the position counter that moves at the output rate.
#pragma once

#include <memory>

#include "StreamEngine.h"

namespace lcompsim {

/// The DAC stream of one client. The position counter (in words) runs through the ring
/// at the settled rate and wraps at the used size, so counter / PageSize cycles through
/// the steps 0 .. PageCount-1. While it plays, the device's outputs follow the ring.
class DacEngine final : public StreamEngine {
public:
    explicit DacEngine(std::shared_ptr<DeviceModel> model);
    ~DacEngine() override;

    /// RequestBufferStream: (re)allocates the ring; *size in and out, in words.
    uint32_t RequestBuffer(uint32_t* size, uint32_t* requested);
    /// SetParametersStream: settles the record and hands out the ring and the position counter.
    uint32_t Configure(DAQ_PAR& par, uint32_t* usedSize, void** data, void** sync);
    /// InitStartLDeviceEx: position back to 0.
    uint32_t Init();
    /// StartLDeviceEx: starts output from the current position.
    uint32_t Start();
    /// StopLDeviceEx: the outputs keep the last values played.
    void Stop();

private:
    void Pump(uint64_t nowUs) override;
    void Halted(uint64_t nowUs) override;
    uint64_t PositionAt(uint64_t nowUs) const;
    void Publish(uint64_t position);

    // Client side (ctl_).
    std::shared_ptr<RingMemory> ring_;
    std::shared_ptr<RingMemory> handedOut_;  // the ring the client holds, until it is given another
    uint32_t bufferWords_ = 0;
    std::unique_ptr<uint32_t[]> sync_;
    bool configured_ = false;
    bool primed_ = false;
    DacSettings settings_;
    uint64_t position_ = 0;  // ring position where the next start begins

    // Fixed while the producer runs.
    uint64_t t0Us_ = 0;
    uint64_t startWord_ = 0;
    double wordPeriodUs_ = 1.0;
    uint64_t published_ = ~uint64_t{0};
};

}  // namespace lcompsim
