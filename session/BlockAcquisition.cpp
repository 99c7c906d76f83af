#include "BlockAcquisition.h"

#include <algorithm>
#include <chrono>

#include "ControlTable.h"
#include "HostClock.h"
#include "Measurement.h"
#include "VexaLComp.h"

namespace vexa::session {
namespace {

// Ring buffer asked of the driver, in samples: the slack the reader has before the module
// overwrites what it has not read (0.2 s at 20 million samples a second).
constexpr uint32_t RingSamples = uint32_t{1} << 22;
// Samples of one Cycle block of a long measurement by count; the frames are taken from the
// lists after every supervision step, so this bounds memory, not latency.
constexpr uint64_t BlockSamples = uint64_t{1} << 19;

double ExpectedMs(const TAcquisitionRequest& r, double rateKHz)
{
    if (r.TimeMs != 0) return static_cast<double>(r.TimeMs) * r.Cycle;
    if (!(rateKHz > 0.0)) return 0.0;
    return static_cast<double>(r.Frames) * static_cast<double>(r.Settings.Table.size()) / rateKHz;
}

// The running measurement: its state lives here while the component's handler writes to it.
class TRun {
public:
    TRun(TModuleSession& Session, const TAcquisitionRequest& Request, TBlockSink& Sink)
        : S(Session), R(Request), Sink(Sink), Adc(Session.Adc()), Channels(Request.Settings.Table.size()),
          Timed(Request.TimeMs != 0), Total(Timed ? 0 : Request.Frames),
          BlockFrames(Timed ? 0 : std::min<uint64_t>(Total, std::max<uint64_t>(1, BlockSamples / Channels))),
          CycleMode(Timed ? Request.Cycle > 1 : BlockFrames < Total)
    {
    }

    // Complete frames from the lists to the sink, no more than the frames asked.
    void Deliver()
    {
        Codes.clear();
        const size_t frames = HarvestFrames(Adc, R.Settings.Table, Codes);
        Sampled = Sampled || frames != 0;
        const uint64_t lost = Adc.LostSampleCount();
        TBlockInfo info;
        info.LostSamplesBefore = lost - LostSeen;
        // A loss jumps the index by the frames it covered (whole ones; the component's block
        // info sets the index right again at its next block).
        NextFrame += (info.LostSamplesBefore + Channels - 1) / Channels;
        LostSeen = lost;
        const uint64_t take = Timed ? frames : std::min<uint64_t>(frames, Total - Result.Frames);
        if (take == 0) return;
        info.FirstFrame = NextFrame;
        info.Frames = take;
        const THostTime now = HostNow();
        info.HostTimeValid = true;
        info.HostMonotonicRawNs = now.MonotonicRawNs;
        info.HostRealtimeNs = now.RealtimeNs;
        if (Delivered) info.Rate = Adc.BlockInfo().Rate;
        Sink.Block(info, std::span<const int16_t>(Codes.data(), static_cast<size_t>(take) * Channels));
        NextFrame += take;
        Result.Frames += take;
    }

    void Fail(const std::string& why)
    {
        Result.Failure = why;
        Done = true;
        Adc.StopADCStream();
    }

    // OnReadData: the component delivered a block.
    void BlockEnded()
    {
        try {
            Deliver();
        } catch (const TSessionError& e) {
            Fail(e.what());
            return;
        }
        Delivered = true;
        // The component's count of the frames so far, losses placed where they happened.
        NextFrame = Adc.BlockInfo().EndFrame();
        ++Periods;
        if (Timed ? Periods >= R.Cycle : Result.Frames >= Total) {
            Done = true;
            // Outside Cycle mode the component ends the measurement itself.
            if (CycleMode) Adc.StopADCStream();
        } else if (!Timed) {
            // Hands the lists back: scanning goes on with the next block.
            Adc.SetStopScanADCData(false);
        }
    }

    TModuleSession& S;
    const TAcquisitionRequest& R;
    TBlockSink& Sink;
    TADCProperty& Adc;
    const size_t Channels;
    const bool Timed;
    const uint64_t Total;
    const uint64_t BlockFrames;
    const bool CycleMode;

    TAcquisitionResult Result;
    bool Done = false;
    bool Sampled = false;    // the module has delivered samples: a trigger has fired
    bool Delivered = false;  // the component has delivered a block of this measurement
    uint32_t Periods = 0;
    uint64_t NextFrame = 0;
    uint64_t LostSeen = 0;
    std::vector<int16_t> Codes;
};

void CheckServed(const TAcquisitionRequest& r)
{
    if (r.Settings.Table.empty()) throw TBadSetting("table: give at least one logical channel");
    if ((r.Frames == 0) == (r.TimeMs == 0)) throw TBadSetting("give frames or a time");
    for (uint32_t word : r.Settings.Table)
        if (ControlWordAveraging(word) != 0)
            throw TBadSetting("table: an averaged entry gives no value in every frame; a measurement in blocks of "
                              "whole frames takes entries without averaging");
}

// Takes the handler off the component whatever way the measurement ends.
struct THandlerReset {
    TVexaLComp& Vexa;
    ~THandlerReset() { Vexa.SetOnReadData({}); }
};

}  // namespace

TAcquisitionResult AcquireBlocks(TModuleSession& Session, const TAcquisitionRequest& Request, TBlockSink& Sink,
                                 const TAcquisitionHooks& Hooks)
{
    CheckServed(Request);
    TVexaLComp& vexa = Session.Vexa();
    TRun run(Session, Request, Sink);
    TAcquisitionResult& r = run.Result;
    r.Module = Session.Description();
    r.Koef = Session.AdcCalibration();

    TAdcSettings settings = Request.Settings;
    // The lists hold raw codes: the raw file takes them as they are, the sinks convert them.
    settings.Unit = TFormatData::Code;
    if (settings.BufferSamples == 0) settings.BufferSamples = RingSamples;
    Session.ApplyAdcSettings(settings, true);
    TADCProperty& adc = run.Adc;
    adc.SetCycle(run.CycleMode);

    THandlerReset reset{vexa};
    vexa.SetOnReadData([&run](TObject*) { run.BlockEnded(); });
    if (run.Timed)
        adc.SetADCMeasuringTime(Request.TimeMs);
    else
        adc.SetADCMeasuringCount(static_cast<uint32_t>(run.BlockFrames));
    const std::string errors = Session.LoggedErrorText();
    if (!errors.empty()) {
        adc.StopADCStream();
        throw TDeviceFailure(-1, "the measurement did not start: " + errors);
    }
    if ((vexa.StatusVexa() & StatusADCRunning) == 0)
        throw TDeviceFailure(-1, "the measurement did not start: the module refused the settings");
    if (adc.MeasurementPeriod() > 0.0) r.RateKHz = 1.0 / adc.MeasurementPeriod();

    TStreamDescription description;
    description.Family = Session.Family();
    description.Module = r.Module;
    description.Serial = Session.Serial();
    description.Name = Session.Name();
    description.Revision = Session.Revision();
    description.Table = Request.Settings.Table;
    description.Unit = Request.Settings.Unit;
    description.RateKHz = r.RateKHz;
    description.Koef = r.Koef;
    description.Timed = Request.Settings.Sync != TSync::TtlFrame;
    description.StartedByPulse = Request.Settings.Sync == TSync::Ttl;
    try {
        Sink.Begin(description);
    } catch (const TSessionError&) {
        adc.StopADCStream();
        throw;
    }
    if (Hooks.Started) Hooks.Started(r.Module, r.RateKHz);

    bool waiting = Request.Settings.Sync != TSync::None;
    // Said once, as soon as samples are seen: also after the step that brought the first samples
    // and ended a short measurement at once.
    const auto announceTrigger = [&] {
        if (!waiting || (!run.Sampled && HeldSamples(adc, Request.Settings.Table) == 0)) return;
        waiting = false;
        if (Hooks.Triggered) Hooks.Triggered();
    };
    const double expectedMs = ExpectedMs(Request, r.RateKHz);
    const auto begin = std::chrono::steady_clock::now();
    while (!run.Done) {
        if (Hooks.StopRequested && Hooks.StopRequested()) {
            r.Interrupted = true;
            break;
        }
        Session.Turn();
        announceTrigger();
        if (run.Done) break;
        const std::string logged = Session.LoggedErrorText();
        if (!logged.empty()) {
            r.Failure = logged;
            break;
        }
        if (!vexa.Connect()) {
            r.Failure = "the module was disconnected";
            break;
        }
        if ((vexa.StatusVexa() & StatusADCRunning) == 0) {
            r.Failure = "the measurement stopped unexpectedly";
            break;
        }
        // Between blocks too: the lists never hold more than one step's samples.
        try {
            run.Deliver();
            Sink.Idle();
        } catch (const TSessionError& e) {
            run.Fail(e.what());
            break;
        }
        if (Hooks.Progress && expectedMs > 0.0) {
            double fraction = 0.0;
            if (run.Timed)
                fraction = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
                           expectedMs;
            else
                fraction = static_cast<double>(r.Frames) / static_cast<double>(run.Total);
            Hooks.Progress(fraction, waiting);
        }
    }
    if (!run.Done || (vexa.StatusVexa() & StatusADCRunning) != 0) adc.StopADCStream();
    if (r.Failure.empty()) {
        try {
            run.Deliver();
        } catch (const TSessionError& e) {
            r.Failure = e.what();
        }
    }
    announceTrigger();
    r.LostSamples = adc.LostSampleCount();
    if (run.Delivered) r.Rate = adc.BlockInfo().Rate;

    TStreamSummary summary;
    summary.Frames = r.Frames;
    summary.LostSamples = r.LostSamples;
    summary.Rate = r.Rate;
    summary.Interrupted = r.Interrupted;
    summary.Failure = r.Failure;
    try {
        Sink.End(summary);
    } catch (const TSessionError& e) {
        if (r.Failure.empty()) r.Failure = e.what();
    }
    return r;
}

}  // namespace vexa::session
