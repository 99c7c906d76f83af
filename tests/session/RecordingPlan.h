// A recording the tests write and then check, block by block: codes that name their frame and
// channel, block lengths that vary, a loss before every fourth block, one inside every fifth,
// host times and a rate fitted from the third block on. tests/session/h5py_check.py builds the
// same plan in Python.
#pragma once

#include <cstdint>
#include <vector>

#include "BlockInfo.h"
#include "Hdf5Layout.h"
#include "RecordingTypes.h"

namespace vexatest {

using namespace vexa;

inline constexpr double PlanNominalRateHz = 100000.0;

inline TModuleIdentity PlanIdentity(TModuleKind kind)
{
    return kind == TModuleKind::E140 ? TModuleIdentity{kind, "1D356895", "E140", "B"}
                                     : TModuleIdentity{kind, "6A2B40917C", "L791", "C"};
}

/// E14-140: three single-ended inputs on three ranges and a differential pair. L-791: two inputs
/// and a digital-input entry.
inline TModuleSettings PlanSettings(TModuleKind kind)
{
    TModuleSettings s;
    if (kind == TModuleKind::E140) {
        s.ControlWords = {0, 1 | (1u << 6), 2 | (2u << 6), 3 | (1u << 5)};
        s.Calibration = {1.5f, -2.0f, 0.25f, 0.0f, 1.001f, 0.999f, 1.0f, 1.002f};
    } else {
        s.ControlWords = {0, 1 | (3u << 6), 1u << 24};
        for (int i = 0; i < 16; ++i) s.Calibration.push_back(i < 8 ? 0.5f * static_cast<float>(i) : 1.0f + 0.001f * static_cast<float>(i));
    }
    s.NominalRateHz = PlanNominalRateHz;
    return s;
}

/// The code of the module's frame `frame` on channel `channel`.
inline int32_t PlanCode(TModuleKind kind, uint64_t frame, uint32_t channel)
{
    const uint64_t n = frame * 7 + channel * 131;
    return kind == TModuleKind::E140 ? static_cast<int32_t>(n % 16001) - 8000
                                     : static_cast<int32_t>(n % 2000001) - 1000000;
}

inline uint64_t PlanFrames(uint64_t b) { return 50 + (b % 3) * 17; }
inline uint64_t PlanLostBefore(uint64_t b) { return b % 4 == 3 ? 5 : 0; }
inline bool PlanGapInside(uint64_t b) { return b % 5 == 2; }
inline constexpr uint64_t PlanGapFrame = 3;
inline constexpr uint64_t PlanGapFrames = 2;

/// One delivered block of the plan and its codes.
struct TPlanBlock {
    TBlockInfo Info;
    std::vector<int32_t> Codes;
};

/// Block b, given where the previous block ended (updated).
inline TPlanBlock PlanBlock(TModuleKind kind, uint32_t channels, uint64_t b, uint64_t& endFrame)
{
    TPlanBlock block;
    TBlockInfo& info = block.Info;
    info.FirstFrame = endFrame + PlanLostBefore(b);
    info.Frames = PlanFrames(b);
    info.LostSamplesBefore = PlanLostBefore(b) * channels;
    if (PlanGapInside(b)) info.Gaps.push_back({PlanGapFrame, PlanGapFrames});
    info.HostTimeValid = true;
    info.HostMonotonicRawNs = 1'000'000'000'000 + static_cast<int64_t>(b) * 10'000'000;
    info.HostRealtimeNs = 1'700'000'000'000'000'000 + static_cast<int64_t>(b) * 10'000'000;
    if (b >= 2) {
        const double bd = static_cast<double>(b);
        info.Rate = TRateEstimate{true, PlanNominalRateHz + bd, PlanNominalRateHz, 12.5 + bd, 0.5,
                                  999'000'000'000 + static_cast<int64_t>(b), 1000.0 + bd,
                                  1'699'999'000'000'000'000 + static_cast<int64_t>(b)};
    }
    for (uint64_t f = 0; f < info.Frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) block.Codes.push_back(PlanCode(kind, info.FrameIndex(f), c));
    endFrame = info.EndFrame();
    return block;
}

/// The rows the first `blocks` blocks of the plan make, worked out from the plan alone.
inline std::vector<TBlockRow> PlanRows(uint32_t channels, uint64_t blocks)
{
    std::vector<TBlockRow> rows;
    uint64_t end = 0, row = 0, sequence = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t first = end + PlanLostBefore(b);
        const uint64_t frames = PlanFrames(b);
        const bool rate = b >= 2;
        const double bd = static_cast<double>(b);
        TBlockRow r;
        r.HostMonotonicNs = 1'000'000'000'000 + static_cast<int64_t>(b) * 10'000'000;
        r.HostRealtimeNs = 1'700'000'000'000'000'000 + static_cast<int64_t>(b) * 10'000'000;
        if (rate) {
            r.RateHz = PlanNominalRateHz + bd;
            r.Ppm = 12.5 + bd;
            r.PpmUncertainty = 0.5;
            r.T0MonotonicNs = 999'000'000'000 + static_cast<int64_t>(b);
            r.T0RealtimeNs = 1'699'999'000'000'000'000 + static_cast<int64_t>(b);
            r.T0UncertaintyNs = 1000.0 + bd;
        }
        const uint32_t base = BlockFlags::HostTimeValid | (rate ? BlockFlags::RateValid : 0u);
        const uint64_t lost = PlanLostBefore(b);
        const uint64_t firstRun = PlanGapInside(b) ? PlanGapFrame : frames;
        r.Sequence = sequence++;
        r.Row = row;
        r.FirstFrame = first;
        r.Frames = static_cast<uint32_t>(firstRun);
        r.LostSamplesBefore = lost * channels;
        r.Flags = base | (lost != 0 ? BlockFlags::GapBefore | BlockFlags::Overrun : 0u);
        rows.push_back(r);
        row += firstRun;
        end = first + firstRun;
        if (PlanGapInside(b)) {
            r.Sequence = sequence++;
            r.Row = row;
            r.FirstFrame = end + PlanGapFrames;
            r.Frames = static_cast<uint32_t>(frames - firstRun);
            r.LostSamplesBefore = PlanGapFrames * channels;
            r.Flags = base | BlockFlags::GapBefore | BlockFlags::Overrun;
            rows.push_back(r);
            row += r.Frames;
            end = r.FirstFrame + r.Frames;
        }
    }
    return rows;
}

}  // namespace vexatest
