#include "InstrumentStream.h"

#include <algorithm>
#include <cmath>

#include "InstrumentSetUp.h"
#include "SessionErrors.h"

namespace vexa::session {

TInstrumentStream::TInstrumentStream(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                                     const TInstrumentRequest& Request)
    : FSession(Session), FInstrument(InstrumentComponents(Session), Request.Sync, Request.Leader)
{
    ApplyInstrumentSettings(Session, Modules, Request, FInstrument, FDescription);
    // A stream has no length to keep its blocks within.
    TInstrumentRequest endless = Request;
    endless.Frames = 0;
    FBlockFrames = SizeInstrumentBlocks(Session, Modules, endless);
    FMaxQueuedFrames = uint64_t{FBlockFrames} * InstrumentRingBlocks;
    FInstrument.SetOnMergedBlock([this](const TMergedBlock& Block) { Enqueue(Block); });
    for (size_t i = 0; i < Session.ModuleCount(); ++i) Session.Module(i).ClearErrors();
    if (!FInstrument.Start(FBlockFrames)) throw TSessionError("the instrument did not start: " + FInstrument.Failure());
    InstrumentStarted(Session, Request, FInstrument, FDescription, 0.0);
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
