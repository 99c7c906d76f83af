/*
 * Drives an E14-140 DAC output stream from a waveform or from a queue fed while it plays. Prepare
 * sets up the ring and derives the step size, Start fills every step and installs the step-swap
 * handler, and each callback refills the steps already played, in order, through FillStep and
 * NextFrame. Counts of frames taken from the source and of steps played let Finished tell when the
 * last real frame has left the ring. Stop and the destructor remove the handler, which captures
 * this.
 */
#include "DacPlayer.h"

#include <utility>

namespace vexa::session {

TDacPlayer::TDacPlayer(TVexaE140& Vexa, std::vector<double> Wave, TDacSource Source)
    : FVexa(Vexa), FWave(std::move(Wave)), FSource(Source)
{
    // A waveform given for Feed is simply the first frames of the feed.
    if (FSource == TDacSource::Feed) {
        // The queue holds the channel 0 and channel 1 values interleaved, two per frame.
        FQueued.assign(FWave.begin(), FWave.end());
        FWave.clear();
    }
}

TDacPlayer::~TDacPlayer()
{
    FVexa.SetOnDACStepSwapping({});
}

bool TDacPlayer::Prepare(uint16_t Divider)
{
    TE140DACProperty& dac = *FVexa.DAC();
    dac.SetFormatData(TFormatData::V);
    dac.SetFrequencyDiv(Divider);
    dac.SetSizeBuffer(RingWords);
    dac.SetStepCount(Steps);
    FVexa.Lock();
    dac.DACParamInit();
    FVexa.UnLock();
    // A true ModifyDACParam counts as a refusal, and the negated comparison also rejects a NaN
    // frequency.
    if (dac.ModifyDACParam() || !(dac.RealFrequency() > 0.0)) return false;
    // Buffer and page sizes are in words, two per frame: for example, 32768 words with 8192-word
    // pages give 4096 frames per step and 4 steps.
    FStepFrames = dac.PageSize() / 2;
    FSteps = FStepFrames == 0 ? 0 : dac.SizeBuffer() / 2 / FStepFrames;
    // Zero steps would make the modulo in OnStepSwapping divide by zero, so Prepare fails instead.
    return FSteps != 0;
}

bool TDacPlayer::Start()
{
    // The whole ring holds source frames before the module starts, and step 0 is the first one due
    // for a refill.
    for (uint32_t s = 0; s < FSteps; ++s) FillStep(s);
    FNextStep = 0;
    FVexa.SetOnDACStepSwapping([this](TObject*, uint32_t playing) { OnStepSwapping(playing); });
    FVexa.DAC()->StartDACStream();
    // Running is taken from the module's status bit, not from the start call.
    FRunning = (FVexa.StatusVexa() & StatusDACRunning) != 0;
    return FRunning;
}

void TDacPlayer::Stop()
{
    FVexa.SetOnDACStepSwapping({});
    if (FRunning) FVexa.DAC()->StopDACStream();
    FRunning = false;
}

size_t TDacPlayer::FramesWanted() const
{
    if (FSource != TDacSource::Feed || FEnded) return 0;
    // Before the start the whole ring is filled; afterwards two steps are kept in hand.
    const size_t target = (FRunning ? 2u : FSteps + 2u) * size_t{FStepFrames};
    const size_t queued = FQueued.size() / 2;
    return queued >= target ? 0 : target - queued;
}

void TDacPlayer::Feed(const double* Values, size_t Frames)
{
    FQueued.insert(FQueued.end(), Values, Values + 2 * Frames);
}

bool TDacPlayer::Finished() const
{
    if (FSource == TDacSource::Repeat) return false;
    const bool drained = FSource == TDacSource::Once ? FWavePos >= FWave.size() / 2 : FEnded && FQueued.empty();
    // The steps played must also cover every real frame taken: 10000 frames in 4096-frame steps
    // need 3 played steps.
    return drained && FPlayedSteps * FStepFrames >= FRealFrames;
}

double TDacPlayer::FrameRateKHz() const
{
    return FVexa.DAC()->RealFrequency() / 2.0;
}

void TDacPlayer::NextFrame(double& V0, double& V1)
{
    const size_t frames = FWave.size() / 2;
    switch (FSource) {
    case TDacSource::Repeat:
        // Repeat wraps to the start; an empty waveform falls through and outputs 0 V.
        if (FWavePos >= frames) FWavePos = 0;
        [[fallthrough]];
    case TDacSource::Once:
        if (FWavePos < frames) {
            V0 = FWave[2 * FWavePos];
            V1 = FWave[2 * FWavePos + 1];
            ++FWavePos;
            // FRealFrames counts only source frames, never the zero padding or the held levels.
            ++FRealFrames;
        } else {
            V0 = V1 = 0.0;
        }
        return;
    case TDacSource::Feed:
        // A single odd value stays queued until its pair arrives.
        if (FQueued.size() >= 2) {
            V0 = FQueued.front();
            FQueued.pop_front();
            V1 = FQueued.front();
            FQueued.pop_front();
            FLast0 = V0;
            FLast1 = V1;
            ++FRealFrames;
        } else if (FEnded) {
            // Once the feed has ended, silence is expected, so it is not counted as an underrun.
            V0 = V1 = 0.0;
        } else {
            // The feed is late: hold the last level rather than jump to 0 V.
            V0 = FLast0;
            V1 = FLast1;
            ++FUnderruns;
        }
        return;
    }
}

void TDacPlayer::FillStep(uint32_t Step)
{
    TE140DACProperty& dac = *FVexa.DAC();
    const uint32_t first = Step * FStepFrames;
    for (uint32_t i = 0; i < FStepFrames; ++i) {
        double v0 = 0.0;
        double v1 = 0.0;
        NextFrame(v0, v1);
        dac.SetDACData(0, static_cast<int>(first + i), v0);
        dac.SetDACData(1, static_cast<int>(first + i), v1);
    }
}

void TDacPlayer::OnStepSwapping(uint32_t Playing)
{
    // Each announced step means the steps before it have been played: refill them in play order.
    Playing %= FSteps;
    // Refills every step from FNextStep up to Playing, wrapping round: with 4 steps, FNextStep 3
    // and Playing 1 refill steps 3 and 0.
    while (FNextStep != Playing) {
        ++FPlayedSteps;
        FillStep(FNextStep);
        FNextStep = (FNextStep + 1) % FSteps;
    }
}

}  // namespace vexa::session
