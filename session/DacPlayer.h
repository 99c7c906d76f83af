// The E14-140's DAC output stream fed from a waveform: the ring is cut into steps, and each step
// the module has played is filled again with the frames that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "VexaE140.h"

namespace vexa::session {

/// Where the frames after the first come from.
enum class TDacSource {
    Once,    ///< the waveform once, then 0 V
    Repeat,  ///< the waveform over and over
    Feed,    ///< frames handed in while the stream plays (FramesWanted / Feed / EndFeed)
};

/// One output stream of an E14-140 module. Values are volts, two per frame (channel 0, 1).
class TDacPlayer {
public:
    /// Ring of the stream: 16384 frames in 4 steps, 41 ms per step at the highest rate.
    static constexpr uint32_t RingWords = 32768;
    static constexpr uint32_t Steps = 4;

    TDacPlayer(TVexaE140& Vexa, std::vector<double> Wave, TDacSource Source);
    ~TDacPlayer();
    TDacPlayer(const TDacPlayer&) = delete;
    TDacPlayer& operator=(const TDacPlayer&) = delete;

    /// Sets the stream up at 200 kHz / Divider words; false when the module refused (its code
    /// has been raised through OnError).
    bool Prepare(uint16_t Divider);
    /// Fills the whole ring from the source and starts playing; false when the start failed.
    bool Start();
    /// Stops the stream; the module sets both outputs to its stop levels (0 V).
    void Stop();

    /// Frames the Feed source asks for now (0 when enough are queued or the feed has ended).
    size_t FramesWanted() const;
    /// Queues frames (two values each) for the Feed source.
    void Feed(const double* Values, size_t Frames);
    /// The Feed source has no more frames: the stream ends once the queued ones have played.
    void EndFeed() { FEnded = true; }

    /// Every frame of the source has been played (never for Repeat).
    bool Finished() const;
    bool Running() const { return FRunning; }
    /// Frames played with the last level held because the feed ran dry.
    uint64_t Underruns() const { return FUnderruns; }
    /// Output frame rate per channel the module settled, in kHz.
    double FrameRateKHz() const;

private:
    void FillStep(uint32_t Step);
    void NextFrame(double& V0, double& V1);
    void OnStepSwapping(uint32_t Playing);

    TVexaE140& FVexa;
    std::vector<double> FWave;
    TDacSource FSource;
    size_t FWavePos = 0;
    std::deque<double> FQueued;
    bool FEnded = false;
    bool FRunning = false;
    uint32_t FStepFrames = 0;
    uint32_t FSteps = 0;
    uint32_t FNextStep = 0;
    uint64_t FPlayedSteps = 0;
    uint64_t FRealFrames = 0;
    uint64_t FUnderruns = 0;
    double FLast0 = 0.0;
    double FLast1 = 0.0;
};

}  // namespace vexa::session
