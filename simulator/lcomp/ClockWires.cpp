#include "ClockWires.h"

#include <utility>

#include "DeviceModel.h"

namespace lcompsim {

namespace {

// Closed feeds an input keeps for streams that have not counted them yet; a stream counts at
// least once per step of the clock, so only a burst of rewiring within one step reaches it.
constexpr size_t kFeedLog = 1024;
// Spans a follower keeps behind the conversion it places next.
constexpr size_t kSpansKept = 64;

}  // namespace

void ClockWires::OpenFeedLocked(Input& in, const std::shared_ptr<ClockRun>& run, uint64_t nowUs)
{
    in.open = std::make_shared<ClockFeed>(run, nowUs, in.nextSeq++);
    in.feeds.push_back(in.open);
    while (in.feeds.size() > kFeedLog && in.feeds.front() != in.open) in.feeds.pop_front();
}

void ClockWires::CloseFeedLocked(Input& in, uint64_t nowUs)
{
    if (!in.open) return;
    // A follower may already have counted pulses up to its own time: they stay counted.
    in.open->toUs.store(std::max(nowUs, in.open->seenUs), std::memory_order_release);
    in.open.reset();
}

void ClockWires::Wire(uint32_t from, uint32_t to, uint64_t nowUs)
{
    std::lock_guard lock(m_);
    Input& in = inputs_[to];
    CloseFeedLocked(in, nowUs);
    in.from = from;
    if (runs_[from]) OpenFeedLocked(in, runs_[from], nowUs);
}

bool ClockWires::Cut(uint32_t to, uint64_t nowUs)
{
    std::lock_guard lock(m_);
    Input& in = inputs_[to];
    CloseFeedLocked(in, nowUs);
    return std::exchange(in.from, std::nullopt).has_value();
}

std::optional<uint32_t> ClockWires::Source(uint32_t to) const
{
    std::lock_guard lock(m_);
    return inputs_[to].from;
}

void ClockWires::Clear(uint64_t nowUs)
{
    std::lock_guard lock(m_);
    for (Input& in : inputs_) {
        CloseFeedLocked(in, nowUs);
        in = Input{};
    }
    for (auto& run : runs_) run.reset();
}

void ClockWires::BeginRun(const std::shared_ptr<ClockRun>& run, uint64_t nowUs)
{
    std::lock_guard lock(m_);
    // One run at a time leaves a module's clock output.
    if (const auto& old = runs_[run->slot]) old->endUs.store(std::max(nowUs, old->seenUs), std::memory_order_release);
    runs_[run->slot] = run;
    for (Input& in : inputs_) {
        if (in.from != run->slot) continue;
        CloseFeedLocked(in, nowUs);
        OpenFeedLocked(in, run, nowUs);
    }
}

uint64_t ClockWires::EndRun(const std::shared_ptr<ClockRun>& run, uint64_t nowUs)
{
    std::lock_guard lock(m_);
    uint64_t end = std::max(nowUs, run->seenUs);
    // Ended already (another run took the output over): that end stands.
    end = std::min(end, run->endUs.load(std::memory_order_relaxed));
    run->endUs.store(end, std::memory_order_release);
    if (runs_[run->slot] == run) runs_[run->slot].reset();
    for (Input& in : inputs_)
        if (in.open && in.open->run == run) CloseFeedLocked(in, end);
    return end;
}

void ClockFollower::Arm(ClockWires& wires, uint32_t slot, uint64_t armUs)
{
    wires_ = &wires;
    slot_ = slot;
    armUs_ = armUs;
    spans_.clear();
    cursor_ = 0;
    total_ = 0;
    droppedTotal_ = 0;
    std::lock_guard lock(wires.m_);
    const ClockWires::Input& in = wires.inputs_[slot];
    // Feeds closed before the start are none of this stream's business.
    nextSeq_ = in.open ? in.open->seq : in.nextSeq;
}

void ClockFollower::Disarm()
{
    wires_ = nullptr;
    spans_.clear();
    cursor_ = 0;
    total_ = 0;
    droppedTotal_ = 0;
}

bool ClockFollower::ResolveLocked(Span& s, uint64_t armUs)
{
    if (s.resolved) return true;
    ClockRun& run = *s.feed->run;
    if (run.waitTtl) {
        const auto leader = run.leader.lock();
        const auto pulse = leader ? leader->FirstPulseAfter(run.afterSeq) : std::nullopt;
        if (!pulse) return false;
        run.firstTick = run.crystal.FirstTickFrom(pulse->timeUs);
        run.waitTtl = false;
    }
    s.lowPhase = std::max(run.firstTick, run.crystal.EdgesBefore(std::max(armUs, s.feed->fromUs)));
    s.resolved = true;
    return true;
}

uint64_t ClockFollower::CountLocked(const Span& s, uint64_t tUs)
{
    if (!s.resolved) return 0;
    const uint64_t done = std::min(s.feed->PhaseCap(), s.feed->run->crystal.TicksAt(tUs));
    return done > s.lowPhase ? done - s.lowPhase : 0;
}

uint64_t ClockFollower::CompleteBy(uint64_t tUs, uint64_t manual)
{
    if (wires_ == nullptr) return 0;
    std::lock_guard lock(wires_->m_);
    TakeNewFeedsLocked();
    for (Span& s : spans_) {
        if (s.final) continue;
        ClockFeed& feed = *s.feed;
        feed.seenUs = std::max(feed.seenUs, tUs);
        feed.run->seenUs = std::max(feed.run->seenUs, tUs);
        const bool closed = feed.toUs.load(std::memory_order_acquire) <= tUs ||
                            feed.run->endUs.load(std::memory_order_acquire) <= tUs;
        ResolveLocked(s, armUs_);
        const uint64_t c = CountLocked(s, tUs);
        if (c > s.count) {
            // Feeds follow each other in time: the ones before are complete when this one's
            // first conversion is.
            if (!s.placed) {
                s.placed = true;
                s.firstTick = manual + total_;
            }
            total_ += c - s.count;
            s.count = c;
        }
        // Closed, a feed is done once the conversions of its last pulses are complete too; still
        // waiting for the leader's TTL start, it brings nothing.
        const uint64_t cap = feed.PhaseCap();
        s.final = closed && (!s.resolved || s.count >= (cap > s.lowPhase ? cap - s.lowPhase : 0));
    }
    if (cursor_ > kSpansKept) {
        for (size_t i = 0; i < cursor_; ++i) droppedTotal_ += spans_[i].count;
        spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(cursor_));
        cursor_ = 0;
    }
    return total_;
}

void ClockFollower::TakeNewFeedsLocked()
{
    for (const auto& feed : wires_->inputs_[slot_].feeds) {
        if (feed->seq < nextSeq_) continue;
        spans_.push_back(Span{feed});
        nextSeq_ = feed->seq + 1;
    }
}

uint64_t ClockFollower::PulsesBefore(uint64_t tUs)
{
    if (wires_ == nullptr) return 0;
    std::lock_guard lock(wires_->m_);
    TakeNewFeedsLocked();
    uint64_t n = droppedTotal_;
    for (Span& s : spans_) {
        if (!ResolveLocked(s, armUs_)) continue;
        const uint64_t edges = std::min(s.feed->PhaseCap(), s.feed->run->crystal.EdgesBefore(tUs));
        n += edges > s.lowPhase ? edges - s.lowPhase : 0;
    }
    return n;
}

ClockFollower::Span* ClockFollower::Place(uint64_t tick, double& timeUs)
{
    while (cursor_ < spans_.size()) {
        Span& s = spans_[cursor_];
        if (!s.placed) {
            if (s.final) {
                ++cursor_;  // a feed that brought nothing
                continue;
            }
            return nullptr;
        }
        if (tick < s.firstTick) return nullptr;
        if (tick < s.firstTick + s.count) {
            timeUs = s.feed->run->crystal.SampleTimeUs(s.lowPhase + (tick - s.firstTick));
            return &s;
        }
        if (!s.final) return nullptr;
        ++cursor_;
    }
    return nullptr;
}

}  // namespace lcompsim
