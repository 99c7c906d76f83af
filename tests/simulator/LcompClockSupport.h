// Streams of either board counted in conversions, and the arithmetic of a crystal's count, for
// the clock and delivery tests.
#pragma once

#include "LcompTestSupport.h"

#include <cmath>
#include <memory>

namespace lcomptest {

/// The two simulated boards at their default slots.
struct Board {
    const char* name;
    uint32_t slot;
    bool l791;
    uint32_t ttlStart;  ///< SyncType of a start on a TTL pulse
    uint32_t ttlFrame;  ///< SyncType of one frame per TTL pulse
};
inline constexpr Board kE140{"E140", 0, false, 1, 2};
inline constexpr Board kL791{"L791", 1, true, 2, 3};

/// An ADC stream of counting inputs on either board, read as a client reads it: every
/// conversion made visible so far, in order.
class CountingStream {
public:
    CountingStream(const Board& board, AdcRequest r) : board_(board), device_(board.slot)
    {
        ok_ = device_.Ok();
        for (uint32_t input = 0; input < LCOMPSIM_INPUTS && ok_; ++input)
            ok_ = lcompsim_set_signal(board.slot, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0) == LCOMPSIM_OK;
        if (ok_) ok_ = board.l791 ? bool(PrepareL791Adc(device_, r, l791_)) : bool(PrepareAdc(device_, r, e140_));
        channels_ = static_cast<uint32_t>(r.channels.size());
    }

    bool Ok() const { return ok_; }
    OpenDevice& Device() { return device_; }
    /// StartLDeviceEx; the simulator time of the call, in microseconds.
    uint64_t Start()
    {
        const uint64_t now = lcompsim_now_us();
        EXPECT_EQ(device_.dev2->StartLDeviceEx(ADC_STREAM), 0u);
        return now;
    }
    void Stop() { EXPECT_EQ(device_.dev2->StopLDeviceEx(ADC_STREAM), 0u); }
    /// InitStartLDeviceEx: the count and the patterns start again.
    void Init()
    {
        EXPECT_EQ(device_.dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
        readIndex_ = 0;
        seen_ = 0;
    }

    /// Conversions visible now; reads the new ones and checks they continue the counting
    /// pattern of every table entry (none lost, none twice, none out of order).
    uint64_t Visible()
    {
        if (board_.l791) {
            for (const uint32_t w : ReadNewWords(l791_, readIndex_)) {
                const L791Word word = SplitWord(w);
                EXPECT_EQ(word.data, L791CountingCode(seen_ / channels_)) << "conversion " << seen_;
                ++seen_;
            }
            return seen_;
        }
        const uint64_t count = e140_.Count();
        for (; seen_ < count; ++seen_) {
            // Each entry counts on its own input: the n-th frame reads n.
            EXPECT_EQ(e140_.data[seen_ % e140_.used], CountingCode(seen_ / channels_)) << "conversion " << seen_;
        }
        return count;
    }

private:
    Board board_;
    OpenDevice device_;
    bool ok_ = false;
    uint32_t channels_ = 1;
    AdcStream e140_;
    L791AdcStream l791_;
    uint32_t readIndex_ = 0;
    uint64_t seen_ = 0;
};

/// Conversions of a crystal at rateHz x (1 + ppm 1e-6) complete elapsedUs after its origin,
/// before rounding down.
inline long double CrystalCount(long double elapsedUs, double rateHz, double ppm)
{
    return elapsedUs * 1.0e-6L * rateHz * (1.0L + static_cast<long double>(ppm) * 1.0e-6L);
}

/// count is floor(x); when x lies within rounding of a whole number either side will do.
inline ::testing::AssertionResult IsFloorOf(uint64_t count, long double x)
{
    const auto c = static_cast<long double>(count);
    if (c == std::floor(x)) return ::testing::AssertionSuccess();
    const long double nearest = std::round(x);
    if (std::fabs(x - nearest) < 1e-6L && (c == nearest || c == nearest - 1.0L)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " is not floor(" << static_cast<double>(x) << ")";
}

/// The clock model with every field zero: an exact clock publishing at once.
inline lcompsim_clock ExactClock() { return lcompsim_clock{}; }

/// Field by field: two models are the same.
inline ::testing::AssertionResult SameClock(const lcompsim_clock& a, const lcompsim_clock& b)
{
    const bool same = a.ppm == b.ppm && a.wander_ppm == b.wander_ppm && a.wander_period_s == b.wander_period_s &&
                      a.start_latency_us == b.start_latency_us && a.quantum_us == b.quantum_us &&
                      a.jitter_us == b.jitter_us && a.late_probability == b.late_probability &&
                      a.late_max_us == b.late_max_us && a.seed == b.seed;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ppm " << a.ppm << "/" << b.ppm << ", quantum " << a.quantum_us << "/"
                                         << b.quantum_us << ", seed " << a.seed << "/" << b.seed << ", ...";
}

}  // namespace lcomptest
