#include "InstrumentStream.h"

#include <algorithm>
#include <cmath>

#include "SessionErrors.h"

namespace vexa::session {
namespace {

// As the instrument session's measurements: blocks of about 50 ms of the leader's frames, rings
// of 16 blocks.
constexpr double BlockSeconds = 0.05;
constexpr uint32_t MinBlockFrames = 32;
constexpr uint64_t RingBlocks = 16;
constexpr uint64_t MaxRingSamples = uint64_t{1} << 24;

std::vector<TVexaLComp*> ComponentsOf(const TInstrumentSession& Session)
{
    if (Session.ModuleCount() == 0) throw TSessionError("the instrument is closed");
    std::vector<TVexaLComp*> components;
    for (size_t i = 0; i < Session.ModuleCount(); ++i) components.push_back(&Session.Module(i).Vexa());
    return components;
}

// The sample rate the driver settled (known once a stream was set up), else the one asked.
double SettledRateKHz(const TADCProperty& Adc)
{
    return Adc.MeasurementPeriod() > 0.0 ? 1.0 / Adc.MeasurementPeriod() : Adc.Frequency();
}

}  // namespace

TInstrumentStream::TInstrumentStream(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                                     const TInstrumentRequest& Request)
    : FSession(Session), FInstrument(ComponentsOf(Session), Request.Sync, Request.Leader)
{
    const size_t count = Session.ModuleCount();
    if (Modules.size() != count)
        throw TBadSetting("give the settings of every module: " + std::to_string(count) + " modules, " +
                          std::to_string(Modules.size()) + " settings");
    if (Request.Leader >= count) throw TBadSetting("the leader is not one of the modules");

    FDescription.Sync = Request.Sync;
    FDescription.Leader = Request.Leader;
    for (size_t i = 0; i < count; ++i) {
        TModuleSession& m = Session.Module(i);
        TAdcSettings settings = Modules[i].Settings;
        settings.Unit = TFormatData::V;
        settings.Sync = TSync::None;
        try {
            m.ApplyAdcSettings(settings);
        } catch (const TBadSetting& e) {
            throw TBadSetting(m.Description() + ": " + e.what());
        }
        FDescription.Modules.push_back({m.Serial(), m.Description(), m.Family(), settings.Table, 0.0});
    }
    FInstrument.SetStartOutput(Request.StartOutput);
    if (std::string refusal = FInstrument.StartRefusal(); !refusal.empty())
        throw TBadSetting("the instrument cannot start: " + refusal);

    const TADCProperty& leader = Session.Module(Request.Leader).Adc();
    FBlockFrames = Request.BlockFrames;
    if (FBlockFrames == 0) {
        const double frameRate = SettledRateKHz(leader) * 1000.0 / static_cast<double>(leader.ADCControlCount());
        FBlockFrames = std::max<uint32_t>(MinBlockFrames, static_cast<uint32_t>(frameRate * BlockSeconds));
    }
    // Every ring holds RingBlocks blocks (a multiple of 32 samples), unless the settings chose it.
    for (size_t i = 0; i < count; ++i) {
        TADCProperty& adc = Session.Module(i).Adc();
        const uint64_t wanted = std::min<uint64_t>(
            MaxRingSamples, (uint64_t{FBlockFrames} * adc.ADCControlCount() * RingBlocks + 31) / 32 * 32);
        if (Modules[i].Settings.BufferSamples == 0 && wanted > adc.SizeBuffer())
            adc.SetSizeBuffer(static_cast<uint32_t>(wanted));
    }
    FMaxQueuedFrames = uint64_t{FBlockFrames} * RingBlocks;

    FInstrument.SetOnMergedBlock([this](const TMergedBlock& Block) { Enqueue(Block); });
    for (size_t i = 0; i < count; ++i) Session.Module(i).ClearErrors();
    if (!FInstrument.Start(FBlockFrames)) throw TSessionError("the instrument did not start: " + FInstrument.Failure());
    for (size_t i = 0; i < count; ++i) {
        const TADCProperty& clock = Request.Sync == TSyncMode::Clock ? leader : Session.Module(i).Adc();
        FDescription.Modules[i].RateKHz = SettledRateKHz(clock);
        FDescription.Channels += FDescription.Modules[i].Table.size();
    }
    FDescription.ChannelOffsetsNs = FInstrument.Merger()->ChannelOffsetsNs();
    const TInstrumentModuleInfo& l = FDescription.Modules[Request.Leader];
    const double leaderFrameRate = l.RateKHz * 1000.0 / static_cast<double>(l.Table.size());
    FInstrument.SetClockSlackFrames(static_cast<uint64_t>(std::ceil(leaderFrameRate * Request.ClockSlackMs / 1000.0)));
}

TInstrumentStream::~TInstrumentStream() { Stop(); }

void TInstrumentStream::Enqueue(const TMergedBlock& Block)
{
    // Stop merges what the followers have not covered; nobody asks for it after a stop.
    if (!FInstrument.Running()) return;
    FQueue.push_back(Block);
    FQueuedFrames += Block.Frames;
    while (FQueuedFrames > FMaxQueuedFrames && FQueue.size() > 1) {
        FQueuedFrames -= FQueue.front().Frames;
        FDroppedFrames += FQueue.front().Frames;
        FQueue.pop_front();
    }
}

std::optional<TMergedBlock> TInstrumentStream::Next(const std::function<bool()>& StopRequested)
{
    while (FQueue.empty() && Running()) {
        if (StopRequested && StopRequested()) return std::nullopt;
        FSession.Module(0).Turn();
        FInstrument.Check();
    }
    if (FQueue.empty()) return std::nullopt;
    TMergedBlock block = std::move(FQueue.front());
    FQueue.pop_front();
    FQueuedFrames -= block.Frames;
    return block;
}

void TInstrumentStream::Stop()
{
    FInstrument.Stop();
    FQueue.clear();
    FQueuedFrames = 0;
}

TInstrumentModuleResult TInstrumentStream::ModuleState(size_t Module) const
{
    TInstrumentModuleResult r;
    r.DeliveredFrames = FInstrument.DeliveredFrames(Module);
    r.LostSamples = FInstrument.LostSamples(Module);
    r.Rate = FSession.Module(Module).Adc().BlockInfo().Rate;
    if (FInstrument.Merger() != nullptr) r.Alignment = FInstrument.Merger()->Alignment(Module);
    return r;
}

}  // namespace vexa::session
