/*
 * Parses the DAC waveform name and computes sample values: the constructor folds frequency and
 * sample rate into cycles per sample, and Sample scales that by the index, keeps the fractional
 * phase and maps Shape's unit value onto amplitude and offset.
 */
#include "Waveform.h"

#include <cmath>
#include <numbers>
#include <string>

#include "SessionErrors.h"

namespace vexa::session {

TWaveKind ParseWaveKind(std::string_view Text)
{
    if (Text == "sine") return TWaveKind::Sine;
    if (Text == "square") return TWaveKind::Square;
    if (Text == "triangle") return TWaveKind::Triangle;
    throw TBadSetting("--wave: '" + std::string(Text) + "' is not a waveform (sine, square, triangle)");
}

TWaveform::TWaveform(TWaveKind Kind, double Amplitude, double Offset, double FrequencyHz, double SampleRateHz)
    : FKind(Kind), FAmplitude(Amplitude), FOffset(Offset), FCyclesPerSample(FrequencyHz / SampleRateHz)
{
}

double TWaveform::Sample(uint64_t N) const
{
    const double cycles = FCyclesPerSample * static_cast<double>(N);
    double phase = cycles - std::floor(cycles);
    // A NaN phase (from a zero sample rate, for example) falls to 0 here.
    if (!(phase >= 0.0 && phase < 1.0)) phase = 0.0;
    return FOffset + FAmplitude * Shape(FKind, phase);
}

double TWaveform::Shape(TWaveKind Kind, double Phase)
{
    switch (Kind) {
    case TWaveKind::Sine: return std::sin(2.0 * std::numbers::pi * Phase);
    case TWaveKind::Square: return Phase < 0.5 ? 1.0 : -1.0;
    case TWaveKind::Triangle:
        if (Phase < 0.25) return 4.0 * Phase;
        // Falling leg: phase 0.25 gives 1, 0.75 gives -1.
        if (Phase < 0.75) return 2.0 - 4.0 * Phase;
        return 4.0 * Phase - 4.0;
    }
    // Reached only for a value outside the enum's three kinds.
    return 0.0;
}

}  // namespace vexa::session
