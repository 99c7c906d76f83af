// A continuous measurement of several modules as one instrument, taken step by step: started,
// asked for its next merged block as often as the caller likes, stopped. The form a program
// that must return between blocks (a Python generator) builds on; TInstrumentSession::Acquire
// runs a measurement of known length to a sink in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Instrument.h"
#include "InstrumentSession.h"

namespace vexa::session {

/// Every module of a TInstrumentSession measuring continuously in Request.Sync. All of it runs
/// on the thread that owns the modules: Next runs the supervision turns (through the session's
/// wait function) until a merged block is there, so nothing is read between two calls and no
/// other thread is needed. Merged blocks that come together in one wait are queued, at most
/// MaxQueuedFrames() frames: beyond that the oldest are dropped and counted (DroppedFrames), and
/// the next block's FirstFrame jumps by exactly what was dropped.
class TInstrumentStream {
public:
    /// Sets the modules of Modules (one per open module of Session, in its order) up and starts
    /// them as one; Request.Frames and TimeMs are not used, Request.BlockFrames and ClockSlackMs
    /// as Acquire takes them, Request.HoldSeconds unset holds nothing back (a stream is for
    /// watching as it comes: 5 s of latency would surprise). Throws as Acquire does before anything runs: TBadSetting for settings a module refuses
    /// or an instrument that refuses to start (naming the module), TSessionError when a module
    /// does not start. Session must outlive the stream.
    ///
    /// Record (not owned, may be null): a sink that gets the run as it is measured, whether the
    /// caller asks for the blocks or not: Begin once started (its TSessionError stops the modules
    /// and is thrown), every module's blocks (ModuleBlock) and every merged block as merged,
    /// before the queue, and End at Stop. A TSessionError of Record during the run ends the
    /// stream (Failure names it, RecordingFailed is true) and the sink gets no more calls.
    TInstrumentStream(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                      const TInstrumentRequest& Request, TInstrumentSink* Record = nullptr);
    /// Stops the modules (Stop); a failure of the recording's End is lost (call Stop to see it).
    ~TInstrumentStream();
    TInstrumentStream(const TInstrumentStream&) = delete;
    TInstrumentStream& operator=(const TInstrumentStream&) = delete;

    /// The modules, merged columns and conversion offsets as started.
    const TInstrumentDescription& Description() const { return FDescription; }
    /// Frames of every module's blocks.
    uint32_t BlockFrames() const { return FBlockFrames; }

    /// The next merged block (rows on the leader's index, NaN and Present 0 where a module's
    /// data is missing), waiting for it; nullopt once the stream has ended: stopped, or broken
    /// off by a module's failure (Failure names it). Blocks merged before a failure come first.
    /// StopRequested is polled before every turn: true returns nullopt at once, the stream left
    /// running (the caller stops it or asks again).
    std::optional<TMergedBlock> Next(const std::function<bool()>& StopRequested = {});

    /// Stops every module and ends the recording (Record's End, whose TSessionError is thrown
    /// once); the blocks still queued are dropped. Nothing when stopped already.
    void Stop();
    bool Running() const
    {
        return FInstrument.Running() && FInstrument.Failure().empty() && FRecordFailure.empty();
    }

    /// The failure that ended the stream, naming the module or the recording; empty when none.
    const std::string& Failure() const
    {
        return FInstrument.Failure().empty() ? FRecordFailure : FInstrument.Failure();
    }
    /// The recording failed, not a module.
    bool RecordingFailed() const { return FInstrument.Failure().empty() && !FRecordFailure.empty(); }
    std::optional<size_t> FailedModule() const { return FInstrument.FailedModule(); }

    /// How a module fares so far: frames delivered, samples lost, its measured rate, and its
    /// alignment on the leader's timeline as it stands.
    TInstrumentModuleResult ModuleState(size_t Module) const;

    /// Merged frames dropped from the queue since the start.
    uint64_t DroppedFrames() const { return FDroppedFrames; }
    /// Merged frames the queue holds at most: what every module's ring holds.
    uint64_t MaxQueuedFrames() const { return FMaxQueuedFrames; }

private:
    void Enqueue(const TMergedBlock& Block);
    void Recorded(const std::function<void(TInstrumentSink&)>& Call);

    TInstrumentSession& FSession;
    TInstrumentDescription FDescription;
    TInstrument FInstrument;
    uint32_t FBlockFrames = 0;
    std::deque<TMergedBlock> FQueue;
    uint64_t FQueuedFrames = 0;
    uint64_t FMaxQueuedFrames = 0;
    uint64_t FDroppedFrames = 0;
    TInstrumentSink* FRecord = nullptr;
    std::string FRecordFailure;
};

}  // namespace vexa::session
