// Signals of the physical inputs and the DAC outputs they may loop back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "RingMemory.h"

namespace lcompsim {

/// Shape of an input signal; values match the LCOMPSIM_SIGNAL_* constants.
enum class SignalKind : int { Dc = 0, Sine, Square, Triangle, Noise, Count, Dac0, Dac1 };

/// Number of physical inputs of every modelled device.
inline constexpr uint32_t kInputs = 32;

/// One input's signal: volts for amplitude and offset, hertz for frequency.
struct SignalSetting {
    SignalKind kind = SignalKind::Dc;
    double amplitude = 0.0;
    double frequencyHz = 0.0;
    double offset = 0.0;
};

/// True when kind is one of the defined signal kinds.
bool ValidSignalKind(int kind);

/// Small deterministic generator for the noise signal.
struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    /// Uniform value in [-1, 1).
    double Symmetric();
};

/// Conversion of one DAC channel's code to volts: (code / scale - offset) * fullVolts / fullCode.
struct DacChannelScale {
    double scale = 1.0;
    double offset = 0.0;
    double fullVolts = 5.0;
    double fullCode = 32767.0;

    double Volts(int32_t code) const;
};

/// How the words of a DAC ring map to channel outputs.
enum class DacRingLayout {
    Interleaved16,  ///< 16-bit words, channel 0 and channel 1 alternating
    Packed32,       ///< one 32-bit word per frame: channel 0 in bits 0-15, channel 1 in bits 16-31,
                    ///< each half a 12-bit signed code in its bits 0-11 (bits 12-15 carry no level)
};

/// Level code of one 16-bit half of a packed DAC word: bits 0-11 as a signed 12-bit number.
int32_t PackedDacCode(uint32_t half);

/// What a device's DAC outputs at any time: a playing stream or the held levels.
struct DacView {
    bool playing = false;
    DacRingLayout layout = DacRingLayout::Interleaved16;
    uint64_t t0Us = 0;           ///< time of word startWord
    uint64_t startWord = 0;      ///< ring position at t0Us
    double wordPeriodUs = 1.0;   ///< time one word is output
    uint32_t usedWords = 0;      ///< words played before wrapping
    std::shared_ptr<RingMemory> ring;
    std::array<int32_t, 2> held{};  ///< levels while no stream plays
    std::array<DacChannelScale, 2> scale{};

    /// Ring position played at time tUs (playing streams only).
    uint64_t WordAt(double tUs) const;
    /// Code output by channel 0/1 at time tUs.
    int32_t Code(uint32_t channel, double tUs) const;
    /// Volts output by channel 0/1 at time tUs.
    double Volts(uint32_t channel, double tUs) const;
};

/// Value in volts of an analog signal at time tUs (Count yields 0: it is a code pattern).
double SignalVolts(const SignalSetting& s, double tUs, Rng& rng, const DacView& dac);

/// Counting pattern within +-fullScale: n-th code is ((n + fullScale) mod (2 fullScale + 1)) - fullScale.
int32_t CountingCode(uint64_t n, int32_t fullScale);
/// The counting pattern of a counting signal: it steps once per frequencyHz samples when that is
/// 2 or more, so that a slow counter beside a fast one extends the range of a loss check.
int32_t CountingCode(const SignalSetting& s, uint64_t n, int32_t fullScale);

/// Sine from a precomputed table; phase in cycles [0, 1).
double TableSine(double phase);

}  // namespace lcompsim
