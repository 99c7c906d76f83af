#include "InstrumentStream.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "InstrumentSetUp.h"
#include "SessionErrors.h"

namespace vexa::session {

TInstrumentStream::TInstrumentStream(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                                     const TInstrumentRequest& Request, TInstrumentSink* Record)
    : FSession(Session), FInstrument(InstrumentComponents(Session), Request.Sync, Request.Leader), FRecord(Record)
{
    ApplyInstrumentSettings(Session, Modules, Request, FInstrument, FDescription);
    // A stream has no length to keep its blocks within.
    TInstrumentRequest endless = Request;
    endless.Frames = 0;
    FBlockFrames = SizeInstrumentBlocks(Session, Modules, endless);
    FMaxQueuedFrames = uint64_t{FBlockFrames} * InstrumentRingBlocks;
    FInstrument.SetOnMergedBlock([this](const TMergedBlock& Block) { Enqueue(Block); });
    if (FRecord != nullptr)
        FInstrument.SetOnModuleBlock([this](size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes) {
            Recorded([&](TInstrumentSink& r) { r.ModuleBlock(Module, Info, Codes); });
        });
    for (size_t i = 0; i < Session.ModuleCount(); ++i) Session.Module(i).ClearErrors();
    if (!FInstrument.Start(FBlockFrames)) throw TSessionError("the instrument did not start: " + FInstrument.Failure());
    InstrumentStarted(Session, Request, FInstrument, FDescription, 0.0);
    if (FRecord != nullptr) {
        // Blocks arrive only in the turns Next runs: the sink has begun before the first.
        try {
            FRecord->Begin(FDescription);
        } catch (...) {
            FRecord = nullptr;
            FInstrument.Stop();
            throw;
        }
    }
}

TInstrumentStream::~TInstrumentStream()
{
    try {
        Stop();
    } catch (const TSessionError&) {
        // Lost with the stream: a caller that needs it calls Stop.
    }
}

void TInstrumentStream::Recorded(const std::function<void(TInstrumentSink&)>& Call)
{
    if (FRecord == nullptr || !FRecordFailure.empty()) return;
    try {
        Call(*FRecord);
    } catch (const TSessionError& e) {
        // Ends the stream at the end of this turn (Running turns false); the sink is done.
        FRecordFailure = e.what();
    }
}

void TInstrumentStream::Enqueue(const TMergedBlock& Block)
{
    // Stop merges what the followers have not covered; nobody asks for it after a stop.
    if (!FInstrument.Running()) return;
    Recorded([&](TInstrumentSink& r) { r.Block(Block); });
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
    TInstrumentSink* record = std::exchange(FRecord, nullptr);
    // A recording that failed gets no more calls.
    if (record == nullptr || !FRecordFailure.empty()) return;
    // The run's end as it stands: every module's frames, rate and alignment.
    TInstrumentResult r;
    r.Description = FDescription;
    r.Frames = FInstrument.MergedFrames();
    for (size_t i = 0; i < FDescription.Modules.size(); ++i) r.Modules.push_back(ModuleState(i));
    r.Failure = Failure();
    r.FailedModule = FailedModule();
    record->End(r);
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
