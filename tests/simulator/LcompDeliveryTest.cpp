// Transfer quanta of the simulated devices: conversions become visible only at the end of a
// quantum, late by the jitter or by a late delivery and never early; the arrivals are the same
// for a seed however the manual clock moves; a stop hands over what was taken.
#include "LcompClockSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace lcomptest;

namespace {

constexpr double kRateHz = 200'000.0;
constexpr double kPpm = 37.0;

struct DeliveryCase {
    Board board;
    uint32_t quantumUs;
    uint32_t jitterUs;
    double lateProbability;
    uint32_t lateMaxUs;
};

lcompsim_clock DeliveryClock(const DeliveryCase& c, uint64_t seed)
{
    lcompsim_clock clock = ExactClock();
    clock.ppm = kPpm;
    clock.quantum_us = c.quantumUs;
    clock.jitter_us = c.jitterUs;
    clock.late_probability = c.lateProbability;
    clock.late_max_us = c.lateMaxUs;
    clock.seed = seed;
    return clock;
}

/// Conversions taken by `us` after the start (a 200 kHz crystal at +37 ppm).
uint64_t Taken(uint64_t us)
{
    return static_cast<uint64_t>(std::floor(CrystalCount(static_cast<long double>(us), kRateHz, kPpm)));
}

/// A stream of 1 counting channel at 200 kHz on a board with a delivery model.
class DeliveredStream {
public:
    DeliveredStream(const Board& board, const lcompsim_clock& clock)
    {
        ok_ = lcompsim_set_clock(board.slot, &clock) == LCOMPSIM_OK;
        AdcRequest r;
        r.pageSize = 1024;
        r.pageCount = 8;
        stream_ = std::make_unique<CountingStream>(board, r);
        ok_ = ok_ && stream_->Ok();
    }
    bool Ok() const { return ok_; }
    CountingStream& operator*() { return *stream_; }
    CountingStream* operator->() { return stream_.get(); }

private:
    bool ok_ = false;
    std::unique_ptr<CountingStream> stream_;
};

/// Arrival of each quantum k = 1..quanta after the start, from the publication log: the first
/// publication that made its conversions visible.
std::vector<uint64_t> Arrivals(uint32_t slot, uint64_t start, uint32_t quantumUs, uint64_t quanta)
{
    std::vector<uint64_t> arrivals;
    for (uint64_t k = 1; k <= quanta; ++k) {
        uint64_t t = 0;
        EXPECT_EQ(lcompsim_adc_published_at(slot, Taken(k * quantumUs), &t), LCOMPSIM_OK) << "quantum " << k;
        arrivals.push_back(t - start);
    }
    return arrivals;
}

class LcompDelivery : public LcompFixture, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(LcompDelivery, ConversionsArriveAtQuantumEndsWithinTheBoundsAndNeverEarly)
{
    const DeliveryCase& c = GetParam();
    Manual();
    DeliveredStream s(c.board, DeliveryClock(c, 7));
    ASSERT_TRUE(s.Ok());
    const uint64_t start = s->Start();
    const uint64_t q = c.quantumUs;
    const uint64_t maxDelay = std::max(c.jitterUs, c.lateProbability > 0 ? c.lateMaxUs : 0);
    constexpr uint64_t kRunUs = 1'000'000;

    for (uint64_t t = 0; t < kRunUs + maxDelay;) {
        Advance(97);
        t = lcompsim_now_us() - start;
        const uint64_t visible = s->Visible();
        // Whole quanta that have ended, nothing taken since the last end...
        const uint64_t ended = t / q;
        uint64_t k = std::min(ended, static_cast<uint64_t>(static_cast<double>(visible) / (kRateHz * q * 1e-6)));
        while (k > 0 && Taken(k * q) > visible) --k;
        while (k < ended && Taken((k + 1) * q) <= visible) ++k;
        ASSERT_EQ(visible, Taken(k * q)) << "not a quantum's end at " << t << " us";
        // ...and every quantum that ended the longest delay ago.
        if (t >= maxDelay) {
            ASSERT_GE(visible, Taken((t - maxDelay) / q * q)) << "held back at " << t << " us";
        }
    }

    const uint64_t quanta = kRunUs / q;
    const std::vector<uint64_t> arrivals = Arrivals(c.board.slot, start, c.quantumUs, quanta);
    uint64_t late = 0, joined = 0, delayed = 0;
    for (uint64_t k = 1; k <= quanta; ++k) {
        const uint64_t arrival = arrivals[k - 1];
        ASSERT_GE(arrival, k * q) << "quantum " << k << " early";
        const uint64_t delay = arrival - k * q;
        ASSERT_LE(delay, maxDelay) << "quantum " << k;
        const bool joins = k > 1 && arrival == arrivals[k - 2];
        // Late by its own draw, not held back behind another.
        late += delay > c.jitterUs && !joins ? 1 : 0;
        delayed += delay > 0 ? 1 : 0;
        joined += joins ? 1 : 0;
    }
    const double expectedLate = c.lateProbability * static_cast<double>(quanta);
    if (c.lateProbability > 0.0) {
        // Fewer than drawn: a late draw behind a late quantum arrives with it.
        EXPECT_GT(static_cast<double>(late), expectedLate / 3) << "late quanta";
        EXPECT_LE(static_cast<double>(late), expectedLate * 1.5) << "late quanta";
        // A late quantum holds back those behind it; they arrive together.
        EXPECT_GT(joined, 0u);
    } else {
        EXPECT_EQ(late, 0u);
        EXPECT_EQ(joined, 0u);
    }
    if (c.jitterUs == 0 && c.lateProbability == 0.0) {
        EXPECT_EQ(delayed, 0u);
    } else {
        EXPECT_GT(delayed, quanta / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LcompDelivery,
    ::testing::Values(DeliveryCase{kE140, 1000, 200, 0.02, 10'000}, DeliveryCase{kE140, 125, 50, 0.01, 10'000},
                      DeliveryCase{kE140, 1000, 0, 0.0, 0}, DeliveryCase{kL791, 1000, 300, 0.02, 10'000},
                      DeliveryCase{kL791, 125, 100, 0.05, 3'000}, DeliveryCase{kL791, 125, 0, 0.0, 0}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) {
        const DeliveryCase& c = info.param;
        return std::string(c.board.name) + "_" + std::to_string(c.quantumUs) + "us_jitter" + std::to_string(c.jitterUs) +
               (c.lateProbability > 0 ? "_late" : "");
    });

class LcompDeliverySeed : public LcompFixture {
protected:
    /// Arrivals of the first 500 quanta (1 ms, jitter, late ones) with the clock moved in steps of stepUs.
    std::vector<uint64_t> Run(uint64_t seed, uint64_t stepUs)
    {
        EXPECT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        Manual();
        DeliveredStream s(kE140, DeliveryClock({kE140, 1000, 400, 0.05, 10'000}, seed));
        EXPECT_TRUE(s.Ok());
        const uint64_t start = s->Start();
        while (lcompsim_now_us() - start < 520'000) {
            Advance(stepUs);
            s->Visible();
        }
        return Arrivals(kE140.slot, start, 1000, 500);
    }
};

TEST_F(LcompDeliverySeed, ArrivalsDependOnTheSeedAloneNotOnHowTimeMoves)
{
    const std::vector<uint64_t> fine = Run(7, 50);
    EXPECT_EQ(Run(7, 1000), fine);
    EXPECT_EQ(Run(7, 7919), fine);
    EXPECT_NE(Run(8, 1000), fine);
}

class LcompDeliveryBoard : public LcompFixture, public ::testing::WithParamInterface<Board> {};

TEST_P(LcompDeliveryBoard, AStopHandsOverWhatWasTakenAndAResumeGoesOn)
{
    const Board& b = GetParam();
    Manual();
    DeliveredStream s(b, DeliveryClock({b, 1000, 300, 0.2, 10'000}, 3));
    ASSERT_TRUE(s.Ok());
    uint64_t before = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const uint64_t start = s->Start();
        for (int i = 0; i < 60; ++i) Advance(333);
        const uint64_t stopped = lcompsim_now_us() - start;
        s->Stop();
        // Everything taken up to the last quantum's end, arrived or not, and nothing after it.
        const uint64_t visible = s->Visible();
        EXPECT_EQ(visible - before, Taken(stopped / 1000 * 1000));
        Advance(20'000);
        EXPECT_EQ(s->Visible(), visible);  // stopped: nothing more comes
        before = visible;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, LcompDeliveryBoard, ::testing::Values(kE140, kL791),
                         [](const ::testing::TestParamInfo<Board>& info) { return std::string(info.param.name); });

}  // namespace
