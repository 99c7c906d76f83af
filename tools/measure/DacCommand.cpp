#include "DacCommand.h"

#include <cmath>

#include "ArgList.h"
#include "DateTime.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

// Output range of the DAC: +-5 V.
constexpr double FullScaleVolts = 5.0;
constexpr double MaxCode = 32767.0;
// Ring buffer of the stream: 16384 frames in 4 steps (41 ms per step at the highest rate), so a
// refill is due well after each supervision step.
constexpr uint32_t StreamBufferWords = 32768;
constexpr uint32_t StreamSteps = 4;
// Words per second at divider 1; the two channels alternate word by word, so each channel
// gets half of them.
constexpr double BaseWordRateHz = 200000.0;
constexpr double ChannelsPerFrame = 2.0;

double LevelLimit(TFormatData unit)
{
    switch (unit) {
    case TFormatData::V: return FullScaleVolts;
    case TFormatData::mV: return FullScaleVolts * 1000.0;
    case TFormatData::Code: return MaxCode;
    }
    return 0.0;
}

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

void CheckErrors(const TErrorLog& errors, const std::string& what)
{
    if (!errors.Empty()) throw TToolError(what + ": " + errors.Text());
}

int Stream(TVexaE140& vexa, TErrorLog& errors, const TDacOptions& o, const TToolContext& context)
{
    TE140DACProperty& dac = *vexa.DAC();
    if (!vexa.IsDacPresent()) throw TToolError(TVexa::TextError(erNotSupported));
    dac.SetFormatData(TFormatData::V);
    dac.SetFrequencyDiv(o.Divider);
    dac.SetSizeBuffer(StreamBufferWords);
    dac.SetStepCount(StreamSteps);
    vexa.Lock();
    dac.DACParamInit();
    vexa.UnLock();
    CheckErrors(errors, "the DAC stream could not be set up");
    if (dac.ModifyDACParam() || !(dac.RealFrequency() > 0.0))
        throw TToolError("the DAC stream could not be set up: " + TVexa::TextError(erInitParam));

    const double frameRateHz = dac.RealFrequency() * 1000.0 / ChannelsPerFrame;
    const TWaveform wave(o.Wave, o.Amplitude, o.Offset, o.FrequencyHz, frameRateHz);
    const uint32_t frames = dac.SizeBuffer() / 2;
    const uint32_t stepFrames = dac.PageSize() / 2;
    const uint32_t steps = stepFrames == 0 ? 0 : frames / stepFrames;
    if (steps == 0) throw TToolError("the DAC stream could not be set up: " + TVexa::TextError(erInitParam));
    Fill(dac, wave, o.Channels, 0, frames, 0);

    // Each announced step means the steps before it have been played: refill them, in play order,
    // with the samples that follow the last ones written.
    uint32_t nextStep = 0;
    uint64_t nextSample = frames;
    vexa.SetOnDACStepSwapping([&](TObject*, uint32_t playing) {
        playing %= steps;
        while (nextStep != playing) {
            Fill(dac, wave, o.Channels, nextStep * stepFrames, stepFrames, nextSample);
            nextSample += stepFrames;
            nextStep = (nextStep + 1) % steps;
        }
    });
    dac.StartDACStream();
    CheckErrors(errors, "the DAC stream did not start");
    *context.Err << "vexa-measure: streaming " << NumberText(frameRateHz / 1000.0) << " kHz per channel on "
                 << ModuleDescription(vexa) << "; Ctrl-C stops" << std::endl;

    const TDateTime begin = Now();
    std::string failure;
    while (!StopRequested(context)) {
        if (o.DurationMs != 0 && MilliSecondsBetween(begin, Now()) >= o.DurationMs) break;
        PumpOnce(context, vexa);
        if (!errors.Empty()) {
            failure = errors.Text();
            break;
        }
        if (!vexa.Connect()) {
            failure = "the module was disconnected";
            break;
        }
    }
    vexa.SetOnDACStepSwapping({});
    dac.StopDACStream();
    if (!failure.empty()) throw TToolError(failure);
    *context.Out << "stream stopped; outputs at " << NumberText(dac.StopConstDAC0() / 1000.0) << " V and "
                 << NumberText(dac.StopConstDAC1() / 1000.0) << " V\n";
    return ExitOk;
}

}  // namespace

std::string DacHelp()
{
    return "usage: vexa-measure dac --out0 X --out1 Y [--unit U]\n"
           "       vexa-measure dac --wave SHAPE --amplitude V --frequency HZ [options]\n"
           "\n"
           "Sets both DAC outputs of an E14-140 once, or streams a waveform until Ctrl-C (or\n"
           "--duration); when the stream ends both outputs go to 0 V.\n"
           "\n"
           "Set once:\n"
           "  --out0 X        channel 0 level (default 0)\n"
           "  --out1 Y        channel 1 level (default 0)\n"
           "  --unit U        V (default, -5..5), mV (-5000..5000) or code (raw DAC code)\n"
           "Stream:\n"
           "  --wave SHAPE    sine, square or triangle\n"
           "  --amplitude V   peak amplitude in volts (above 0)\n"
           "  --frequency HZ  frequency in Hz, at most half the output rate\n"
           "  --offset V      level the waveform swings about, volts (default 0);\n"
           "                  |offset| + amplitude at most 5 V\n"
           "  --channel C     0, 1 or both (default both); the other channel holds 0 V\n"
           "  --divider N     output rate 200 kHz / N words, N = 1..8 (default 1); the channels\n"
           "                  alternate, so each gets 100 kHz / N samples\n"
           "  --duration MS   stop after MS milliseconds (default: run until Ctrl-C)\n"
           "  --help          this text\n"
           "Module:\n" +
           std::string(ModuleOptionsHelp) +
           "\n"
           "Exit codes: 0 done, 1 no module, the module refused or output lost, 2 bad arguments.\n";
}

TDacOptions ParseDacArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words,
                        {"out0", "out1", "unit", "wave", "amplitude", "frequency", "offset", "channel", "divider",
                         "duration", "serial", "slot"},
                        {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TDacOptions o;
    o.Module = ParseModuleChoice(args);
    const bool once = args.Has("out0") || args.Has("out1") || args.Has("unit");
    const bool stream = args.Has("wave") || args.Has("amplitude") || args.Has("frequency") || args.Has("offset") ||
                        args.Has("channel") || args.Has("divider") || args.Has("duration");
    if (once && stream) throw TUsageError("give --out0/--out1 to set the outputs or --wave to stream, not both");
    if (!once && !stream) throw TUsageError("give --out0/--out1 to set the outputs or --wave to stream a waveform");

    if (once) {
        if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
        const double limit = LevelLimit(o.Unit);
        if (const auto v = args.Value("out0")) o.Out0 = ParseNumber(*v, "--out0", -limit, limit);
        if (const auto v = args.Value("out1")) o.Out1 = ParseNumber(*v, "--out1", -limit, limit);
        return o;
    }
    o.Stream = true;
    const auto wave = args.Value("wave");
    const auto amplitude = args.Value("amplitude");
    const auto frequency = args.Value("frequency");
    if (!wave || !amplitude || !frequency)
        throw TUsageError("a stream needs --wave, --amplitude and --frequency");
    o.Wave = ParseWaveKind(*wave);
    if (const auto div = args.Value("divider")) o.Divider = static_cast<uint16_t>(ParseUnsigned(*div, "--divider", 1, 8));
    if (const auto offset = args.Value("offset"))
        o.Offset = ParseNumber(*offset, "--offset", -FullScaleVolts, FullScaleVolts);
    o.Amplitude = ParseNumber(*amplitude, "--amplitude", 0.0, FullScaleVolts);
    if (!(o.Amplitude > 0.0)) throw TUsageError("--amplitude: the amplitude must be above 0 V");
    if (std::abs(o.Offset) + o.Amplitude > FullScaleVolts)
        throw TUsageError("--amplitude/--offset: the waveform leaves the DAC's range of -5..5 V");
    const double nyquist = BaseWordRateHz / ChannelsPerFrame / o.Divider / 2.0;
    o.FrequencyHz = ParseNumber(*frequency, "--frequency", 0.0, nyquist);
    if (!(o.FrequencyHz > 0.0)) throw TUsageError("--frequency: the frequency must be above 0 Hz");
    if (const auto channel = args.Value("channel")) {
        if (*channel == "0")
            o.Channels = 1;
        else if (*channel == "1")
            o.Channels = 2;
        else if (*channel == "both")
            o.Channels = 3;
        else
            throw TUsageError("--channel: '" + *channel + "' is not a channel (0, 1 or both)");
    }
    if (const auto duration = args.Value("duration"))
        o.DurationMs = static_cast<uint32_t>(ParseUnsigned(*duration, "--duration", 1, UINT32_MAX));
    return o;
}

int RunDac(const TDacOptions& Options, const TToolContext& Context)
{
    TVexaE140 vexa(nullptr);
    TErrorLog errors;
    errors.Attach(vexa);
    vexa.SetOnConnect([](TObject*) {});
    ConnectModule(vexa, Options.Module);
    if (Options.Stream) return Stream(vexa, errors, Options, Context);

    vexa.DAC()->SetFormatData(Options.Unit);
    vexa.DAC()->DACASync2Channels(Options.Out0, Options.Out1);
    CheckErrors(errors, "the outputs were not set");
    *Context.Out << "outputs set on " << ModuleDescription(vexa) << ": channel 0 = " << NumberText(Options.Out0) << ' '
                 << UnitName(Options.Unit) << ", channel 1 = " << NumberText(Options.Out1) << ' '
                 << UnitName(Options.Unit) << '\n';
    return ExitOk;
}

}  // namespace vexa::measure
