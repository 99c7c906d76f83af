/*
 * Checks a clock model against the limits declared next to it. It returns the first broken rule as
 * text, or an empty string when every check passes. The checks run in order, so a model that
 * breaks several rules reports only the earliest one.
 */
#include "ClockModel.h"

#include <cmath>

namespace lcompsim {

std::string CheckClockModel(const ClockModel& m)
{
    if (!std::isfinite(m.ppm) || std::fabs(m.ppm) > kMaxPpm) return "ppm outside -1000..1000";
    // The wander amplitude shares the 1000 ppm budget with the fixed error. With ppm -600, for
    // example, wander may be at most 400.
    if (!std::isfinite(m.wanderPpm) || m.wanderPpm < 0.0 || std::fabs(m.ppm) + m.wanderPpm > kMaxPpm)
        return "wander outside 0..1000 ppm less the fixed error";
    if (m.wanderPpm > 0.0 && !(m.wanderPeriodS >= kMinWanderPeriodS && m.wanderPeriodS <= kMaxWanderPeriodS))
        return "wander period outside 0.001..1e9 s";
    // Range tests are written as a negated conjunction so that a NaN field fails them too.
    if (!(m.startLatencyUs >= 0.0 && m.startLatencyUs <= kMaxStartLatencyUs)) return "start latency outside 0..1e6 us";
    if (m.quantumUs > kMaxQuantumUs) return "quantum above 1e6 us";
    if (m.jitterUs > kMaxJitterUs) return "jitter above 1e6 us";
    if (!(m.lateProbability >= 0.0 && m.lateProbability <= 1.0)) return "late probability outside 0..1";
    if (m.lateMaxUs > kMaxLateUs) return "late delivery above 1e7 us";
    if (m.lateProbability > 0.0 && m.lateMaxUs < m.jitterUs) return "late delivery earlier than the jitter";
    if (m.quantumUs == 0 && (m.jitterUs != 0 || m.lateProbability > 0.0)) return "jitter or lateness without a quantum";
    return {};
}

}  // namespace lcompsim
