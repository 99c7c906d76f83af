// The conversion clock of one ADC run: a crystal off by some ppm, with an optional slow wander.
#pragma once

#include <cstdint>

#include "ClockModel.h"

namespace lcompsim {

/// Maps simulator time to the phase of a device's conversion clock for one run. The phase is
/// the number of conversion periods since the run's origin (its start plus the start latency):
/// conversion k is sampled at phase k and complete at phase k + 1. The phase is worked out
/// from the time itself, never summed, so nothing drifts however long a run lasts.
///
/// phase(t) = r * (tau * (1 + ppm 1e-6) + w 1e-6 / W * (1 - cos(W tau))),  tau = t - origin,
/// r the nominal conversion rate and W = 2 pi / wander period: the rate is
/// r * (1 + (ppm + w sin(W tau)) 1e-6).
class CrystalClock {
public:
    CrystalClock() = default;
    /// The clock of a run started (command or trigger wait) at startUs: clockKHz / divider
    /// conversions per millisecond nominally.
    CrystalClock(const ClockModel& model, uint32_t clockKHz, uint32_t divider, uint64_t startUs);

    /// Conversions complete by tUs.
    uint64_t TicksAt(uint64_t tUs) const;
    /// Conversions sampled strictly before tUs (phases 0 .. n-1 lie before it): the clock edges
    /// a device wired to this clock has seen by then.
    uint64_t EdgesBefore(uint64_t tUs) const;
    /// First conversion sampled at or after an event at tUs that the device takes in after its
    /// start latency (a trigger pulse).
    uint64_t FirstTickFrom(uint64_t tUs) const;
    /// When conversion `tick` is sampled, in microseconds (a few ns of error with wander).
    double SampleTimeUs(uint64_t tick) const;
    /// When the phase reaches `phase`, in nanoseconds.
    long double TimeOfPhaseNs(long double phase) const;

    /// The model the clock follows.
    const ClockModel& Model() const { return model_; }
    /// Simulator time of the command that started the run.
    uint64_t StartUs() const { return startUs_; }
    /// Phase 0: the start plus the latency, in nanoseconds.
    long double OriginNs() const { return originNs_; }
    /// Conversions per second of the exact clock.
    double NominalRateHz() const;
    /// Conversions per second on average: nominal x (1 + ppm 1e-6).
    double MeanRateHz() const;

private:
    /// Phase at tau nanoseconds after the origin (tau >= 0), for an inexact clock.
    long double PhaseAfter(long double tauNs) const;

    ClockModel model_;
    bool exact_ = true;
    uint64_t clockKHz_ = 1;
    uint64_t divider_ = 1;
    uint64_t startUs_ = 0;
    uint64_t latencyNs_ = 0;
    long double originNs_ = 0;
    double originUs_ = 0;
    long double perNs_ = 0;     // nominal conversions per nanosecond
    long double factor_ = 1;    // 1 + ppm 1e-6
    long double wander_ = 0;    // w 1e-6
    long double omega_ = 0;     // radians per nanosecond
    double periodUs_ = 0;       // mean conversion period
};

}  // namespace lcompsim
