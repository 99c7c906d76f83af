#include "DacStream.h"

#include "VexaE140.h"

namespace vexa::session {
namespace {

// Ring buffer of the stream: 16384 frames in 4 steps (41 ms per step at the highest rate), so a
// refill is due well after each supervision step.
constexpr uint32_t StreamBufferWords = 32768;
constexpr uint32_t StreamSteps = 4;
// The two channels alternate word by word, so each gets half of the words.
constexpr double ChannelsPerFrame = 2.0;

void Fill(TE140DACProperty& dac, const TWaveform& wave, unsigned channels, uint32_t firstFrame, uint32_t frames,
          uint64_t firstSample)
{
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = wave.Sample(firstSample + i);
        const int frame = static_cast<int>(firstFrame + i);
        dac.SetDACData(0, frame, (channels & 1u) != 0 ? v : 0.0);
        dac.SetDACData(1, frame, (channels & 2u) != 0 ? v : 0.0);
    }
}

void ThrowIfLogged(const TModuleSession& session, const std::string& what)
{
    const std::string logged = session.LoggedErrorText();
    if (!logged.empty()) throw TDeviceFailure(-1, what + ": " + logged);
}

// Takes the refill handler off and stops the stream whatever way the playing ends.
struct TStreamStop {
    TVexaE140& Vexa;
    ~TStreamStop()
    {
        Vexa.SetOnDACStepSwapping({});
        Vexa.DAC()->StopDACStream();
    }
};

}  // namespace

TDacStreamEnd PlayDacStream(TModuleSession& Session, const TDacStreamRequest& Request, const std::function<bool()>& Stop,
                            const std::function<void(double FrameRateKHz)>& Started)
{
    if (Session.Family() != TFamily::E140) throw TBadSetting("output streams are served on the E14-140 only");
    TVexaE140& vexa = static_cast<TVexaE140&>(Session.Vexa());
    TE140DACProperty& dac = *vexa.DAC();
    Session.ClearErrors();
    if (!vexa.IsDacPresent()) throw TDeviceFailure(erNotSupported, TVexa::TextError(erNotSupported));
    dac.SetFormatData(TFormatData::V);
    dac.SetFrequencyDiv(Request.Divider);
    dac.SetSizeBuffer(StreamBufferWords);
    dac.SetStepCount(StreamSteps);
    vexa.Lock();
    dac.DACParamInit();
    vexa.UnLock();
    ThrowIfLogged(Session, "the DAC stream could not be set up");
    if (dac.ModifyDACParam() || !(dac.RealFrequency() > 0.0))
        throw TDeviceFailure(erInitParam, "the DAC stream could not be set up: " + TVexa::TextError(erInitParam));

    const double frameRateHz = dac.RealFrequency() * 1000.0 / ChannelsPerFrame;
    const TWaveform wave(Request.Wave, Request.Amplitude, Request.Offset, Request.FrequencyHz, frameRateHz);
    const uint32_t frames = dac.SizeBuffer() / 2;
    const uint32_t stepFrames = dac.PageSize() / 2;
    const uint32_t steps = stepFrames == 0 ? 0 : frames / stepFrames;
    if (steps == 0) throw TDeviceFailure(erInitParam, "the DAC stream could not be set up: " + TVexa::TextError(erInitParam));
    Fill(dac, wave, Request.Channels, 0, frames, 0);

    // Each announced step means the steps before it have been played: refill them, in play order,
    // with the samples that follow the last ones written.
    uint32_t nextStep = 0;
    uint64_t nextSample = frames;
    vexa.SetOnDACStepSwapping([&](TObject*, uint32_t playing) {
        playing %= steps;
        while (nextStep != playing) {
            Fill(dac, wave, Request.Channels, nextStep * stepFrames, stepFrames, nextSample);
            nextSample += stepFrames;
            nextStep = (nextStep + 1) % steps;
        }
    });
    {
        TStreamStop stop{vexa};
        dac.StartDACStream();
        ThrowIfLogged(Session, "the DAC stream did not start");
        if (Started) Started(frameRateHz / 1000.0);
        while (!(Stop && Stop())) {
            Session.Turn();
            const std::string logged = Session.LoggedErrorText();
            if (!logged.empty()) throw TDeviceFailure(-1, logged);
            if (!vexa.Connect()) throw TDeviceFailure(-1, "the module was disconnected");
        }
    }
    return {dac.StopConstDAC0() / 1000.0, dac.StopConstDAC1() / 1000.0};
}

}  // namespace vexa::session
