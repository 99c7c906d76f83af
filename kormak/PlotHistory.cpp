#include "PlotHistory.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kormak {

void TPlotHistory::Reset(std::vector<QString> names, double span, double samplePeriod)
{
    FNames = std::move(names);
    FSpan = span;
    FSamplePeriod = samplePeriod;
    const double framePeriod = samplePeriod * static_cast<double>(FNames.size());
    // Far beyond any window of a real stream; keeps a bucket's sample offsets within 32 bits for
    // a nonsense period.
    constexpr double maxSamples = 1e12;
    const double samples = framePeriod > 0.0 && span > 0.0 ? std::ceil(span / framePeriod - 1e-9) : 1.0;
    FWindowSamples = static_cast<uint64_t>(std::clamp(samples, 1.0, maxSamples));
    FPerBucket = static_cast<uint32_t>((FWindowSamples + MaxBuckets - 1) / MaxBuckets);
    // A window that starts inside a bucket spans one bucket more than it fills.
    const uint64_t ringSize = (FWindowSamples + FPerBucket - 1) / FPerBucket + 1;
    FRings.assign(FNames.size(), TRing{});
    for (TRing& ring : FRings) ring.Slots.assign(ringSize, TSlot{});
    // Room for a window's buckets of one curve, the most a redraw takes at once.
    FScratch = {};
    FScratch.reserve(static_cast<size_t>(ringSize));
}

void TPlotHistory::Clear()
{
    for (TRing& ring : FRings) {
        std::fill(ring.Slots.begin(), ring.Slots.end(), TSlot{});
        ring.Bucket = 0;
        ring.Fill = 0;
        ring.Slot = 0;
    }
}

void TPlotHistory::Skip(uint64_t frames)
{
    if (frames == 0) return;
    for (TRing& ring : FRings) {
        const uint64_t next = ring.Bucket * FPerBucket + ring.Fill + frames;
        ring.Bucket = next / FPerBucket;
        ring.Fill = static_cast<uint32_t>(next % FPerBucket);
        ring.Slot = static_cast<size_t>(ring.Bucket % ring.Slots.size());
    }
}

uint64_t TPlotHistory::Frames() const
{
    uint64_t frames = 0;
    for (const TRing& ring : FRings) frames = std::max(frames, ring.Bucket * FPerBucket + ring.Fill);
    return frames;
}

size_t TPlotHistory::Bytes() const
{
    size_t bytes = FScratch.capacity() * sizeof(TMinMaxBucket) + FRings.capacity() * sizeof(TRing);
    for (const TRing& ring : FRings) bytes += ring.Slots.capacity() * sizeof(TSlot);
    return bytes;
}

void TPlotHistory::WindowBuckets(uint64_t end, uint64_t& first, uint64_t& last) const
{
    const uint64_t start = end > FWindowSamples ? end - FWindowSamples : 0;
    first = start / FPerBucket;
    last = (end + FPerBucket - 1) / FPerBucket;
}

template <class F>
void TPlotHistory::VisitBuckets(const TRing& ring, uint64_t first, uint64_t last, F visit)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr TMinMaxBucket empty{nan, nan, 0, 0};
    // One division for the window, not one per bucket: a redraw walks every bucket of every curve.
    size_t slot = static_cast<size_t>(first % ring.Slots.size());
    for (uint64_t b = first; b < last; ++b) {
        const TSlot& s = ring.Slots[slot];
        visit(s.Number == b ? s.Bucket : empty);
        if (++slot == ring.Slots.size()) slot = 0;
    }
}

void TPlotHistory::Points(size_t i, int columns, TCurvePoints& out)
{
    const uint64_t end = Frames();
    uint64_t first = 0;
    uint64_t last = 0;
    WindowBuckets(end, first, last);
    FScratch.clear();
    VisitBuckets(FRings[i], first, last, [this](const TMinMaxBucket& bucket) { FScratch.push_back(bucket); });
    // Sample f of curve i lies at (f - end) frames plus i sample periods from the end of the newest frame.
    const double framePeriod = FSamplePeriod * static_cast<double>(FNames.size());
    const double x0 = -static_cast<double>(end - first * FPerBucket) * framePeriod + static_cast<double>(i) * FSamplePeriod;
    MinMaxDecimate(FScratch, FPerBucket, x0, framePeriod, columns, out);
}

}  // namespace kormak
