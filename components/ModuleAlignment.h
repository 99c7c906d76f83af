// Where a follower's frames lie on the leader's frame index under each sync mode, and how sure
// that is.
#pragma once

#include "InstrumentTimeline.h"
#include "RateEstimator.h"

namespace vexa {

/// What one follower's alignment is worked out from.
struct TAlignmentInput {
    const TTimelineModule& Leader;
    const TRateEstimate& LeaderRate;
    const TTimelineModule& Follower;
    const TRateEstimate& FollowerRate;
    /// Time from the leader's frame 0 to the last row the alignment is used for, in ns: the
    /// error of a measured rate grows with it.
    double ElapsedNs = 0.0;
};

/// Clock mode: frame n is frame n, exactly.
TModuleAlignment ClockAlignment();

/// Ttl-start: frame 0 of every module at the shared edge plus its start latency (an unknown
/// latency counts with its whole range), and the rate ratio from both modules' estimates. Not
/// valid until both estimates are.
TModuleAlignment TtlStartAlignment(const TAlignmentInput& In);

/// None: frame 0 of each module where its estimate puts it on the host's clock, and the rate
/// ratio from both estimates. Not valid until both estimates are.
TModuleAlignment NoneAlignment(const TAlignmentInput& In);

/// The alignment of a follower in a mode.
TModuleAlignment AlignModule(TSyncMode Mode, const TAlignmentInput& In);

}  // namespace vexa
