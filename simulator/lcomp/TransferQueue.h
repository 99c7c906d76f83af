// Conversions on their way from the device to the client, in transfer quanta.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ClockModel.h"

namespace lcompsim {

/// What a device has taken but not yet handed over. Quantum k (1, 2, ...) ends at
/// start + k x quantum and holds the conversions complete by then; it arrives 0..jitter
/// later, or with the late probability jitter..late-max later, and never before the quantum
/// before it: a late quantum holds back the ones behind it, which then arrive with it at once.
/// The draws depend only on the seed and k, so a run is the same however time is advanced.
class TransferQueue {
public:
    /// One conversion: its control-table position and its code.
    struct Item {
        uint32_t position;
        int32_t code;
    };

    /// Empties the queue for a run started at startUs; disabled when the model has no quantum.
    void Reset(const ClockModel& model, uint64_t startUs);
    /// True when conversions go through quanta.
    bool Enabled() const { return quantumUs_ != 0; }
    /// End of the quantum being filled.
    uint64_t BoundaryUs() const { return startUs_ + (closed_ + 1) * quantumUs_; }
    /// A conversion of the quantum being filled.
    void Push(uint32_t position, int32_t code) { items_.push_back({position, code}); }
    /// Closes the quantum being filled at BoundaryUs() and draws its arrival.
    void CloseQuantum();

    /// Hands over every quantum that has arrived by nowUs, oldest first: put(item) for each of
    /// its conversions, then arrived(arrivalUs).
    template <class Put, class Arrived>
    void Deliver(uint64_t nowUs, Put&& put, Arrived&& arrived)
    {
        while (!quanta_.empty() && quanta_.front().arrivalUs <= nowUs) {
            const Quantum q = quanta_.front();
            quanta_.pop_front();
            HandOver(q.end, put);
            arrived(q.arrivalUs);
        }
        Compact();
    }

    /// Hands over everything pushed, arrived or not (the stream stops): put(item) for each.
    template <class Put>
    void Flush(Put&& put)
    {
        HandOver(base_ + items_.size(), put);
        quanta_.clear();
        Compact();
    }

    /// Conversions pushed and not yet handed over.
    uint64_t Pending() const { return items_.size() - head_; }

private:
    struct Quantum {
        uint64_t end;        // items pushed before its close, counted since Reset
        uint64_t arrivalUs;
    };

    template <class Put>
    void HandOver(uint64_t end, Put& put)
    {
        while (base_ + head_ < end) put(items_[head_++]);
    }
    void Compact();
    uint64_t DelayUs(uint64_t k) const;

    uint64_t startUs_ = 0;
    uint64_t quantumUs_ = 0;
    uint64_t jitterUs_ = 0;
    uint64_t lateMaxUs_ = 0;
    double lateProbability_ = 0.0;
    uint64_t seed_ = 0;

    uint64_t closed_ = 0;       // quanta closed since Reset
    uint64_t lastArrivalUs_ = 0;
    std::vector<Item> items_;   // items_[head_..] are not handed over yet
    size_t head_ = 0;
    uint64_t base_ = 0;         // items dropped from the front of items_
    std::deque<Quantum> quanta_;
};

}  // namespace lcompsim
