#include "InstrumentSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "InstrumentSetUp.h"
#include "SessionErrors.h"
#include "VexaE140.h"
#include "VexaL791.h"

namespace vexa::session {
namespace {

// Rows held back unless the request says otherwise: the rate estimates of 5 s place a
// follower's rows within tens of us where the first blocks' were off by hundreds.
constexpr double AcquireHoldSeconds = 5.0;

std::unique_ptr<TModuleSession> OpenBySerial(const std::string& Serial, const TWaitFn& Wait)
{
    try {
        return std::make_unique<TModuleSession>(TFamily::E140, Serial, std::nullopt, Wait);
    } catch (const TNoDevice&) {
    }
    try {
        return std::make_unique<TModuleSession>(TFamily::L791, Serial, std::nullopt, Wait);
    } catch (const TNoDevice&) {
        throw TNoDevice("no E14-140 or L-791 with serial number " + Serial + " found");
    }
}

// The merged block cut to its first Frames rows.
TMergedBlock Cut(const TMergedBlock& Block, size_t Frames)
{
    TMergedBlock cut = Block;
    cut.Frames = Frames;
    cut.Values.resize(Frames * Block.Channels);
    cut.Present.resize(Frames * Block.Alignment.size());
    return cut;
}

}  // namespace

void TInstrumentSink::ModuleBlock(size_t, const TBlockInfo&, std::span<const int16_t>) {}

TInstrumentSession::TInstrumentSession(const std::vector<std::string>& Serials, TWaitFn Wait) : FWait(std::move(Wait))
{
    if (Serials.empty()) throw TBadSetting("an instrument needs at least one module");
    std::set<std::string> seen;
    for (const std::string& serial : Serials) {
        if (serial.empty()) throw TBadSetting("a module's serial number is empty");
        if (!seen.insert(serial).second) throw TBadSetting("module " + serial + " is named twice");
    }
    try {
        for (const std::string& serial : Serials) FModules.push_back(OpenBySerial(serial, FWait));
    } catch (...) {
        Close();
        throw;
    }
}

TInstrumentSession::~TInstrumentSession() { Close(); }

void TInstrumentSession::Close()
{
    // The last opened closes first.
    while (!FModules.empty()) FModules.pop_back();
}

TInstrumentResult TInstrumentSession::Acquire(const std::vector<TInstrumentModule>& Modules,
                                              const TInstrumentRequest& Request, TInstrumentSink& Sink,
                                              const TAcquisitionHooks& Hooks)
{
    TInstrument instrument(InstrumentComponents(*this), Request.Sync, Request.Leader);
    if ((Request.Frames == 0) == (Request.TimeMs == 0)) throw TBadSetting("give frames or a time");
    TInstrumentResult r;
    TInstrumentDescription& d = r.Description;
    ApplyInstrumentSettings(*this, Modules, Request, instrument, d);
    const uint32_t blockFrames = SizeInstrumentBlocks(*this, Modules, Request);

    uint64_t leaderFrameTarget = Request.Frames;
    bool stopNow = false;
    bool triggered = false;
    std::string sinkFailure;
    instrument.SetOnMergedBlock([&](const TMergedBlock& block) {
        if (stopNow || !sinkFailure.empty()) return;
        const uint64_t room = leaderFrameTarget - r.Frames;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(room, block.Frames));
        try {
            if (take == block.Frames)
                Sink.Block(block);
            else
                Sink.Block(Cut(block, take));
        } catch (const TSessionError& e) {
            sinkFailure = e.what();
            return;
        }
        r.Frames += take;
        if (r.Frames >= leaderFrameTarget) stopNow = true;
    });

    bool begun = false;
    instrument.SetOnModuleBlock([&](size_t module, const TBlockInfo& info, std::span<const int16_t> codes) {
        if (!begun || !sinkFailure.empty()) return;
        try {
            Sink.ModuleBlock(module, info, codes);
        } catch (const TSessionError& e) {
            sinkFailure = e.what();
        }
    });

    // An exception that leaves (a wait abandoned on Ctrl-C, a hook that throws) stops the
    // modules before the state the handler above refers to is gone; the rows held back that
    // every module covered reach the sink first, as those merged before them did.
    struct TStopOnExit {
        TInstrument& Instrument;
        ~TStopOnExit()
        {
            try {
                if (Instrument.Running() && Instrument.Failure().empty()) Instrument.SetHoldFrames(0);
            } catch (...) {
                // Already unwinding: a sink that fails now loses only these rows.
            }
            Instrument.SetOnMergedBlock({});
            Instrument.SetOnModuleBlock({});
            Instrument.Stop();
        }
    } stopOnExit{instrument};

    for (size_t i = 0; i < FModules.size(); ++i) FModules[i]->ClearErrors();
    if (!instrument.Start(blockFrames)) throw TSessionError("the instrument did not start: " + instrument.Failure());
    const double leaderFrameRate = InstrumentStarted(*this, Request, instrument, d, AcquireHoldSeconds);
    if (Request.TimeMs != 0) {
        // The leader's frames that cover the time asked, at its settled rate.
        leaderFrameTarget =
            std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(leaderFrameRate * Request.TimeMs / 1000.0)));
    }
    // A hold longer than the measurement keeps it whole until its end.
    instrument.SetHoldFrames(std::min(instrument.HoldFrames(), leaderFrameTarget));
    try {
        Sink.Begin(d);
    } catch (const TSessionError&) {
        instrument.SetOnMergedBlock({});
        instrument.SetOnModuleBlock({});
        throw;
    }
    begun = true;
    if (Hooks.Started) Hooks.Started(FModules[Request.Leader]->Description(), d.Modules[Request.Leader].RateKHz);

    while (!stopNow && sinkFailure.empty() && instrument.Failure().empty()) {
        if (Hooks.StopRequested && Hooks.StopRequested()) {
            r.Interrupted = true;
            break;
        }
        FModules.front()->Turn();
        instrument.Check();
        const uint64_t leaderFrames = std::min(instrument.DeliveredFrames(Request.Leader), leaderFrameTarget);
        if (!triggered && leaderFrames != 0) {
            triggered = true;
            if (Request.Sync == TSyncMode::TtlStart && Hooks.Triggered) Hooks.Triggered();
        }
        // The leader has the whole measurement: the rows held back are merged as the followers
        // cover them, with the rates measured over all of it.
        if (leaderFrames == leaderFrameTarget && instrument.HoldFrames() != 0) instrument.SetHoldFrames(0);
        if (Hooks.Progress)
            Hooks.Progress(static_cast<double>(std::max(r.Frames, leaderFrames)) / static_cast<double>(leaderFrameTarget),
                           Request.Sync == TSyncMode::TtlStart && !triggered);
    }
    // What the followers have not covered is merged now (not after a failure).
    instrument.Stop();
    r.Failure = !instrument.Failure().empty() ? instrument.Failure() : sinkFailure;
    r.FailedModule = instrument.FailedModule();
    for (size_t i = 0; i < FModules.size(); ++i) {
        TInstrumentModuleResult m;
        m.DeliveredFrames = instrument.DeliveredFrames(i);
        m.LostSamples = instrument.LostSamples(i);
        m.Rate = FModules[i]->Adc().BlockInfo().Rate;
        m.Alignment = instrument.Merger()->Alignment(i);
        r.Modules.push_back(m);
    }
    try {
        Sink.End(r);
    } catch (const TSessionError& e) {
        if (r.Failure.empty()) r.Failure = e.what();
    }
    return r;
}

}  // namespace vexa::session
