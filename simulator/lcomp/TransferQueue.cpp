#include "TransferQueue.h"

#include <algorithm>

namespace lcompsim {

namespace {

// Handed-over items are dropped from the front once there are this many.
constexpr size_t kCompactAt = 4096;

uint64_t Mix(uint64_t x)
{
    // splitmix64 finaliser: neighbouring quantum numbers give unrelated draws.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double Unit(uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

}  // namespace

void TransferQueue::Reset(const ClockModel& model, uint64_t startUs)
{
    startUs_ = startUs;
    quantumUs_ = model.quantumUs;
    jitterUs_ = model.jitterUs;
    lateMaxUs_ = std::max<uint64_t>(model.lateMaxUs, model.jitterUs);
    lateProbability_ = model.lateProbability;
    seed_ = model.seed;
    closed_ = 0;
    lastArrivalUs_ = 0;
    items_.clear();
    head_ = 0;
    base_ = 0;
    quanta_.clear();
}

uint64_t TransferQueue::DelayUs(uint64_t k) const
{
    const uint64_t a = Mix(seed_ ^ Mix(k));
    const uint64_t b = Mix(a);
    if (lateProbability_ > 0.0 && Unit(b) < lateProbability_) return jitterUs_ + Mix(b) % (lateMaxUs_ - jitterUs_ + 1);
    return a % (jitterUs_ + 1);
}

void TransferQueue::CloseQuantum()
{
    const uint64_t boundary = BoundaryUs();
    ++closed_;
    lastArrivalUs_ = std::max(lastArrivalUs_, boundary + DelayUs(closed_));
    const uint64_t end = base_ + items_.size();
    // An empty quantum carries nothing; one arriving with the quantum before it joins it.
    if (!quanta_.empty() && quanta_.back().arrivalUs == lastArrivalUs_) {
        quanta_.back().end = end;
    } else if (end > (quanta_.empty() ? base_ + head_ : quanta_.back().end)) {
        quanta_.push_back({end, lastArrivalUs_});
    }
}

void TransferQueue::Compact()
{
    if (head_ < kCompactAt || head_ * 2 < items_.size()) return;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    base_ += head_;
    head_ = 0;
}

}  // namespace lcompsim
