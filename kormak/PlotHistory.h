// The recent past of the logical channels of a stream, for a plot that scrolls as blocks arrive:
// per channel a ring of min/max buckets that covers a time window, so memory depends on the
// window and the plot's resolution, never on how long the stream runs or how its blocks are cut.
#pragma once

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Decimation.h"
#include "PlotSource.h"

namespace kormak {

/// Curve i is logical channel i of a frame: its sample f was taken at (f * curves + i) sample
/// periods. Blocks of any length append their samples; the plot shows the last Span() x units,
/// from -Span() to 0 at the end of the newest frame. A window holds at most MaxBuckets buckets
/// per curve, each the lowest and the highest of SamplesPerBucket() consecutive samples, so the
/// plot's reduction to pixel columns keeps every extreme.
class TPlotHistory : public TPlotSource {
public:
    /// Buckets per window: about the pixel columns of a plot on a wide screen. A redraw walks
    /// them all for every curve.
    static constexpr uint64_t MaxBuckets = 2048;

    /// Empties the history and sets it up for curves of these names, keeping `span` x units of
    /// samples `samplePeriod` x units apart; without a positive span and period it keeps one frame.
    void Reset(std::vector<QString> names, double span, double samplePeriod);
    /// Empties the history, keeping its set-up.
    void Clear();

    /// Appends the next sample of curve i (i < Count()).
    void Push(size_t i, double value)
    {
        TRing& ring = FRings[i];
        TSlot& slot = ring.Slots[ring.Slot];
        if (slot.Number != ring.Bucket) {
            slot.Number = ring.Bucket;
            slot.Bucket = {value, value, ring.Fill, ring.Fill};
        } else {
            // NaN never displaces a value, and a value always displaces NaN.
            if (value < slot.Bucket.Low || std::isnan(slot.Bucket.Low)) {
                slot.Bucket.Low = value;
                slot.Bucket.LowAt = ring.Fill;
            }
            if (value > slot.Bucket.High || std::isnan(slot.Bucket.High)) {
                slot.Bucket.High = value;
                slot.Bucket.HighAt = ring.Fill;
            }
        }
        if (++ring.Fill == FPerBucket) {
            ring.Fill = 0;
            ++ring.Bucket;
            if (++ring.Slot == ring.Slots.size()) ring.Slot = 0;
        }
    }
    /// Every curve passes over `frames` frames it has no samples for (lost, or not taken while
    /// the plot was hidden): the curves break there, and later samples keep their true time.
    void Skip(uint64_t frames);

    double Span() const { return FSpan; }
    /// Samples per curve that the window spans.
    uint64_t WindowSamples() const { return FWindowSamples; }
    uint64_t SamplesPerBucket() const { return FPerBucket; }
    /// Frames appended or skipped since the last Reset or Clear.
    uint64_t Frames() const;
    /// Bytes the history holds.
    size_t Bytes() const;

    size_t Count() const override { return FNames.size(); }
    const QString& Name(size_t i) const override { return FNames[i]; }
    TAxisRange KeyRange() const override { return {-FSpan, 0.0}; }
    void Points(size_t i, int columns, TCurvePoints& out) override;

private:
    struct TSlot {
        TMinMaxBucket Bucket;
        /// Which bucket of the stream the slot holds: a slot not yet refilled after a gap holds
        /// an older one, and stands for an empty bucket.
        uint64_t Number = UINT64_MAX;
    };
    struct TRing {
        std::vector<TSlot> Slots;
        uint64_t Bucket = 0;  ///< bucket of the next sample
        uint32_t Fill = 0;    ///< samples of that bucket so far
        size_t Slot = 0;      ///< Bucket modulo the ring's size
    };
    /// Buckets [first, last) of the window ending at sample `end` of every curve.
    void WindowBuckets(uint64_t end, uint64_t& first, uint64_t& last) const;
    /// Calls visit(bucket) for buckets [first, last) of a ring, in order; a bucket the ring does
    /// not hold comes as an empty one.
    template <class F>
    static void VisitBuckets(const TRing& ring, uint64_t first, uint64_t last, F visit);

    std::vector<QString> FNames;
    std::vector<TRing> FRings;
    std::vector<TMinMaxBucket> FScratch;
    double FSpan = 0.0;
    double FSamplePeriod = 0.0;
    uint64_t FWindowSamples = 0;
    uint32_t FPerBucket = 1;
};

}  // namespace kormak
