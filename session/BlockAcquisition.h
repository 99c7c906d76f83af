// One ADC measurement of any length on an open module of either family, handed to a sink block
// by block as raw codes with the block info of every block: by count as Cycle blocks in
// constant memory, or by time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BlockSink.h"
#include "ModuleSession.h"

namespace vexa::session {

/// What to measure.
struct TAcquisitionRequest {
    /// Table, rate, sync, buffer; Unit is the unit the sink is told to give (the module is read
    /// in raw codes whatever it is).
    TAdcSettings Settings;
    uint64_t Frames = 0;  ///< frames of the whole measurement, or 0 with TimeMs
    uint32_t TimeMs = 0;  ///< duration of each timed period, or 0 with Frames
    uint32_t Cycle = 1;   ///< timed periods back to back
};

/// How the front end follows the measurement; every member may be empty.
struct TAcquisitionHooks {
    /// Polled before every turn of the wait; true ends the measurement with what was measured.
    std::function<bool()> StopRequested;
    /// The measurement has started at RateKHz on Module.
    std::function<void(const std::string& Module, double RateKHz)> Started;
    /// The first samples arrived after a start that waits for a trigger.
    std::function<void()> Triggered;
    /// After every turn: the measurement's fraction done (by count: frames; by time: the wall
    /// clock), and whether it still waits for its trigger.
    std::function<void(double Fraction, bool Waiting)> Progress;
};

/// What a measurement gave.
struct TAcquisitionResult {
    std::string Module;        ///< description of the module used
    double RateKHz = 0.0;      ///< sample rate the driver settled
    std::vector<float> Koef;   ///< the module's ADC calibration (offsets, then scales)
    uint64_t Frames = 0;       ///< complete frames handed to the sink
    uint64_t LostSamples = 0;  ///< samples the driver overwrote before they were read
    TRateEstimate Rate;        ///< the module's rate as measured at its last block
    bool Interrupted = false;  ///< stopped on request; the sink has the complete frames so far
    std::string Failure;       ///< set when the measurement broke off (the sink has what came before)
};

/// Runs the measurement with the session's wait, one turn at a time, until it ends, the hooks
/// ask it to stop or it fails. The sink is begun once the module has started (the rate
/// settled), gets the complete frames after every supervision step, and is ended before the
/// return, also after a stop or a failure.
///
/// Block info of what the sink gets: FirstFrame counts from the measurement's start, frames lost
/// to an overrun included (a loss shows as a jump; one found within a supervision step is placed
/// before that step's frames, and the index is set again from the component's block info at each
/// block it delivers); the host times are those of the harvest; Rate is the component's estimate
/// at the latest block it delivered in this measurement (not valid before the first).
///
/// TBadSetting for settings the family refuses (averaged entries give no value per frame; the
/// L-791's digital-input entries give their input word);
/// TSessionError when the measurement cannot start; a sink's TSessionError from Begin.
TAcquisitionResult AcquireBlocks(TModuleSession& Session, const TAcquisitionRequest& Request, TBlockSink& Sink,
                                 const TAcquisitionHooks& Hooks = {});

}  // namespace vexa::session
