// Periodic waveforms for the DAC stream, sample by sample.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexa::session {

/// Shapes the DAC command can stream.
enum class TWaveKind { Sine, Square, Triangle };

/// Shape from its name (sine, square, triangle); TBadSetting otherwise.
TWaveKind ParseWaveKind(std::string_view Text);

/// A waveform of one frequency at one sample rate: value of sample n (from -1 to 1 times the
/// amplitude, plus the offset). Sine starts at 0 rising; square is +1 in the first half of a
/// period and -1 in the second; triangle starts at 0 rising, peaks at a quarter period.
class TWaveform {
public:
    TWaveform(TWaveKind Kind, double Amplitude, double Offset, double FrequencyHz, double SampleRateHz);
    /// Value of sample n (time n / SampleRateHz).
    double Sample(uint64_t N) const;
    /// Shape value at a phase in cycles (0 <= Phase < 1), from -1 to 1.
    static double Shape(TWaveKind Kind, double Phase);

private:
    TWaveKind FKind;
    double FAmplitude;
    double FOffset;
    double FCyclesPerSample;
};

}  // namespace vexa::session
