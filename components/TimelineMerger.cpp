#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>

#include "InstrumentTimeline.h"
#include "ModuleAlignment.h"

namespace vexa {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Frames a follower keeps before the one its next row needs: a refined alignment may move its
// position back by a few frames, and they must still be there.
constexpr int64_t kRetainFrames = 256;

constexpr double kDefaultMaxLagSeconds = 10.0;
constexpr uint64_t kMinDefaultMaxLagFrames = 4096;

/// The frames of one module that are not merged yet: a window of its frame index from Base, each
/// frame either delivered (its values) or known lost (NaN, absent).
struct TModuleBuffer {
    uint32_t Channels = 1;
    uint64_t Base = 0;
    std::deque<double> Values;
    std::deque<uint8_t> Present;
    TRateEstimate Rate;

    /// Frames up to here are delivered or known lost.
    uint64_t End() const { return Base + Present.size(); }

    bool Has(int64_t Frame) const
    {
        return Frame >= 0 && static_cast<uint64_t>(Frame) >= Base && static_cast<uint64_t>(Frame) < End() &&
               Present[static_cast<uint64_t>(Frame) - Base] != 0;
    }
    double Value(int64_t Frame, uint32_t Channel) const
    {
        return Values[(static_cast<uint64_t>(Frame) - Base) * Channels + Channel];
    }

    void AppendAbsent(uint64_t UpTo)
    {
        while (End() < UpTo) {
            Present.push_back(0);
            Values.insert(Values.end(), Channels, kNaN);
        }
    }
    /// Frame Frame's values; a frame already covered (merged, released or given twice) is ignored.
    void Place(uint64_t Frame, const double* Row)
    {
        if (Frame < End()) return;
        AppendAbsent(Frame);
        Present.push_back(1);
        Values.insert(Values.end(), Row, Row + Channels);
    }
    /// Forgets the frames before Frame; a frame beyond End moves the window there (what comes for
    /// the frames in between is dropped).
    void Release(uint64_t Frame)
    {
        if (Frame <= Base) return;
        if (Frame >= End()) {
            Present.clear();
            Values.clear();
            Base = Frame;
            return;
        }
        const uint64_t n = Frame - Base;
        Present.erase(Present.begin(), Present.begin() + static_cast<std::ptrdiff_t>(n));
        Values.erase(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(n * Channels));
        Base = Frame;
    }
};

void Check(const TTimelineModule& m, size_t Index)
{
    const auto fail = [&](const char* what) {
        throw std::invalid_argument("timeline module " + std::to_string(Index) + " (" + m.Serial + "): " + what);
    };
    if (m.Channels == 0) fail("no channels");
    if (!(m.NominalFrameRateHz > 0.0) || !std::isfinite(m.NominalFrameRateHz)) fail("no frame rate");
    if (!(m.ConversionPeriodNs >= 0.0) || !std::isfinite(m.ConversionPeriodNs)) fail("bad conversion period");
    if (m.StartLatencyNs && (!(*m.StartLatencyNs >= 0.0) || !std::isfinite(*m.StartLatencyNs)))
        fail("bad start latency");
    if (!(m.StartLatencyBoundNs >= 0.0) || !std::isfinite(m.StartLatencyBoundNs)) fail("bad start latency bound");
}

}  // namespace

struct TTimelineMerger::TState {
    std::vector<TModuleBuffer> Buffers;
    /// Leader frame of the next row to merge.
    uint64_t Next = 0;
    uint64_t MaxLag = kMinDefaultMaxLagFrames;
    uint64_t Hold = 0;
};

TTimelineMerger::TTimelineMerger(TSyncMode Mode, std::vector<TTimelineModule> Modules, size_t Leader)
    : FMode(Mode), FModules(std::move(Modules)), FLeader(Leader), FState(std::make_unique<TState>())
{
    if (FModules.empty()) throw std::invalid_argument("timeline: no module");
    if (FLeader >= FModules.size()) throw std::invalid_argument("timeline: leader out of range");
    for (size_t i = 0; i < FModules.size(); ++i) Check(FModules[i], i);
    const double leaderRate = FModules[FLeader].NominalFrameRateHz;
    if (FMode == TSyncMode::Clock)
        for (const TTimelineModule& m : FModules)
            if (std::fabs(m.NominalFrameRateHz / leaderRate - 1.0) > 1e-9)
                throw std::invalid_argument("timeline: clock mode needs one frame rate, " + m.Serial + " differs");
    FState->Buffers.resize(FModules.size());
    for (size_t i = 0; i < FModules.size(); ++i) FState->Buffers[i].Channels = FModules[i].Channels;
    FState->MaxLag = std::max(kMinDefaultMaxLagFrames, static_cast<uint64_t>(leaderRate * kDefaultMaxLagSeconds));
}

TTimelineMerger::~TTimelineMerger() = default;
TTimelineMerger::TTimelineMerger(TTimelineMerger&&) noexcept = default;
TTimelineMerger& TTimelineMerger::operator=(TTimelineMerger&&) noexcept = default;

size_t TTimelineMerger::Channels() const
{
    size_t n = 0;
    for (const TTimelineModule& m : FModules) n += m.Channels;
    return n;
}

uint64_t TTimelineMerger::MaxLagFrames() const { return FState->MaxLag; }

void TTimelineMerger::SetMaxLagFrames(uint64_t Frames) { FState->MaxLag = std::max<uint64_t>(1, Frames); }

uint64_t TTimelineMerger::HoldFrames() const { return FState->Hold; }

void TTimelineMerger::SetHoldFrames(uint64_t Frames) { FState->Hold = Frames; }

void TTimelineMerger::Add(size_t Module, const TBlockInfo& Info, std::span<const double> Values)
{
    if (Module >= FModules.size()) throw std::invalid_argument("timeline: module out of range");
    TModuleBuffer& b = FState->Buffers[Module];
    if (Values.size() / b.Channels != Info.Frames || Values.size() % b.Channels != 0)
        throw std::invalid_argument("timeline: block of module " + FModules[Module].Serial + " holds " +
                                    std::to_string(Values.size()) + " values for " + std::to_string(Info.Frames) +
                                    " frames of " + std::to_string(b.Channels) + " channels");
    if (Info.Rate.Valid) b.Rate = Info.Rate;
    uint64_t frame = Info.FirstFrame;
    size_t gap = 0;
    for (uint64_t i = 0; i < Info.Frames; ++i) {
        for (; gap < Info.Gaps.size() && Info.Gaps[gap].Frame <= i; ++gap) frame += Info.Gaps[gap].LostFrames;
        b.Place(frame++, Values.data() + i * b.Channels);
    }
    for (; gap < Info.Gaps.size(); ++gap) frame += Info.Gaps[gap].LostFrames;
    // Lost frames at the block's end are known lost too.
    b.AppendAbsent(frame);
}

// Collected in one place so that Take, Finish and Alignment agree.
namespace {

struct TPosition {
    int64_t Low = 0;
    double Fraction = 0.0;
};

TPosition PositionOf(const TModuleAlignment& a, uint64_t LeaderFrame)
{
    const double p = a.OffsetFrames + a.RateRatio * static_cast<double>(LeaderFrame);
    const double low = std::floor(p);
    return {static_cast<int64_t>(low), p - low};
}

// Last frame a row needs: the lower neighbour when the position falls on it, else the upper.
int64_t LastNeeded(const TPosition& p) { return p.Fraction > 0.0 ? p.Low + 1 : p.Low; }

}  // namespace

TModuleAlignment TTimelineMerger::Alignment(size_t Module) const
{
    if (Module >= FModules.size()) throw std::invalid_argument("timeline: module out of range");
    if (Module == FLeader) return ClockAlignment();
    const TModuleBuffer& leader = FState->Buffers[FLeader];
    const double elapsed = static_cast<double>(std::max(FState->Next, leader.End())) * 1e9 /
                           FModules[FLeader].NominalFrameRateHz;
    return AlignModule(FMode, {FModules[FLeader], leader.Rate, FModules[Module], FState->Buffers[Module].Rate, elapsed});
}

std::optional<TMergedBlock> TTimelineMerger::Take() { return Merge(false); }

std::optional<TMergedBlock> TTimelineMerger::Finish() { return Merge(true); }

std::optional<TMergedBlock> TTimelineMerger::Merge(bool Finishing)
{
    TState& s = *FState;
    const size_t modules = FModules.size();
    TModuleBuffer& leader = s.Buffers[FLeader];
    std::vector<TModuleAlignment> align(modules);
    for (size_t m = 0; m < modules; ++m) align[m] = Alignment(m);

    // Rows every module has covered; at the end, every row the leader has.
    uint64_t limit = leader.End();
    uint64_t ahead = leader.End();  // the farthest any module reaches, in leader rows
    if (!Finishing) {
        limit = leader.End() > s.Hold ? leader.End() - s.Hold : 0;
        for (size_t m = 0; m < modules; ++m) {
            if (m == FLeader) continue;
            const TModuleBuffer& b = s.Buffers[m];
            const TModuleAlignment& a = align[m];
            if (!a.Valid) {
                limit = std::min(limit, s.Next);
                continue;
            }
            // Rows n whose last needed frame lies below End: n <= (End - 1 - Offset) / Ratio.
            const double reach = (static_cast<double>(b.End()) - 1.0 - a.OffsetFrames) / a.RateRatio;
            uint64_t rows = reach < 0.0 ? 0 : static_cast<uint64_t>(std::floor(reach)) + 1;
            rows = std::max(rows, s.Next);
            // Rounding at the edge: the last row must really be covered.
            while (rows > s.Next && LastNeeded(PositionOf(a, rows - 1)) >= static_cast<int64_t>(b.End())) --rows;
            limit = std::min(limit, rows);
            ahead = std::max(ahead, rows);
        }
        limit = std::max(limit, s.Next);
        // A module far behind no longer holds the others.
        if (ahead > s.MaxLag) limit = std::max(limit, ahead - s.MaxLag);
    }
    limit = std::max(limit, s.Next);
    if (limit == s.Next) {
        // Nothing to merge; a follower that cannot be placed yet still keeps within the limit.
        for (size_t m = 0; m < modules; ++m) {
            TModuleBuffer& b = s.Buffers[m];
            if (m != FLeader && !align[m].Valid && b.End() > s.MaxLag + kRetainFrames)
                b.Release(b.End() - s.MaxLag);
        }
        return std::nullopt;
    }

    // The alignment as it stands over the rows merged now.
    const double elapsed = static_cast<double>(limit - 1) * 1e9 / FModules[FLeader].NominalFrameRateHz;
    for (size_t m = 0; m < modules; ++m)
        if (m != FLeader)
            align[m] = AlignModule(FMode, {FModules[FLeader], leader.Rate, FModules[m], s.Buffers[m].Rate, elapsed});

    TMergedBlock block;
    block.FirstFrame = s.Next;
    block.Frames = static_cast<size_t>(limit - s.Next);
    block.Channels = Channels();
    block.Values.assign(block.Frames * block.Channels, kNaN);
    block.Present.assign(block.Frames * modules, 0);
    block.Alignment = align;
    if (leader.Rate.Valid) {
        block.TimeValid = true;
        block.DtNs = 1e9 / leader.Rate.RateHz;
        block.T0Ns = leader.Rate.T0MonotonicNs +
                     std::llround(FModules[FLeader].ConversionPeriodNs + static_cast<double>(s.Next) * block.DtNs);
    }

    size_t column = 0;
    for (size_t m = 0; m < modules; ++m) {
        const TModuleBuffer& b = s.Buffers[m];
        const uint32_t channels = b.Channels;
        const TModuleAlignment& a = align[m];
        for (size_t r = 0; r < block.Frames; ++r) {
            const uint64_t n = s.Next + r;
            double* out = block.Values.data() + r * block.Channels + column;
            uint8_t& present = block.Present[r * modules + m];
            if (m == FLeader) {
                if (!b.Has(static_cast<int64_t>(n))) continue;
                for (uint32_t c = 0; c < channels; ++c) out[c] = b.Value(static_cast<int64_t>(n), c);
                present = 1;
                continue;
            }
            if (!a.Valid) continue;
            const TPosition p = PositionOf(a, n);
            if (!b.Has(p.Low)) continue;
            if (p.Fraction == 0.0) {
                for (uint32_t c = 0; c < channels; ++c) out[c] = b.Value(p.Low, c);
            } else {
                if (!b.Has(p.Low + 1)) continue;
                for (uint32_t c = 0; c < channels; ++c)
                    out[c] = (1.0 - p.Fraction) * b.Value(p.Low, c) + p.Fraction * b.Value(p.Low + 1, c);
            }
            present = 1;
        }
        column += channels;
    }

    s.Next = limit;
    leader.Release(limit);
    for (size_t m = 0; m < modules; ++m) {
        if (m == FLeader) continue;
        TModuleBuffer& b = s.Buffers[m];
        if (align[m].Valid) {
            const int64_t keep = PositionOf(align[m], limit).Low - kRetainFrames;
            if (keep > 0) b.Release(static_cast<uint64_t>(keep));
        } else if (b.End() > s.MaxLag + kRetainFrames) {
            b.Release(b.End() - s.MaxLag);
        }
    }
    return block;
}

std::vector<double> TTimelineMerger::ChannelOffsetsNs() const
{
    std::vector<double> offsets;
    offsets.reserve(Channels());
    for (const TTimelineModule& m : FModules)
        for (uint32_t c = 0; c < m.Channels; ++c) offsets.push_back(c * m.ConversionPeriodNs);
    return offsets;
}

}  // namespace vexa
