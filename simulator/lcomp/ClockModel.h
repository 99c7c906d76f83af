// How a simulated device's clock errs and how its data reach the host (see lcompsim_clock).
#pragma once

#include <cstdint>
#include <string>

namespace lcompsim {

/// Clock error, start latency and delivery of one device. All zero is the exact clock that
/// publishes every conversion as soon as it is taken.
struct ClockModel {
    double ppm = 0.0;               ///< fixed error: the device runs at nominal x (1 + ppm 1e-6)
    double wanderPpm = 0.0;         ///< amplitude of a sinusoidal wander added to ppm
    double wanderPeriodS = 0.0;     ///< its period (ignored without wander)
    double startLatencyUs = 0.0;    ///< start command or trigger to the first conversion
    uint32_t quantumUs = 0;         ///< transfer quantum; 0: no quanta
    uint32_t jitterUs = 0;          ///< a quantum arrives 0..jitterUs after its end
    double lateProbability = 0.0;   ///< chance per quantum of a late arrival
    uint32_t lateMaxUs = 0;         ///< a late quantum arrives jitterUs..lateMaxUs after its end
    uint64_t seed = 0;              ///< draws of jitter and lateness

    /// True when the clock is exact (no ppm, no wander).
    bool ExactRate() const { return ppm == 0.0 && wanderPpm == 0.0; }
};

/// Limits of the model's fields.
inline constexpr double kMaxPpm = 1000.0;
inline constexpr double kMinWanderPeriodS = 0.001;
inline constexpr double kMaxWanderPeriodS = 1.0e9;
inline constexpr double kMaxStartLatencyUs = 1.0e6;
inline constexpr uint32_t kMaxQuantumUs = 1000000;
inline constexpr uint32_t kMaxJitterUs = 1000000;
inline constexpr uint32_t kMaxLateUs = 10000000;
/// Latest arrival of a late quantum when a description gives only its probability.
inline constexpr uint32_t kDefaultLateMaxUs = 10000;

/// Empty when the model is within its limits; else what is wrong.
std::string CheckClockModel(const ClockModel& m);

}  // namespace lcompsim
