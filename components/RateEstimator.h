// The module's real frame rate and the host time of its frame 0, fitted to the earliest arrivals
// of its data: a crystal runs tens of ppm off its nominal rate, and data reach the host late by
// transfer quanta and scheduling, never early.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexa {

/// The module's measured timeline: frame n was taken at T0MonotonicNs + n x 1e9 / RateHz on the
/// host's CLOCK_MONOTONIC_RAW. Uncertainties are expanded ones, meant to hold the truth in at least
/// 95 % of runs: Student's t on the scatter of the fitted minima, and the frame that a whole count
/// cannot resolve (which dominates when the host polls in step with the module).
struct TRateEstimate {
    /// A fit exists: at least three windows of arrivals have closed. Never set for replay, nor for
    /// a stream on an external clock or one frame per pulse, whose rate is not the module's.
    bool Valid = false;
    /// Frames per second against CLOCK_MONOTONIC_RAW.
    double RateHz = 0.0;
    /// Frames per second the settled sample period promises (0 when the module's clock is not used).
    double NominalRateHz = 0.0;
    /// (RateHz / NominalRateHz - 1) x 1e6.
    double Ppm = 0.0;
    double PpmUncertainty = 0.0;
    /// CLOCK_MONOTONIC_RAW in ns at which frame 0 was taken.
    int64_t T0MonotonicNs = 0;
    /// Covers the fit and the scatter of the earliest arrivals; a delay that every delivery has
    /// (a transfer never faster than some time) cannot be seen in the data and is not included.
    double T0UncertaintyNs = 0.0;
    /// The same instant on CLOCK_REALTIME, through the offset between the two clocks when the
    /// block was scanned (0 where the estimator is used alone).
    int64_t T0RealtimeNs = 0;
};

/// Fits frame count against arrival time along the lower envelope: the earliest arrival (least
/// lateness against the nominal rate) of each window of frames, then a straight line through
/// those minima, with windows whose minimum lies far above the line left out. The number of
/// windows is fixed: when they are all used, neighbours merge and windows double in length, so
/// the state stays the same size however long the run.
class TRateEstimator {
public:
    /// Windows kept at most.
    static constexpr size_t MaxWindows = 64;
    /// Length of the first windows: 10 ms of frames at the nominal rate, at least one frame.
    static constexpr double FirstWindowSeconds = 0.01;

    /// Forgets everything; a nominal rate that is not positive and finite leaves the estimator off.
    void Reset(double NominalRateHz);
    /// The first Frames frames had all been taken by ArrivalNs (CLOCK_MONOTONIC_RAW). A count of 0,
    /// or one that is not above the last count, says nothing new and is ignored.
    void Add(uint64_t Frames, int64_t ArrivalNs);
    /// The fit over the closed windows (the window of the latest count is still filling); refitted
    /// only when a window has closed since the last call.
    const TRateEstimate& Estimate();

    /// Windows in use, the latest one included.
    size_t WindowCount() const { return FCount; }
    /// Frames per window now.
    uint64_t WindowFrames() const { return FWindowFrames; }

private:
    struct TWindow {
        uint64_t Index = 0;     ///< frame count / window length
        uint64_t Frames = 0;    ///< the count of its earliest arrival
        double Residual = 0.0;  ///< that arrival minus count x nominal period, ns after the origin
    };

    /// Halves the windows in use by joining neighbours; the earlier arrival of each pair stays.
    void Merge();
    void Fit();

    double FNominalRateHz = 0.0;
    double FNominalPeriodNs = 0.0;
    uint64_t FWindowFrames = 1;
    int64_t FOriginNs = 0;
    bool FHasOrigin = false;
    uint64_t FLastFrames = 0;
    std::array<TWindow, MaxWindows> FWindows{};
    size_t FCount = 0;
    bool FDirty = true;
    TRateEstimate FEstimate;
};

}  // namespace vexa
