/*
 * Keeps simulated time in microseconds. It follows the steady clock or, in manual mode, moves only
 * through Advance. seq_ counts each event producers must react to: mode changes, Advance and Kick.
 * Producer threads Join, wait for a new sequence in WaitNext, and report with Settle the sequence
 * they have caught up with. Advance blocks until every joined participant has settled, or until
 * the timeout. All state is guarded by m_, which callers of NowLocked must hold.
 */
#include "SimClock.h"

#include <algorithm>

namespace lcompsim {

SimClock::SimClock() : base_(std::chrono::steady_clock::now()) {}

uint64_t SimClock::NowLocked() const
{
    if (manual_) return manualNow_;
    const auto elapsed = std::chrono::steady_clock::now() - base_;
    return realOffset_ + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

uint64_t SimClock::NowUs()
{
    std::lock_guard lock(m_);
    return NowLocked();
}

SimClock::State SimClock::Snapshot()
{
    std::lock_guard lock(m_);
    return {seq_, NowLocked()};
}

bool SimClock::Manual()
{
    std::lock_guard lock(m_);
    return manual_;
}

void SimClock::SetManual(bool manual)
{
    std::lock_guard lock(m_);
    if (manual == manual_) return;
    // Time stays continuous across a switch: manual mode starts from the current time, and leaving
    // it rebases the steady clock so real time resumes from the manual value.
    const uint64_t now = NowLocked();
    if (manual) {
        manualNow_ = now;
    } else {
        base_ = std::chrono::steady_clock::now();
        realOffset_ = now;
    }
    manual_ = manual;
    ++seq_;
    cv_.notify_all();
}

bool SimClock::Advance(uint64_t us, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_);
    // Only manual time can be stepped; real mode returns false without waiting.
    if (!manual_) return false;
    manualNow_ += us;
    const uint64_t target = ++seq_;
    cv_.notify_all();
    // Returns false on timeout. A participant that calls Leave is removed and notifies, so it
    // stops blocking the wait.
    return cv_.wait_for(lock, timeout, [&] {
        return std::all_of(participants_.begin(), participants_.end(),
                           [&](const Participant* p) { return p->settledSeq >= target; });
    });
}

void SimClock::Kick()
{
    std::lock_guard lock(m_);
    ++seq_;
    cv_.notify_all();
}

void SimClock::Join(Participant* p)
{
    std::lock_guard lock(m_);
    // Starting settled at the current sequence means a newcomer never holds up an Advance issued
    // before it joined.
    p->settledSeq = seq_;
    participants_.push_back(p);
}

void SimClock::Leave(Participant* p)
{
    std::lock_guard lock(m_);
    participants_.erase(std::remove(participants_.begin(), participants_.end(), p), participants_.end());
    cv_.notify_all();
}

void SimClock::Settle(Participant* p, uint64_t seq)
{
    std::lock_guard lock(m_);
    // Never moves backward, so a late report of an older sequence cannot undo progress.
    if (seq > p->settledSeq) p->settledSeq = seq;
    cv_.notify_all();
}

void SimClock::WaitNext(uint64_t lastSeq, const std::atomic<bool>& stop, uint64_t realWaitUs)
{
    std::unique_lock lock(m_);
    auto woken = [&] { return seq_ != lastSeq || stop.load(std::memory_order_acquire); };
    if (manual_) {
        cv_.wait(lock, woken);
    } else {
        // In real mode the wait is bounded by realWaitUs, so producers wake periodically even with
        // no new sequence.
        cv_.wait_for(lock, std::chrono::microseconds(realWaitUs), woken);
    }
}

}  // namespace lcompsim
