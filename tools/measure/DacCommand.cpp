/*
 * Implements the dac command. ParseDacArgs decides between setting both outputs once and streaming
 * a waveform, and checks levels, amplitude, offset and frequency against the DAC's range and rate.
 * RunDac opens the module and either sets the outputs or hands a TDacStreamRequest to
 * PlayDacStream. The stream's stop test combines the context's stop request with an optional
 * duration, counted from the moment the stream reports it has started.
 */
#include "DacCommand.h"

#include <cmath>

#include "ArgList.h"
#include "DacStream.h"
#include "DateTime.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

// Output range of the DAC: +-5 V.
constexpr double FullScaleVolts = 5.0;
// The largest positive 16-bit code, the limit for --unit code.
constexpr double MaxCode = 32767.0;
// Words per second at divider 1; the two channels alternate word by word, so each channel
// gets half of them.
constexpr double BaseWordRateHz = 200000.0;
constexpr double ChannelsPerFrame = 2.0;

// Level limit for the chosen unit, applied symmetrically about 0: 5 for V, 5000 for mV, 32767 for
// code.
double LevelLimit(TFormatData unit)
{
    switch (unit) {
    case TFormatData::V: return FullScaleVolts;
    case TFormatData::mV: return FullScaleVolts * 1000.0;
    case TFormatData::Code: return MaxCode;
    }
    return 0.0;
}

int Stream(TModuleSession& module, const TDacOptions& o, const TToolContext& context)
{
    TDacStreamRequest request;
    request.Wave = o.Wave;
    request.Amplitude = o.Amplitude;
    request.Offset = o.Offset;
    request.FrequencyHz = o.FrequencyHz;
    request.Channels = o.Channels;
    request.Divider = o.Divider;
    TDateTime begin = Now();
    // Captures begin by reference, so the reset in started moves the duration's start; a
    // DurationMs of 0 disables the time limit. With --duration 500 the stop comes at the first
    // check made 500 ms or more after streaming began.
    const auto stop = [&] {
        return StopRequested(context) || (o.DurationMs != 0 && MilliSecondsBetween(begin, Now()) >= o.DurationMs);
    };
    const auto started = [&](double frameRateKHz) {
        *context.Err << "vexa-measure: streaming " << NumberText(frameRateKHz) << " kHz per channel on "
                     << module.Description() << "; Ctrl-C stops" << std::endl;
        // Time spent preparing the stream before it runs does not count toward --duration.
        begin = Now();
    };
    const TDacStreamEnd end = PlayDacStream(module, request, stop, started);
    *context.Out << "stream stopped; outputs at " << NumberText(end.Out0) << " V and " << NumberText(end.Out1) << " V\n";
    return ExitOk;
}

}  // namespace

std::string DacHelp()
{
    return "usage: vexa-measure dac --out0 X --out1 Y [--unit U]\n"
           "       vexa-measure dac --wave SHAPE --amplitude V --frequency HZ [options]\n"
           "\n"
           "Sets both DAC outputs of an E14-140 or L-791 once, or streams a waveform on an E14-140\n"
           "until Ctrl-C (or --duration); when the stream ends both outputs go to 0 V.\n"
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
                         "duration", "kind", "serial", "slot"},
                        {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TDacOptions o;
    o.Module = ParseModuleChoice(args);
    // Any set-once option makes this a set, any stream option a stream; giving only --unit still
    // sets both outputs, to 0.
    const bool once = args.Has("out0") || args.Has("out1") || args.Has("unit");
    const bool stream = args.Has("wave") || args.Has("amplitude") || args.Has("frequency") || args.Has("offset") ||
                        args.Has("channel") || args.Has("divider") || args.Has("duration");
    if (once && stream) throw TUsageError("give --out0/--out1 to set the outputs or --wave to stream, not both");
    if (!once && !stream) throw TUsageError("give --out0/--out1 to set the outputs or --wave to stream a waveform");

    if (once) {
        // The unit is read before the levels because their range depends on it: --unit mV --out0
        // 2500 passes, while --out0 7 in volts does not.
        if (const auto unit = args.Value("unit")) o.Unit = ParseUnit(*unit);
        const double limit = LevelLimit(o.Unit);
        if (const auto v = args.Value("out0")) o.Out0 = ParseNumber(*v, "--out0", -limit, limit);
        if (const auto v = args.Value("out1")) o.Out1 = ParseNumber(*v, "--out1", -limit, limit);
        return o;
    }
    o.Stream = true;
    // Checked against the parsed module kind before any stream option is read.
    if (o.Module.Kind != TFamily::E140) throw TUsageError("--wave: output streams are served on the E14-140 only");
    const auto wave = args.Value("wave");
    const auto amplitude = args.Value("amplitude");
    const auto frequency = args.Value("frequency");
    if (!wave || !amplitude || !frequency)
        throw TUsageError("a stream needs --wave, --amplitude and --frequency");
    o.Wave = ParseWaveKind(*wave);
    // The divider is read before the frequency, whose upper limit depends on it.
    if (const auto div = args.Value("divider")) o.Divider = static_cast<uint16_t>(ParseUnsigned(*div, "--divider", 1, 8));
    if (const auto offset = args.Value("offset"))
        o.Offset = ParseNumber(*offset, "--offset", -FullScaleVolts, FullScaleVolts);
    o.Amplitude = ParseNumber(*amplitude, "--amplitude", 0.0, FullScaleVolts);
    // ParseNumber allows 0, so zero is rejected here; the negated comparison also rejects a NaN.
    if (!(o.Amplitude > 0.0)) throw TUsageError("--amplitude: the amplitude must be above 0 V");
    // An offset of 2 V with an amplitude of 3 V reaches exactly 5 V and passes; an amplitude of
    // 3.5 V would swing to 5.5 V and is refused.
    if (std::abs(o.Offset) + o.Amplitude > FullScaleVolts)
        throw TUsageError("--amplitude/--offset: the waveform leaves the DAC's range of -5..5 V");
    // Half of each channel's sample rate: 200000 / 2 / 1 / 2 = 50000 Hz at divider 1, and 6250 Hz
    // at divider 8.
    const double nyquist = BaseWordRateHz / ChannelsPerFrame / o.Divider / 2.0;
    o.FrequencyHz = ParseNumber(*frequency, "--frequency", 0.0, nyquist);
    if (!(o.FrequencyHz > 0.0)) throw TUsageError("--frequency: the frequency must be above 0 Hz");
    if (const auto channel = args.Value("channel")) {
        // The channel choice becomes the bit mask of TDacOptions::Channels: 0 gives 1, 1 gives 2,
        // both gives 3.
        if (*channel == "0")
            o.Channels = 1;
        else if (*channel == "1")
            o.Channels = 2;
        else if (*channel == "both")
            o.Channels = 3;
        else
            throw TUsageError("--channel: '" + *channel + "' is not a channel (0, 1 or both)");
    }
    // The lower bound of 1 keeps a DurationMs of 0 meaning no limit.
    if (const auto duration = args.Value("duration"))
        o.DurationMs = static_cast<uint32_t>(ParseUnsigned(*duration, "--duration", 1, UINT32_MAX));
    return o;
}

int RunDac(const TDacOptions& Options, const TToolContext& Context)
{
    const std::unique_ptr<TModuleSession> module = OpenModule(Options.Module, Context);
    if (Options.Stream) return Stream(*module, Options, Context);
    try {
        module->DacSetBoth(Options.Out0, Options.Out1, Options.Unit);
    } catch (const TDeviceFailure& e) {
        // The component's text is kept after a prefix saying the outputs were not set, and the
        // failure leaves as TToolError.
        throw TToolError(std::string("the outputs were not set: ") + e.what());
    }
    *Context.Out << "outputs set on " << module->Description() << ": channel 0 = " << NumberText(Options.Out0) << ' '
                 << UnitName(Options.Unit) << ", channel 1 = " << NumberText(Options.Out1) << ' '
                 << UnitName(Options.Unit) << '\n';
    return ExitOk;
}

}  // namespace vexa::measure
