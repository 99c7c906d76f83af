// Several open modules measured as one instrument: every module's frames merged onto the
// leader's frame index and handed to a sink block by block. The form the command line and the
// Python package build on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockAcquisition.h"
#include "Instrument.h"
#include "InstrumentTimeline.h"
#include "ModuleSession.h"

namespace vexa::session {

/// One module of the instrument: its serial number (an E14-140 or an L-791, whichever answers)
/// and the settings of its ADC. Only Table, RateKHz and BufferSamples are taken: the instrument
/// sets the synchronisation, and the merged values are volts.
struct TInstrumentModule {
    std::string Serial;
    TAdcSettings Settings;
};

/// What to measure.
struct TInstrumentRequest {
    TSyncMode Sync = TSyncMode::None;
    size_t Leader = 0;  ///< index of the leader among the modules
    /// ttl-start: the module output that gives the start pulse once every module is armed;
    /// unset: the pulse comes from the lab's line.
    std::optional<TInstrumentStartOutput> StartOutput;
    uint64_t Frames = 0;  ///< merged frames of the whole measurement, or 0 with TimeMs
    uint32_t TimeMs = 0;  ///< at least this much of the leader's timeline, or 0 with Frames
    /// Frames of every module's blocks; 0: about 50 ms of the leader's frames (at least 32, and
    /// no more than a measurement by count needs).
    uint32_t BlockFrames = 0;
    /// Clock mode: how long a follower's deliveries may trail the leader's beyond one block at
    /// the end of a supervision turn (its transfer delay against the leader's) before its count
    /// is taken to have fallen behind: a follower whose clock stops is reported within about one
    /// block plus this. A backlog needs none: every module reads its own before the judgement.
    uint32_t ClockSlackMs = 20;
    /// ttl-start and none: seconds of the leader's rows held back before they are merged, so
    /// that the followers' rows are placed with the rate measured over a longer run (the first
    /// rows of a merge with no hold use an estimate from the first blocks, off by a few hundred
    /// us; with 5 s held, tens of us). Costs the held rows' memory (8 bytes a value) and as much
    /// latency. Unset: 5 s for Acquire (at most the whole measurement: its end merges
    /// everything), none for a stream. Clock mode holds nothing. Negative: refused.
    std::optional<double> HoldSeconds;
};

/// One module as the measurement found it.
struct TInstrumentModuleInfo {
    std::string Serial;
    std::string Description;  ///< "E14-140 №1D356895 (slot 0)"
    TFamily Family = TFamily::E140;
    std::vector<uint32_t> Table;
    double RateKHz = 0.0;  ///< sample rate the module settled (a clock follower converts at the leader's)
    std::string Name;      ///< the board's name and revision as the module reports them
    std::string Revision;
    std::vector<float> Koef;  ///< its calibration coefficients (offsets of the ranges, then scales)
};

/// Given to the sink before the first block.
struct TInstrumentDescription {
    TSyncMode Sync = TSyncMode::None;
    size_t Leader = 0;
    std::vector<TInstrumentModuleInfo> Modules;
    /// Merged columns: every module's channels, module after module, in table order.
    size_t Channels = 0;
    /// Conversion offset of every merged column against its module's channel 0, in ns.
    std::vector<double> ChannelOffsetsNs;
};

/// How one module fared.
struct TInstrumentModuleResult {
    uint64_t DeliveredFrames = 0;  ///< frames it delivered in whole blocks (lost ones counted)
    uint64_t LostSamples = 0;      ///< samples the driver overwrote before they were read
    TRateEstimate Rate;            ///< its own rate as measured at its last block
    TModuleAlignment Alignment;    ///< where its frames lie on the leader's, at the end
};

/// What a measurement gave.
struct TInstrumentResult {
    TInstrumentDescription Description;
    uint64_t Frames = 0;  ///< merged frames handed to the sink
    std::vector<TInstrumentModuleResult> Modules;
    bool Interrupted = false;  ///< stopped on request; the sink has every merged frame so far
    std::string Failure;       ///< set when the measurement broke off (the sink has what was merged before)
    std::optional<size_t> FailedModule;  ///< the module the failure names
};

/// Receives the merged measurement.
class TInstrumentSink {
public:
    virtual ~TInstrumentSink() = default;
    /// Once every module has started. May throw TSessionError: nothing is measured then.
    virtual void Begin(const TInstrumentDescription& Description) = 0;
    /// A merged block (rows on the leader's frame index, one after another; NaN and Present 0
    /// where a module's data is missing). May throw TSessionError, which ends the measurement.
    virtual void Block(const TMergedBlock& Block) = 0;
    /// A module's block as that module delivered it, before it is merged: Info.Frames whole
    /// frames of codes in table order. Comes after Begin; the default ignores it. May throw
    /// TSessionError, which ends the measurement.
    virtual void ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes);
    /// After the last block, also after a stop or a failure.
    virtual void End(const TInstrumentResult& Result) = 0;
};

/// Several modules opened by serial number, measured together. Every module is a
/// TModuleSession of its own; the wait function given runs the supervision steps of every
/// open module (a headless program's CheckSynchronize does; a test on the manual clock steps
/// each module).
class TInstrumentSession {
public:
    /// Opens the modules in order, each as the E14-140 or the L-791 with that serial number.
    /// TBadSetting for no serial, or one given twice; TNoDevice naming the serial when none of
    /// either family answers; every module opened so far is closed again on a failure.
    TInstrumentSession(const std::vector<std::string>& Serials, TWaitFn Wait);
    ~TInstrumentSession();
    TInstrumentSession(const TInstrumentSession&) = delete;
    TInstrumentSession& operator=(const TInstrumentSession&) = delete;

    size_t ModuleCount() const { return FModules.size(); }
    TModuleSession& Module(size_t Index) const { return *FModules.at(Index); }
    /// Closes every module. Idempotent.
    void Close();

    /// Runs one measurement: the modules of Modules (one per open module, in the same order)
    /// set up, started as one in Request.Sync, their blocks merged and
    /// handed to Sink until Frames merged frames (the last block cut to them) or TimeMs of the
    /// leader's timeline, a stop request, or a failure. Hooks as for AcquireBlocks: Started
    /// names the leader, Triggered comes with the leader's first block of a ttl-start (rows held
    /// back are merged later), Progress after every turn (the leader's share of the measurement).
    ///
    /// TBadSetting for settings a module refuses (naming it), a request without a length, or an
    /// instrument that refuses to start as set (naming the module and the reason: tables of
    /// unequal length or an L-791 on one clock); TSessionError when a module does not start; the sink's TSessionError from Begin. A module's failure or
    /// disconnection during the run ends it: the result's Failure names the module, the sink
    /// keeps what was merged before.
    TInstrumentResult Acquire(const std::vector<TInstrumentModule>& Modules, const TInstrumentRequest& Request,
                              TInstrumentSink& Sink, const TAcquisitionHooks& Hooks = {});

private:
    TWaitFn FWait;
    std::vector<std::unique_ptr<TModuleSession>> FModules;
};

}  // namespace vexa::session
