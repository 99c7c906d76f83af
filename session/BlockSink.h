// Where the blocks of a measurement go: one interface for every sink (CSV, raw file, statistics,
// and the recordings and transports that follow), fed by acquisitions and replays alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "BlockInfo.h"
#include "Family.h"
#include "VexaTypes.h"

namespace vexa::session {

/// What a stream of blocks holds, told before its first block.
struct TStreamDescription {
    TFamily Family = TFamily::E140;
    std::string Module;                 ///< "E14-140 №1D356895 (slot 0)"; empty for a replay
    /// The module's serial number, board name and revision as it reports them; empty when the
    /// stream does not say (a replay of a raw file).
    std::string Serial;
    std::string Name;
    std::string Revision;
    std::vector<uint32_t> Table;        ///< control words, one code per position and frame
    TFormatData Unit = TFormatData::V;  ///< unit the values are to be given in
    double RateKHz = 0.0;               ///< sample rate the module settled; 0 when unknown
    std::vector<float> Koef;            ///< ADC calibration: offsets of the ranges, then scales
    /// The module's own clock paces the frames (false: one frame per TTL pulse, or a replay):
    /// only then do frames have a time on its timeline.
    bool Timed = true;
    /// The frames followed a TTL start pulse: their timeline starts at a moment shared with
    /// whatever saw the same pulse.
    bool StartedByPulse = false;

    /// Frames per second the settled rate promises (RateKHz over the table); 0 when unknown or
    /// not Timed.
    double NominalFrameRateHz() const
    {
        return Table.empty() || !Timed ? 0.0 : RateKHz * 1000.0 / static_cast<double>(Table.size());
    }
};

/// How a stream of blocks ended, told after its last block.
struct TStreamSummary {
    uint64_t Frames = 0;       ///< frames delivered in blocks
    uint64_t LostSamples = 0;  ///< samples the driver overwrote before they were read
    TRateEstimate Rate;        ///< the module's rate and frame 0 as measured over the whole run
    bool Interrupted = false;  ///< stopped on request
    std::string Failure;       ///< why it broke off; empty when it did not
};

/// Receives a stream block by block. Begin, then any number of Block, then End (also after a
/// failure or a stop, unless Begin itself threw). A sink may throw TSessionError from each call:
/// the measurement then ends, and the failure is reported with what was delivered before.
class TBlockSink {
public:
    virtual ~TBlockSink() = default;
    virtual void Begin(const TStreamDescription& Description) = 0;
    /// Whole frames of raw codes, frame after frame, one code per table position (an L-791
    /// digital-input entry's code is its input word); Info describes exactly these frames.
    virtual void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) = 0;
    /// After Block threw: how many leading frames of that block reached the output whole
    /// anyway (a pipe whose reader left part-way through). None unless the sink can tell.
    virtual size_t FramesWrittenOfFailedBlock() const { return 0; }
    /// Between blocks, at every turn of the measurement's wait (also while no frames come): a
    /// sink that must write on time (a recording's flush) does it here.
    virtual void Idle() {}
    virtual void End(const TStreamSummary& Summary) = 0;
};

}  // namespace vexa::session
