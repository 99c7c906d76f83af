#include "CrystalClock.h"

#include <cmath>
#include <numbers>

namespace lcompsim {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Iterations of the time-of-phase solution: each shrinks the error by the wander's relative
// size (at most 1e-3), so four leave far less than a picosecond.
constexpr int kSolveSteps = 4;

}  // namespace

CrystalClock::CrystalClock(const ClockModel& model, uint32_t clockKHz, uint32_t divider, uint64_t startUs)
    : model_(model),
      exact_(model.ExactRate()),
      clockKHz_(clockKHz),
      divider_(divider == 0 ? 1 : divider),
      startUs_(startUs),
      latencyNs_(static_cast<uint64_t>(std::llround(model.startLatencyUs * 1000.0))),
      originNs_(static_cast<long double>(startUs) * 1000.0L + static_cast<long double>(latencyNs_)),
      originUs_(static_cast<double>(startUs) + static_cast<double>(latencyNs_) / 1000.0),
      perNs_(static_cast<long double>(clockKHz) / (1.0e6L * static_cast<long double>(divider_))),
      factor_(1.0L + static_cast<long double>(model.ppm) * 1.0e-6L),
      wander_(static_cast<long double>(model.wanderPpm) * 1.0e-6L),
      omega_(model.wanderPpm > 0.0 ? 2.0L * std::numbers::pi_v<long double> /
                                         (static_cast<long double>(model.wanderPeriodS) * 1.0e9L)
                                   : 0.0L),
      periodUs_(static_cast<double>(1000.0L * static_cast<long double>(divider_) /
                                    (static_cast<long double>(clockKHz) * factor_)))
{
}

double CrystalClock::NominalRateHz() const
{
    return 1000.0 * static_cast<double>(clockKHz_) / static_cast<double>(divider_);
}

double CrystalClock::MeanRateHz() const { return static_cast<double>(perNs_ * factor_ * 1.0e9L); }

long double CrystalClock::PhaseAfter(long double tauNs) const
{
    long double drift = tauNs * factor_;
    if (wander_ != 0.0L) drift += wander_ / omega_ * (1.0L - std::cos(omega_ * tauNs));
    return perNs_ * drift;
}

uint64_t CrystalClock::TicksAt(uint64_t tUs) const
{
    // Nanoseconds since the origin; the origin lies on whole nanoseconds.
    const Wide t = Wide{tUs} * 1000u;
    const Wide origin = Wide{startUs_} * 1000u + latencyNs_;
    if (t <= origin) return 0;
    const Wide tau = t - origin;
    if (exact_) return static_cast<uint64_t>(tau * clockKHz_ / (Wide{1000000u} * divider_));
    const long double phase = PhaseAfter(static_cast<long double>(tau));
    return phase > 0.0L ? static_cast<uint64_t>(std::floor(phase)) : 0;
}

uint64_t CrystalClock::EdgesBefore(uint64_t tUs) const
{
    const Wide t = Wide{tUs} * 1000u;
    const Wide origin = Wide{startUs_} * 1000u + latencyNs_;
    if (t <= origin) return 0;
    const Wide tau = t - origin;
    if (exact_) {
        const Wide scaled = tau * clockKHz_;
        const Wide per = Wide{1000000u} * divider_;
        return static_cast<uint64_t>((scaled + per - 1) / per);
    }
    return static_cast<uint64_t>(std::ceil(PhaseAfter(static_cast<long double>(tau))));
}

uint64_t CrystalClock::FirstTickFrom(uint64_t tUs) const
{
    // The event and the clock's origin are both late by the latency: their distance is that
    // of the event from the start.
    if (tUs <= startUs_) return 0;
    const Wide tau = Wide{tUs - startUs_} * 1000u;
    if (exact_) {
        const Wide scaled = tau * clockKHz_;
        const Wide per = Wide{1000000u} * divider_;
        return static_cast<uint64_t>((scaled + per - 1) / per);
    }
    return static_cast<uint64_t>(std::ceil(PhaseAfter(static_cast<long double>(tau))));
}

double CrystalClock::SampleTimeUs(uint64_t tick) const
{
    if (exact_) return originUs_ + static_cast<double>(tick) * 1000.0 * static_cast<double>(divider_) / static_cast<double>(clockKHz_);
    const double linear = static_cast<double>(tick) * periodUs_;
    if (wander_ == 0.0L) return originUs_ + linear;
    // One step of the time-of-phase solution: the wander moves the time by microseconds at
    // most, so what is left is a few nanoseconds.
    const double w = static_cast<double>(wander_);
    const double omegaUs = static_cast<double>(omega_) * 1000.0;
    const double shift = w / omegaUs * (1.0 - std::cos(omegaUs * linear));
    return originUs_ + linear - shift / static_cast<double>(factor_);
}

long double CrystalClock::TimeOfPhaseNs(long double phase) const
{
    if (phase <= 0.0L) return originNs_;
    const long double target = phase / perNs_;  // tau * factor + displacement
    long double tau = target / factor_;
    if (wander_ != 0.0L) {
        for (int i = 0; i < kSolveSteps; ++i)
            tau = (target - wander_ / omega_ * (1.0L - std::cos(omega_ * tau))) / factor_;
    }
    return originNs_ + tau;
}

}  // namespace lcompsim
