#include "ModuleAlignment.h"

#include <algorithm>
#include <cmath>

namespace vexa {
namespace {

// Both estimates are needed: the ratio of the two rates is what resampling follows (the host
// clock's own error cancels in it).
bool RatesKnown(const TAlignmentInput& In)
{
    return In.LeaderRate.Valid && In.FollowerRate.Valid && In.LeaderRate.RateHz > 0.0 && In.FollowerRate.RateHz > 0.0;
}

// The two rates' errors, each an expanded uncertainty, add up in the worst case over the
// elapsed time; the drift of the position grows with it.
double DriftUncertaintyNs(const TAlignmentInput& In)
{
    return std::fabs(In.ElapsedNs) * (In.LeaderRate.PpmUncertainty + In.FollowerRate.PpmUncertainty) * 1e-6;
}

// Fills the mapping from the offset of frame 0 in time and the rate ratio.
TModuleAlignment Mapping(const TAlignmentInput& In, double OffsetNs, double UncertaintyNs)
{
    TModuleAlignment a;
    a.Valid = true;
    a.RateRatio = In.FollowerRate.RateHz / In.LeaderRate.RateHz;
    a.OffsetNs = OffsetNs;
    // The leader's frame 0 lies -OffsetNs from the follower's frame 0, on the follower's rate.
    a.OffsetFrames = -OffsetNs * 1e-9 * In.FollowerRate.RateHz;
    a.UncertaintyNs = UncertaintyNs;
    return a;
}

// Range of a start latency: a single value when calibrated, else anything up to the bound.
struct TRange {
    double Low = 0.0;
    double High = 0.0;
};

TRange LatencyRange(const TTimelineModule& Module)
{
    if (Module.StartLatencyNs) return {*Module.StartLatencyNs, *Module.StartLatencyNs};
    return {0.0, Module.StartLatencyBoundNs};
}

// The estimator dates the count that a whole frame completes, so its frame 0 lies one conversion
// before the frame's channel 0 would follow from the last conversion; the timeline is that of
// channel 0.
double ChannelZeroT0Ns(const TRateEstimate& Rate, const TTimelineModule& Module)
{
    return static_cast<double>(Rate.T0MonotonicNs) + Module.ConversionPeriodNs;
}

}  // namespace

TModuleAlignment ClockAlignment()
{
    TModuleAlignment a;
    a.Valid = true;
    return a;
}

TModuleAlignment TtlStartAlignment(const TAlignmentInput& In)
{
    if (!RatesKnown(In)) return {};
    // The follower's frame 0 minus the leader's lies between the extremes of the two latencies.
    const TRange leader = LatencyRange(In.Leader);
    const TRange follower = LatencyRange(In.Follower);
    const double low = follower.Low - leader.High;
    const double high = follower.High - leader.Low;
    // Each module's first conversion waits for its own conversion clock after the edge: up to a
    // conversion period more.
    const double grid = std::max(In.Leader.ConversionPeriodNs, In.Follower.ConversionPeriodNs);
    return Mapping(In, (low + high) / 2.0, (high - low) / 2.0 + grid + DriftUncertaintyNs(In));
}

TModuleAlignment NoneAlignment(const TAlignmentInput& In)
{
    if (!RatesKnown(In)) return {};
    const double offset = ChannelZeroT0Ns(In.FollowerRate, In.Follower) - ChannelZeroT0Ns(In.LeaderRate, In.Leader);
    // The two frame-0 times are fitted independently; their expanded uncertainties add.
    const double start = In.LeaderRate.T0UncertaintyNs + In.FollowerRate.T0UncertaintyNs;
    return Mapping(In, offset, start + DriftUncertaintyNs(In));
}

TModuleAlignment AlignModule(TSyncMode Mode, const TAlignmentInput& In)
{
    switch (Mode) {
        case TSyncMode::Clock: return ClockAlignment();
        case TSyncMode::TtlStart: return TtlStartAlignment(In);
        case TSyncMode::None: break;
    }
    return NoneAlignment(In);
}

}  // namespace vexa
