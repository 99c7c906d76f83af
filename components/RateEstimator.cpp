#include "RateEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa {
namespace {

// Student's t for about 95 % two-sided coverage with Dof degrees of freedom: a fit through few
// windows must not claim the certainty of many.
double Student95(size_t Dof)
{
    static constexpr std::array<double, 31> table{0.0,   12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365,
                                                  2.306, 2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131,
                                                  2.120, 2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069,
                                                  2.064, 2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
    if (Dof < table.size()) return table[Dof];
    return 1.96 + 2.5 / static_cast<double>(Dof);
}

// Minima far above the line are windows that held no timely arrival (the host was busy for all
// of them): a line through them would tilt. The bound is in robust standard deviations.
constexpr double kRejectSigmas = 5.0;
constexpr int kRejectPasses = 4;

}  // namespace

void TRateEstimator::Reset(double NominalRateHz)
{
    *this = TRateEstimator{};
    if (!(NominalRateHz > 0.0) || !std::isfinite(NominalRateHz)) return;
    FNominalRateHz = NominalRateHz;
    FNominalPeriodNs = 1e9 / NominalRateHz;
    FWindowFrames = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(NominalRateHz * FirstWindowSeconds)));
    FEstimate.NominalRateHz = NominalRateHz;
}

void TRateEstimator::Add(uint64_t Frames, int64_t ArrivalNs)
{
    if (!(FNominalPeriodNs > 0.0) || Frames == 0 || Frames <= FLastFrames) return;
    FLastFrames = Frames;
    if (!FHasOrigin) {
        FOriginNs = ArrivalNs;
        FHasOrigin = true;
    }
    const double residual =
        static_cast<double>(ArrivalNs - FOriginNs) - static_cast<double>(Frames) * FNominalPeriodNs;
    const auto keepEarlier = [&](TWindow& w) {
        if (residual < w.Residual) {
            w.Frames = Frames;
            w.Residual = residual;
        }
    };
    uint64_t index = Frames / FWindowFrames;
    if (FCount > 0 && FWindows[FCount - 1].Index == index) {
        keepEarlier(FWindows[FCount - 1]);
        return;
    }
    // A new window: the one before it has closed.
    FDirty = true;
    while (FCount == MaxWindows) {
        Merge();
        index = Frames / FWindowFrames;
        if (FWindows[FCount - 1].Index == index) {
            keepEarlier(FWindows[FCount - 1]);
            return;
        }
    }
    FWindows[FCount++] = TWindow{index, Frames, residual};
}

void TRateEstimator::Merge()
{
    size_t out = 0;
    for (size_t i = 0; i < FCount; ++i) {
        TWindow w = FWindows[i];
        w.Index /= 2;
        if (out > 0 && FWindows[out - 1].Index == w.Index) {
            if (w.Residual < FWindows[out - 1].Residual) FWindows[out - 1] = w;
        } else {
            FWindows[out++] = w;
        }
    }
    FCount = out;
    FWindowFrames *= 2;
}

const TRateEstimate& TRateEstimator::Estimate()
{
    if (FDirty) {
        Fit();
        FDirty = false;
    }
    return FEstimate;
}

void TRateEstimator::Fit()
{
    TRateEstimate e;
    e.NominalRateHz = FNominalRateHz;
    FEstimate = e;
    // The latest window is still filling: its minimum is not yet the earliest of a whole window.
    const size_t n = FCount > 0 ? FCount - 1 : 0;
    if (n < 3 || !(FNominalPeriodNs > 0.0)) return;

    std::array<bool, MaxWindows> keep{};
    std::fill_n(keep.begin(), n, true);
    std::array<double, MaxWindows> deviation{};
    double slope = 0.0, intercept = 0.0, meanX = 0.0, sxx = 0.0;
    size_t kept = n;
    for (int pass = 0; pass < kRejectPasses; ++pass) {
        // Least squares about the mean count, so that large counts lose no precision.
        double sumX = 0.0, sumY = 0.0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) {
                sumX += static_cast<double>(FWindows[i].Frames);
                sumY += FWindows[i].Residual;
            }
        meanX = sumX / static_cast<double>(kept);
        const double meanY = sumY / static_cast<double>(kept);
        double sxy = 0.0;
        sxx = 0.0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) {
                const double dx = static_cast<double>(FWindows[i].Frames) - meanX;
                sxx += dx * dx;
                sxy += dx * (FWindows[i].Residual - meanY);
            }
        if (!(sxx > 0.0)) return;
        slope = sxy / sxx;
        intercept = meanY - slope * meanX;

        // Robust spread of the kept minima about the line: median absolute deviation.
        size_t m = 0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i])
                deviation[m++] = FWindows[i].Residual - intercept - slope * static_cast<double>(FWindows[i].Frames);
        std::nth_element(deviation.begin(), deviation.begin() + m / 2, deviation.begin() + m);
        const double median = deviation[m / 2];
        for (size_t i = 0; i < m; ++i) deviation[i] = std::fabs(deviation[i] - median);
        std::nth_element(deviation.begin(), deviation.begin() + m / 2, deviation.begin() + m);
        const double sigma = 1.4826 * deviation[m / 2];
        const double bound = median + std::max(kRejectSigmas * sigma, 1.0);

        size_t rejected = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!keep[i]) continue;
            const double r = FWindows[i].Residual - intercept - slope * static_cast<double>(FWindows[i].Frames);
            if (r > bound && kept - rejected > 3) {
                keep[i] = false;
                ++rejected;
            }
        }
        if (rejected == 0) break;
        kept -= rejected;
    }

    // Spread of the kept minima about the final line, and the lower envelope: the line with the
    // fitted slope moved down onto the earliest of them.
    double squares = 0.0;
    double envelope = std::numeric_limits<double>::infinity();
    double touchX = 0.0;
    double firstX = std::numeric_limits<double>::infinity();
    double lastX = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        const double x = static_cast<double>(FWindows[i].Frames);
        const double r = FWindows[i].Residual - intercept - slope * x;
        squares += r * r;
        firstX = std::min(firstX, x);
        lastX = std::max(lastX, x);
        if (FWindows[i].Residual - slope * x < envelope) {
            envelope = FWindows[i].Residual - slope * x;
            touchX = x;
        }
    }
    const size_t dof = kept - 2;
    const double s = std::sqrt(squares / static_cast<double>(dof));
    const double t = Student95(dof);
    const double interceptSigma = s * std::sqrt(1.0 / static_cast<double>(kept) + meanX * meanX / sxx);
    // A whole count says only that a frame was complete, not how long before: each minimum is
    // late by up to a frame more. When the host polls in step with the module that lateness is
    // no scatter but a drift, which bends the line by up to 1.5 frames over the fitted span.
    const double countSlope = 1.5 * FNominalPeriodNs / (lastX - firstX);
    const double slopeSpread = t * s / std::sqrt(sxx);
    const double slopeUncertainty = std::sqrt(slopeSpread * slopeSpread + countSlope * countSlope);

    const double periodNs = FNominalPeriodNs + slope;
    if (!(periodNs > 0.0)) return;
    e.Valid = true;
    e.RateHz = 1e9 / periodNs;
    e.Ppm = (FNominalPeriodNs / periodNs - 1.0) * 1e6;
    e.PpmUncertainty = slopeUncertainty * FNominalPeriodNs / (periodNs * periodNs) * 1e6;
    e.T0MonotonicNs = FOriginNs + static_cast<int64_t>(std::llround(envelope));
    // The envelope's own lateness is of the order of the spread and of a frame; the slope's error
    // grows with the distance from frame 0 to the minimum the envelope rests on.
    const double touch = slopeUncertainty * touchX;
    e.T0UncertaintyNs = std::sqrt(t * t * (interceptSigma * interceptSigma + s * s) + touch * touch +
                                  FNominalPeriodNs * FNominalPeriodNs);
    FEstimate = e;
}

}  // namespace vexa
