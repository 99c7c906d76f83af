#include "InstrumentSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "SessionErrors.h"
#include "VexaE140.h"
#include "VexaL791.h"

namespace vexa::session {
namespace {

// Blocks of about this much of the leader's time: a clock follower that stops is reported
// within one block, and a block is short next to what a ring holds.
constexpr double BlockSeconds = 0.05;
constexpr uint32_t MinBlockFrames = 32;
// Blocks every module's ring holds at least: between two turns nothing is read.
constexpr uint64_t RingBlocks = 16;
constexpr uint64_t MaxRingSamples = uint64_t{1} << 24;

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
    if (FModules.empty()) throw TSessionError("the instrument is closed");
    if (Modules.size() != FModules.size())
        throw TBadSetting("give the settings of every module: " + std::to_string(FModules.size()) + " modules, " +
                          std::to_string(Modules.size()) + " settings");
    if ((Request.Frames == 0) == (Request.TimeMs == 0)) throw TBadSetting("give frames or a time");
    if (Request.Leader >= FModules.size()) throw TBadSetting("the leader is not one of the modules");

    TInstrumentResult r;
    TInstrumentDescription& d = r.Description;
    d.Sync = Request.Sync;
    d.Leader = Request.Leader;
    std::vector<TVexaLComp*> components;
    for (size_t i = 0; i < FModules.size(); ++i) {
        TModuleSession& m = *FModules[i];
        TAdcSettings settings = Modules[i].Settings;
        settings.Unit = TFormatData::V;
        settings.Sync = TSync::None;
        try {
            m.ApplyAdcSettings(settings);
        } catch (const TBadSetting& e) {
            throw TBadSetting(m.Description() + ": " + e.what());
        }
        components.push_back(&m.Vexa());
        d.Modules.push_back({m.Serial(), m.Description(), m.Family(), settings.Table, 0.0});
    }

    TInstrument instrument(components, Request.Sync, Request.Leader);
    instrument.SetStartOutput(Request.StartOutput);
    if (std::string refusal = instrument.StartRefusal(); !refusal.empty())
        throw TBadSetting("the instrument cannot start: " + refusal);

    // Block length from the leader's settled rate (the set-up settles it).
    const TADCProperty& leaderAdc = FModules[Request.Leader]->Adc();
    uint32_t blockFrames = Request.BlockFrames;
    if (blockFrames == 0) {
        const double periodMs = leaderAdc.MeasurementPeriod() > 0.0 ? leaderAdc.MeasurementPeriod()
                                                                     : 1.0 / std::max(leaderAdc.Frequency(), 1.0);
        const double frameRate = 1000.0 / (periodMs * static_cast<double>(leaderAdc.ADCControlCount()));
        blockFrames = std::max<uint32_t>(MinBlockFrames, static_cast<uint32_t>(frameRate * BlockSeconds));
        if (Request.Frames != 0) blockFrames = static_cast<uint32_t>(std::min<uint64_t>(blockFrames, Request.Frames));
    }
    // Every ring holds RingBlocks blocks (a multiple of 32 samples).
    for (size_t i = 0; i < FModules.size(); ++i) {
        TADCProperty& adc = FModules[i]->Adc();
        const uint64_t wanted = std::min<uint64_t>(MaxRingSamples, (uint64_t{blockFrames} * adc.ADCControlCount() *
                                                                        RingBlocks + 31) / 32 * 32);
        if (Modules[i].Settings.BufferSamples == 0 && wanted > adc.SizeBuffer())
            adc.SetSizeBuffer(static_cast<uint32_t>(wanted));
    }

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
        if (!triggered && take != 0) {
            triggered = true;
            if (Request.Sync == TSyncMode::TtlStart && Hooks.Triggered) Hooks.Triggered();
        }
        if (r.Frames >= leaderFrameTarget) stopNow = true;
    });

    // An exception that leaves (a wait abandoned on Ctrl-C, a hook that throws) stops the
    // modules before the state the handler above refers to is gone.
    struct TStopOnExit {
        TInstrument& Instrument;
        ~TStopOnExit()
        {
            Instrument.SetOnMergedBlock({});
            Instrument.Stop();
        }
    } stopOnExit{instrument};

    for (size_t i = 0; i < FModules.size(); ++i) FModules[i]->ClearErrors();
    if (!instrument.Start(blockFrames)) throw TSessionError("the instrument did not start: " + instrument.Failure());
    for (size_t i = 0; i < FModules.size(); ++i) {
        const TADCProperty& adc = FModules[i]->Adc();
        const TADCProperty& clock = Request.Sync == TSyncMode::Clock ? leaderAdc : adc;
        d.Modules[i].RateKHz = clock.MeasurementPeriod() > 0.0 ? 1.0 / clock.MeasurementPeriod() : 0.0;
        d.Channels += d.Modules[i].Table.size();
    }
    d.ChannelOffsetsNs = instrument.Merger()->ChannelOffsetsNs();
    // The rate settled at the start; no block has come yet.
    const double leaderFrameRate =
        d.Modules[Request.Leader].RateKHz * 1000.0 / static_cast<double>(d.Modules[Request.Leader].Table.size());
    instrument.SetClockSlackFrames(static_cast<uint64_t>(std::ceil(leaderFrameRate * Request.ClockSlackMs / 1000.0)));
    if (Request.TimeMs != 0) {
        // The leader's frames that cover the time asked, at its settled rate.
        leaderFrameTarget =
            std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(leaderFrameRate * Request.TimeMs / 1000.0)));
    }
    try {
        Sink.Begin(d);
    } catch (const TSessionError&) {
        instrument.SetOnMergedBlock({});
        throw;
    }
    if (Hooks.Started) Hooks.Started(FModules[Request.Leader]->Description(), d.Modules[Request.Leader].RateKHz);

    while (!stopNow && sinkFailure.empty() && instrument.Failure().empty()) {
        if (Hooks.StopRequested && Hooks.StopRequested()) {
            r.Interrupted = true;
            break;
        }
        FModules.front()->Turn();
        instrument.Check();
        if (Hooks.Progress)
            Hooks.Progress(static_cast<double>(r.Frames) / static_cast<double>(leaderFrameTarget),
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
