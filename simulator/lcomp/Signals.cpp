/*
 * Produces the momentary value of each simulated input: periodic shapes from a wrapped phase and a
 * tabled sine, noise from a small xorshift generator, a counting code pattern, and loopback of DAC
 * outputs. DacView maps a time to a ring position through WordAt. It reads the DAC ring with
 * whole-word atomic loads because the client may be writing it while it plays. Before the stream
 * starts, or with no ring or an empty one, it reports the held levels. SignalVolts dispatches on
 * the kind and is the path through which inputs see the DAC.
 */
#include "Signals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace lcompsim {

bool ValidSignalKind(int kind)
{
    // Relies on Dc and Dac1 being the first and last enumerators; a kind added after Dac1 would be
    // rejected until this bound moves.
    return kind >= static_cast<int>(SignalKind::Dc) && kind <= static_cast<int>(SignalKind::Dac1);
}

double Rng::Symmetric()
{
    // xorshift64* step: three shift-xors scramble the state, then the multiply mixes the output.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t x = state * 0x2545F4914F6CDD1Dull;
    // The top 53 bits fit a double exactly; scaling by 2 / 2^53 maps them to [0, 2), and
    // subtracting 1 gives [-1, 1).
    return static_cast<double>(x >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

double DacChannelScale::Volts(int32_t code) const
{
    // A zero scale divides as 1. Example: code 2047, scale 1, offset 0, 5 V over a full code of
    // 2047 gives 5.0 V.
    const double s = std::fabs(scale) < 1e-9 ? 1.0 : scale;
    return (static_cast<double>(code) / s - offset) * fullVolts / fullCode;
}

uint64_t DacView::WordAt(double tUs) const
{
    // Times before t0Us count as 0 elapsed. E.g. t0Us 100, period 2.5 us, tUs 110: 10 / 2.5 = 4
    // words past startWord, wrapped modulo usedWords.
    const double elapsed = tUs > static_cast<double>(t0Us) ? tUs - static_cast<double>(t0Us) : 0.0;
    const auto words = static_cast<uint64_t>(std::floor(elapsed / wordPeriodUs));
    // Zero usedWords returns 0 instead of dividing by zero.
    return usedWords == 0 ? 0 : (startWord + words) % usedWords;
}

int32_t PackedDacCode(uint32_t half)
{
    // Sign-extends 12 bits: 0x7FF gives 2047, 0x800 gives -2048, 0xFFF gives -1; bits 12-15 are
    // dropped.
    const auto code = static_cast<int32_t>(half & 0xFFF);
    return code >= 0x800 ? code - 0x1000 : code;
}

int32_t DacView::Code(uint32_t channel, double tUs) const
{
    channel &= 1;
    // Held levels apply when not playing, without a ring, with nothing to play, or before the
    // stream's start time.
    if (!playing || !ring || usedWords == 0 || tUs < static_cast<double>(t0Us)) return held[channel];
    if (layout == DacRingLayout::Packed32) {
        // One word is one frame; the client writes the ring while it plays, so read it whole.
        const uint32_t word = std::atomic_ref<uint32_t>(ring->As<uint32_t>()[WordAt(tUs)]).load(std::memory_order_relaxed);
        return PackedDacCode(word >> (16 * channel));
    }
    // The word being output belongs to a frame; both channels show that frame.
    const uint64_t frameStart = WordAt(tUs) & ~uint64_t{1};
    // With an odd usedWords the last frame has only channel 0, so channel 1 is clamped to it. E.g.
    // usedWords 5, WordAt 4: index 5 clamps to 4.
    const uint64_t index = std::min<uint64_t>(frameStart + channel, usedWords - 1);
    // The client writes the ring while it plays; read each word whole.
    return std::atomic_ref<int16_t>(ring->As<int16_t>()[index]).load(std::memory_order_relaxed);
}

double DacView::Volts(uint32_t channel, double tUs) const
{
    return scale[channel & 1].Volts(Code(channel, tUs));
}

double TableSine(double phase)
{
    // 4097 entries: the extra sample at phase 1 lets index kSize-1 interpolate toward its right
    // neighbour.
    constexpr size_t kSize = 4096;
    // Trivially destructible, so producer threads may still use it while the process exits.
    static const std::array<double, kSize + 1> table = [] {
        std::array<double, kSize + 1> t{};
        for (size_t i = 0; i <= kSize; ++i) t[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
        return t;
    }();
    const double x = phase * kSize;
    // The clamp keeps i+1 inside the table even at phase 1.0. Example: phase 0.25 gives x 1024, f
    // 0, value sin(pi/2) = 1.
    const auto i = std::min(static_cast<size_t>(x), kSize - 1);
    const double f = x - static_cast<double>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

namespace {

double Phase(double frequencyHz, double tUs)
{
    // Hz times microseconds times 1e-6 gives cycles; e.g. 50 Hz at 25000 us is 1.25 cycles, phase
    // 0.25.
    const double cycles = frequencyHz * tUs * 1e-6;
    double p = cycles - std::floor(cycles);
    // Catches results that rounding pushes out of [0, 1). E.g. with a tiny negative cycle count,
    // cycles - floor can round to 1.0.
    if (p < 0.0 || p >= 1.0) p = 0.0;
    return p;
}

}  // namespace

double SignalVolts(const SignalSetting& s, double tUs, Rng& rng, const DacView& dac)
{
    switch (s.kind) {
    case SignalKind::Dc:
        return s.offset;
    case SignalKind::Sine:
        return s.offset + s.amplitude * TableSine(Phase(s.frequencyHz, tUs));
    case SignalKind::Square:
        return s.offset + (Phase(s.frequencyHz, tUs) < 0.5 ? s.amplitude : -s.amplitude);
    case SignalKind::Triangle: {
        const double p = Phase(s.frequencyHz, tUs);
        // Rises from -1 at phase 0 to +1 at 0.5, then falls back; phases 0.25 and 0.75 both give
        // 0.
        return s.offset + s.amplitude * (p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p);
    }
    case SignalKind::Noise:
        return s.offset + s.amplitude * rng.Symmetric();
    case SignalKind::Count:
        return 0.0;
    case SignalKind::Dac0:
        return s.offset + s.amplitude * dac.Volts(0, tUs);
    case SignalKind::Dac1:
        return s.offset + s.amplitude * dac.Volts(1, tUs);
    }
    // Reached only for a kind value outside the enumerators.
    return 0.0;
}

int32_t CountingCode(uint64_t n, int32_t fullScale)
{
    // span holds 2F+1 codes, -F..F. The pattern starts at 0, counts up to F, then wraps to -F.
    // E.g. fullScale 8191: n 0 gives 0, n 8191 gives 8191, n 8192 gives -8191.
    const uint64_t span = 2 * static_cast<uint64_t>(fullScale) + 1;
    return static_cast<int32_t>((n + static_cast<uint64_t>(fullScale)) % span) - fullScale;
}

int32_t CountingCode(const SignalSetting& s, uint64_t n, int32_t fullScale)
{
    // Steps below 2, including 0 or negative, leave n unchanged; the 1e18 bound keeps the
    // conversion within uint64_t. E.g. frequencyHz 4: samples 0-3 give 0 and sample 4 gives 1.
    const double step = std::floor(s.frequencyHz);
    if (step >= 2.0 && step < 1.0e18) n /= static_cast<uint64_t>(step);
    return CountingCode(n, fullScale);
}

}  // namespace lcompsim
