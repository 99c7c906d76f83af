// One timeline for several modules: where each module's frames lie on the leader's frame index,
// and the merger that turns every module's blocks into blocks of frames x (all channels) on
// that index, with losses marked rather than shifted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockInfo.h"
#include "SyncMode.h"

namespace vexa {

/// One module as the timeline sees it.
struct TTimelineModule {
    std::string Serial;
    /// Logical channels per frame (at least 1).
    uint32_t Channels = 0;
    /// Frames per second the settled rate promises (settled sample rate / Channels).
    double NominalFrameRateHz = 0.0;
    /// Time between two conversions of a frame: 1e9 / settled sample rate. Channel k of a frame
    /// is converted k periods after its channel 0.
    double ConversionPeriodNs = 0.0;
    /// Known delay from the start (the TTL edge) to the module's first conversion, in ns, when
    /// calibrated; nullopt when unknown (its spread then counts in the uncertainty).
    std::optional<double> StartLatencyNs;
    /// The longest start latency an uncalibrated module may have, in ns: the module family's
    /// documented 0-300 us unless configured otherwise.
    double StartLatencyBoundNs = 300'000.0;
};

/// Where one module's frames lie against the leader's: the module's frame position of leader
/// frame n is OffsetFrames + RateRatio x n (fractional; the leader has 0 and 1).
struct TModuleAlignment {
    /// The mapping is known (ttl-start and none need the rate estimates first).
    bool Valid = false;
    double OffsetFrames = 0.0;
    double RateRatio = 1.0;
    /// Time of the module's frame 0 minus the leader's frame 0, in ns.
    double OffsetNs = 0.0;
    /// Expanded uncertainty of where the module's data sit on the leader's timeline, in ns, over
    /// the frames merged so far (offset and drift together); 0 for the leader and in clock mode.
    double UncertaintyNs = 0.0;
};

/// Frames x (every module's channels, module after module, in table order) on the leader's
/// frame index.
struct TMergedBlock {
    /// Leader frame index of the first row.
    uint64_t FirstFrame = 0;
    size_t Frames = 0;
    /// Sum of the modules' channels.
    size_t Channels = 0;
    /// Frames x Channels, row-major. NaN where the module's data is missing (lost, or not
    /// covered): never a neighbour's value moved into the gap.
    std::vector<double> Values;
    /// Frames x modules, row-major: 1 where the module's row holds its data, 0 where it is NaN.
    std::vector<uint8_t> Present;
    /// The leader's timeline: row r was taken at T0Ns + r x DtNs on CLOCK_MONOTONIC_RAW
    /// (the leader's channel 0). TimeValid false until the leader's rate is measured.
    bool TimeValid = false;
    int64_t T0Ns = 0;
    double DtNs = 0.0;
    /// Per module, as it stood when the block was merged.
    std::vector<TModuleAlignment> Alignment;
};

/// Merges the blocks of several modules onto the leader's frame index. Not thread-safe: the
/// thread that delivers the blocks owns it.
///
/// Clock mode maps frame n to frame n. Ttl-start puts every module's frame 0 at the shared
/// start (plus its known latency) and follows its measured rate against the leader's; none
/// takes the offsets and rates from the arrival times. Followers are resampled onto the leader's
/// frames by linear interpolation between their two neighbouring frames; a row whose neighbours
/// are not both present is NaN and marked absent.
///
/// Memory: a module ahead of the others keeps the frames the slowest has not covered yet, plus
/// a margin of a few hundred frames that a refined alignment may reach back into. A module that
/// falls behind by more than MaxLagFrames leader frames (a stalled or unplugged module) no longer
/// holds the others back: the rows it lacks are merged with its data absent, and what it
/// delivers for them later is dropped. So each module holds at most about MaxLagFrames frames
/// (at its rate) of its channels.
class TTimelineMerger {
public:
    /// Leader: index into Modules. Throws std::invalid_argument for no module, a leader out of
    /// range, a module without channels or rate, or (clock mode) a rate other than the leader's.
    TTimelineMerger(TSyncMode Mode, std::vector<TTimelineModule> Modules, size_t Leader = 0);
    ~TTimelineMerger();
    TTimelineMerger(TTimelineMerger&&) noexcept;
    TTimelineMerger& operator=(TTimelineMerger&&) noexcept;

    TSyncMode Mode() const { return FMode; }
    size_t ModuleCount() const { return FModules.size(); }
    size_t Leader() const { return FLeader; }
    size_t Channels() const;

    /// A block of module Module: Info describes it (frame indexes, gaps, host time, the rate
    /// estimate) and Values holds Info.Frames x Channels values, frame after frame (volts, or
    /// codes as numbers: the merger does not look at units). Throws std::invalid_argument for a
    /// module out of range or a span of another length.
    void Add(size_t Module, const TBlockInfo& Info, std::span<const double> Values);

    /// The merged rows that every module has covered (delivered or known lost) since the last
    /// call, as one block, but for the leader's last HoldFrames rows; rows that a module lagging
    /// by more than MaxLagFrames lacks come with it absent. nullopt when there are none.
    std::optional<TMergedBlock> Take();

    /// At the end of the run: every remaining leader row up to the leader's last frame, with
    /// what the followers did not deliver as NaN; nullopt when none remains.
    std::optional<TMergedBlock> Finish();

    /// Leader frames a module may lag behind the most advanced one before its missing rows are
    /// merged as absent; by default 10 s of the leader's nominal rate (at least 4096 frames).
    uint64_t MaxLagFrames() const;
    /// At least 1; a smaller value is taken as 1.
    void SetMaxLagFrames(uint64_t Frames);

    /// Leader rows Take keeps back behind the leader's latest frame, so that a follower's rows
    /// are placed with the rate estimates of a longer run (the error of a measured rate times
    /// the time since frame 0 is the alignment's main error without a shared clock); Finish
    /// gives them. 0 (the default) merges as soon as every module has covered a row. Clock mode
    /// gains nothing from it. The lag limit still applies, counted from the latest frame.
    uint64_t HoldFrames() const;
    void SetHoldFrames(uint64_t Frames);

    /// The current alignment of a module.
    TModuleAlignment Alignment(size_t Module) const;

    /// Conversion offset of every merged channel against its module's channel 0, in ns, in the
    /// order of the merged columns.
    std::vector<double> ChannelOffsetsNs() const;

private:
    struct TState;
    std::optional<TMergedBlock> Merge(bool Finishing);

    TSyncMode FMode;
    std::vector<TTimelineModule> FModules;
    size_t FLeader = 0;
    std::unique_ptr<TState> FState;
};

}  // namespace vexa
