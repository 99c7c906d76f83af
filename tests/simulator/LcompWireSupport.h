// Several simulated modules wired together: E14-140 streams read whole, devices plugged at any
// slot with their clock model, and the true timeline of a run.
#pragma once

#include "LcompClockSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lcomptest {

/// SyncType bits of the E14-140: external clock in, conversion clock out.
inline constexpr uint32_t kExtClock = 0x40;
inline constexpr uint32_t kClockOut = 0x80;
/// Start codes of the E14-140's SyncType.
inline constexpr uint32_t kE140TtlStart = 1;
inline constexpr uint32_t kE140TtlFrame = 2;

/// Plugs a board at a slot with a clock model; the default set's device there is unplugged first.
inline ::testing::AssertionResult PlugAt(uint32_t boardType, uint32_t slot, const lcompsim_clock& clock = {})
{
    lcompsim_unplug(slot);
    lcompsim_device d;
    if (lcompsim_default_device(boardType, slot, &d) != LCOMPSIM_OK) return ::testing::AssertionFailure() << "defaults";
    d.clock = clock;
    if (lcompsim_plug(&d) != LCOMPSIM_OK) return ::testing::AssertionFailure() << "plug at " << slot;
    return ::testing::AssertionSuccess();
}

/// A clock model with an error and a start latency, exact delivery unless a quantum is given.
inline lcompsim_clock Crystal(double ppm, double latencyUs, uint32_t quantumUs = 0, uint32_t jitterUs = 0)
{
    lcompsim_clock c{};
    c.ppm = ppm;
    c.start_latency_us = latencyUs;
    c.quantum_us = quantumUs;
    c.jitter_us = jitterUs;
    c.seed = 7;
    return c;
}

/// The true timeline of the last run at a slot.
inline lcompsim_adc_truth TruthOf(uint32_t slot)
{
    lcompsim_adc_truth t{};
    EXPECT_EQ(lcompsim_get_adc_truth(slot, &t), LCOMPSIM_OK) << "slot " << slot;
    return t;
}

/// When a frame of the last run at a slot is taken, in ns; -1 when the simulator has no time for it.
inline double FrameTimeOf(uint32_t slot, uint64_t frame)
{
    double t = -1.0;
    return lcompsim_adc_frame_time(slot, frame, &t) == LCOMPSIM_OK ? t : -1.0;
}

/// Control words of a capture: input 0 counts, input 1 carries a sine that tells apart sampling
/// instants a fraction of a conversion period apart.
inline constexpr uint32_t kCountWord = 0;
inline constexpr uint32_t kSineWord = 1;
inline const std::vector<uint32_t> kCountAndSine{kCountWord, kSineWord};
/// The sine's frequency: a period of 800 us, so runs begun on that grid see the same sine.
inline constexpr double kSineHz = 1250.0;
inline constexpr uint64_t kSinePeriodUs = 800;

/// An E14-140 ADC stream read as a client reads it, every sample kept.
class E140Capture {
public:
    E140Capture(uint32_t slot, uint32_t syncType, std::vector<uint32_t> words = kCountAndSine, double rateKHz = 200.0,
                uint32_t pages = 8)
        : slot_(slot), words_(std::move(words)), device_(std::make_unique<OpenDevice>(slot))
    {
        ok_ = device_->Ok() && lcompsim_set_signal(slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0) == LCOMPSIM_OK &&
              lcompsim_set_signal(slot, 1, LCOMPSIM_SIGNAL_SINE, 9.0, kSineHz, 0.0) == LCOMPSIM_OK;
        AdcRequest r;
        r.rate = rateKHz;
        r.pageSize = 8192;
        r.pageCount = pages;
        r.syncType = syncType;
        r.channels = words_;
        ok_ = ok_ && PrepareAdc(*device_, r, s_);
    }

    bool Ok() const { return ok_; }
    uint32_t Slot() const { return slot_; }
    void Start() { EXPECT_EQ(device_->dev2->StartLDeviceEx(ADC_STREAM), 0u) << "slot " << slot_; }
    void Stop() { EXPECT_EQ(device_->dev2->StopLDeviceEx(ADC_STREAM), 0u) << "slot " << slot_; }

    /// Reads what has become visible; whole frames seen so far.
    uint64_t Poll()
    {
        const uint32_t count = s_.Count();
        // The producer goes on writing the ring while streams run in real time: atomic reads.
        for (; seen_ != count; ++seen_)
            samples_.push_back(std::atomic_ref<int16_t>(s_.data[seen_ % s_.used]).load(std::memory_order_relaxed));
        return Frames();
    }
    uint64_t Conversions() const { return samples_.size(); }
    uint64_t Frames() const { return samples_.size() / words_.size(); }
    uint32_t WordOf(uint64_t conversion) const { return words_[conversion % words_.size()]; }
    int16_t Sample(uint64_t conversion) const { return samples_[conversion]; }

    /// The counting input reads every frame once, in order, from the stream's first sample on.
    ::testing::AssertionResult CountsInOrder() const
    {
        const auto pos = std::find(words_.begin(), words_.end(), kCountWord);
        if (pos == words_.end()) return ::testing::AssertionFailure() << "no counting input";
        const auto ch = static_cast<uint64_t>(pos - words_.begin());
        for (uint64_t f = 0; f < Frames(); ++f)
            if (Sample(f * words_.size() + ch) != CountingCode(f))
                return ::testing::AssertionFailure() << "slot " << slot_ << " frame " << f << " reads "
                                                     << Sample(f * words_.size() + ch);
        return ::testing::AssertionSuccess();
    }

private:
    uint32_t slot_;
    std::vector<uint32_t> words_;
    std::unique_ptr<OpenDevice> device_;
    AdcStream s_;
    bool ok_ = false;
    uint32_t seen_ = 0;
    std::vector<int16_t> samples_;
};

/// Conversion by conversion, b sampled its sine where a sampled `offset` conversions later: the
/// first `limit` conversions of b (or all both have) where both tables read the sine.
inline ::testing::AssertionResult SameInstants(const E140Capture& a, const E140Capture& b, uint64_t offset = 0,
                                               uint64_t limit = UINT64_MAX)
{
    const uint64_t n = std::min({a.Conversions() - std::min(a.Conversions(), offset), b.Conversions(), limit});
    uint64_t compared = 0;
    for (uint64_t j = 0; j < n; ++j) {
        if (b.WordOf(j) != kSineWord || a.WordOf(j + offset) != kSineWord) continue;
        ++compared;
        if (a.Sample(j + offset) != b.Sample(j))
            return ::testing::AssertionFailure() << "slot " << b.Slot() << " conversion " << j << " reads "
                                                 << b.Sample(j) << ", slot " << a.Slot() << " conversion "
                                                 << j + offset << " " << a.Sample(j + offset);
    }
    if (compared < n / 4) return ::testing::AssertionFailure() << "only " << compared << " of " << n << " compared";
    return ::testing::AssertionSuccess();
}

}  // namespace lcomptest
