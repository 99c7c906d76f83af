// Several module components started and stopped as one instrument, their blocks merged onto
// the leader's frame index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "InstrumentTimeline.h"
#include "SyncMode.h"
#include "VexaLComp.h"

namespace vexa {

/// A module's digital output that drives the lab's TTL start line (ttl-start): the instrument
/// pulses it once every module is armed.
struct TInstrumentStartOutput {
    size_t Module = 0;    ///< index into the instrument's modules
    uint32_t DioBit = 0;  ///< digital output line, 0..15
};

/// Several E14-140s and L-791s (not owned; each connected, with its control table, rate and
/// buffer set) as one instrument with one sync mode:
/// - clock: the leader passes its conversion clock out (E140ClockTrans) and the followers
///   convert on it (E140ExtClock, no start synchronisation); followers are armed first and the
///   leader started last, so frame n is the same instant on every module. Only E14-140s, every
///   table of the same length.
/// - ttl-start: every module waits for one TTL start (E140TTLStartSync, L791TTLStartSync) and
///   runs on its own clock. The pulse comes from the lab's line, or from StartOutput, pulsed
///   after every module is armed.
/// - none: a software start, one module after another.
///
/// Every module runs in Cycle blocks of the same number of frames, read as codes: each block is
/// raised as the module delivered it (OnModuleBlock, for a recording of its codes), then
/// converted to volts as the module itself would (ConvertReadingCode with its table's ranges and
/// calibration) and, with its TBlockInfo, goes into a TTimelineMerger; every merged block that results is
/// raised through OnMergedBlock. All of this happens on the main thread, in the modules'
/// OnReadData, which the instrument takes over while it runs (their OnReadData, OnError and
/// OnDisConnect are put back by Stop).
///
/// A module that reports an error, is disconnected or whose stream stops ends the run: every
/// module is stopped, OnFailure names it, Failure() keeps the text. In clock mode a follower
/// whose clock does not arrive is found by its count, in Check, after every module's
/// supervision step of the turn has run: with the leader's deliveries ending at frame E, every
/// follower must have delivered its frames up to E - BlockFrames - ClockSlackFrames (one block,
/// and the slack set for the follower's transfer delay; 0 by default). Within one turn every
/// module reads what its ring holds, so a backlog (a caller that held the turns up) is read by
/// all of them before the judgement and never raises it. A follower whose clock stops at frame C
/// is reported at the end of the turn in which the leader's deliveries pass the end of the
/// follower's last whole block before C by more than one block and the slack: with no slack, at
/// most two blocks of the leader's frames after C.
class TInstrument {
public:
    using TMergedBlockEvent = std::function<void(const TMergedBlock& Block)>;
    using TFailureEvent = std::function<void(size_t Module, const std::string& Text)>;
    using TModuleBlockEvent =
        std::function<void(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes)>;

    /// Leader: index into Modules (default the first).
    TInstrument(std::vector<TVexaLComp*> Modules, TSyncMode Mode, size_t Leader = 0);
    /// Stops a run still going.
    ~TInstrument();
    TInstrument(const TInstrument&) = delete;
    TInstrument& operator=(const TInstrument&) = delete;

    const std::vector<TVexaLComp*>& Modules() const { return FModules; }
    TSyncMode Mode() const { return FMode; }
    size_t Leader() const { return FLeader; }

    /// ttl-start: the output that gives the start pulse; unset (the default): the lab's line.
    const std::optional<TInstrumentStartOutput>& StartOutput() const { return FStartOutput; }
    void SetStartOutput(std::optional<TInstrumentStartOutput> Value) { FStartOutput = Value; }

    /// Clock mode: leader frames a follower's deliveries may trail by beyond one block.
    uint64_t ClockSlackFrames() const { return FClockSlackFrames; }
    void SetClockSlackFrames(uint64_t Value) { FClockSlackFrames = Value; }

    /// Leader rows the merger keeps back behind the leader's latest frame (TTimelineMerger's
    /// HoldFrames): a follower's rows are then placed with a longer run's rate estimate. 0 (the
    /// default) merges rows as soon as every module has covered them. May change while running:
    /// a smaller hold merges what it no longer keeps back at once. A failure merges the rows
    /// every module covered before the run ends; Stop after a normal end merges the rest.
    uint64_t HoldFrames() const { return FHoldFrames; }
    void SetHoldFrames(uint64_t Value);

    /// Why the instrument cannot start as it stands, naming the module and the reason; empty
    /// when it can. Start refuses with this text.
    std::string StartRefusal() const;

    /// Sets every module up and starts them in the mode's order, in blocks of BlockFrames frames
    /// (at least 1). False, with Failure() set and every module stopped, when it is refused or a
    /// module does not start. A running instrument is stopped first.
    bool Start(uint32_t BlockFrames);
    /// Stops every module, merges what the followers have not covered (Finish) and puts the
    /// modules' handlers and synchronisation back. Nothing when not running.
    void Stop();
    /// Between Start and Stop (also after a failure ended the streams, until Stop).
    bool Running() const { return FRunning; }

    /// Checks every module after a supervision turn: connected, its stream running and, on one
    /// clock, a follower's count not behind the leader's. Call it from the loop that runs the
    /// turns, after every turn; failures found in the handlers need no call.
    void Check();

    /// The failure that ended the run (or refused the start); empty when none.
    const std::string& Failure() const { return FFailure; }
    /// The module the failure names, if one.
    std::optional<size_t> FailedModule() const { return FFailedModule; }

    /// "E14-140 №1D356895": the module's family and serial number.
    std::string ModuleName(size_t Module) const;
    /// Frames the module delivered in whole blocks since the start (gaps counted).
    uint64_t DeliveredFrames(size_t Module) const;
    /// Samples the module lost since the start.
    uint64_t LostSamples(size_t Module) const;
    /// The merger of the running or last run (null before the first start).
    const TTimelineMerger* Merger() const { return FMerger.get(); }
    /// Frames merged and raised since the start.
    uint64_t MergedFrames() const { return FMergedFrames; }

    /// Each merged block, in order on the leader's frame index, as the modules deliver.
    void SetOnMergedBlock(TMergedBlockEvent Event) { FOnMergedBlock = std::move(Event); }
    /// Each module's block as it delivered it, before it is merged: Info.Frames whole frames of
    /// codes, one per table position, frame after frame.
    void SetOnModuleBlock(TModuleBlockEvent Event) { FOnModuleBlock = std::move(Event); }
    /// The failure that ended the run: the module's index (the number of modules when it names
    /// none) and the text, once per run.
    void SetOnFailure(TFailureEvent Event) { FOnFailure = std::move(Event); }

private:
    struct TSaved;
    void SetUpModule(size_t Module, uint32_t BlockFrames);
    void StartModule(size_t Module, uint32_t BlockFrames);
    void PulseStartOutput();
    void BlockOf(size_t Module);
    void CheckFollowersKeptUp(uint64_t LeaderEnd);
    void Fail(std::optional<size_t> Module, const std::string& Text);
    void StopStreams();
    void Raise(std::optional<TMergedBlock> Block);
    TTimelineModule TimelineModule(size_t Module) const;

    std::vector<TVexaLComp*> FModules;
    TSyncMode FMode;
    size_t FLeader;
    std::optional<TInstrumentStartOutput> FStartOutput;
    std::unique_ptr<TTimelineMerger> FMerger;
    std::vector<TSaved> FSaved;
    std::vector<uint64_t> FDelivered;
    uint32_t FBlockFrames = 0;
    uint64_t FClockSlackFrames = 0;
    uint64_t FHoldFrames = 0;
    uint64_t FMergedFrames = 0;
    bool FRunning = false;
    bool FStreamsStopped = false;
    std::string FFailure;
    std::optional<size_t> FFailedModule;
    std::vector<double> FValues;
    std::vector<int16_t> FCodes;
    TMergedBlockEvent FOnMergedBlock;
    TModuleBlockEvent FOnModuleBlock;
    TFailureEvent FOnFailure;
};

}  // namespace vexa
