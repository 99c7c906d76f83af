// The simulated devices' clocks are crystals: a fixed error in ppm and a slow wander set how many
// conversions are complete at a time, worked out from the time itself; a start latency delays
// the first; the true timeline the simulator reports is the one a client sees. Manual clock.
#include "LcompClockSupport.h"

#include <algorithm>
#include <string>

using namespace lcomptest;

namespace {

// Times come as doubles of nanoseconds since the simulator began: after days of simulated time
// (the slow cases below) their resolution is a fraction of a nanosecond.
constexpr double kNs = 1.0;

class LcompCrystal : public LcompFixture {
protected:
    static void SetClock(uint32_t slot, const lcompsim_clock& c) { ASSERT_EQ(lcompsim_set_clock(slot, &c), LCOMPSIM_OK); }

    static lcompsim_adc_truth Truth(uint32_t slot)
    {
        lcompsim_adc_truth t{};
        EXPECT_EQ(lcompsim_get_adc_truth(slot, &t), LCOMPSIM_OK);
        return t;
    }

    static double FrameTime(uint32_t slot, uint64_t frame)
    {
        double t = -1.0;
        EXPECT_EQ(lcompsim_adc_frame_time(slot, frame, &t), LCOMPSIM_OK) << "frame " << frame;
        return t;
    }

    /// The frames a client sees complete are exactly those the truth says are taken by now.
    static ::testing::AssertionResult TruthAgrees(uint32_t slot, uint64_t frames)
    {
        const double now = static_cast<double>(lcompsim_now_us()) * 1000.0;
        const double next = FrameTime(slot, frames);
        if (next <= now) return ::testing::AssertionFailure() << "frame " << frames << " taken at " << next << " <= " << now;
        if (frames == 0) return ::testing::AssertionSuccess();
        const double last = FrameTime(slot, frames - 1);
        if (last > now) return ::testing::AssertionFailure() << "frame " << frames - 1 << " taken at " << last << " > " << now;
        return ::testing::AssertionSuccess();
    }
};

struct PpmCase {
    Board board;
    double ppm;
    double rateKHz;
    uint64_t stepUs;
    int steps;
};

std::string PpmName(const ::testing::TestParamInfo<PpmCase>& info)
{
    const PpmCase& c = info.param;
    std::string ppm = std::to_string(static_cast<int>(c.ppm));
    if (ppm[0] == '-') ppm[0] = 'm';
    return std::string(c.board.name) + "_" + ppm + "ppm_" + (c.rateKHz >= 1.0 ? "fast" : "slow");
}

class LcompCrystalPpm : public LcompCrystal, public ::testing::WithParamInterface<PpmCase> {};

TEST_P(LcompCrystalPpm, ConversionsFollowTheCrystalWithoutDrift)
{
    const PpmCase& c = GetParam();
    Manual();
    lcompsim_clock clock = ExactClock();
    clock.ppm = c.ppm;
    SetClock(c.board.slot, clock);
    AdcRequest r;
    r.rate = c.rateKHz;
    r.pageSize = 1024;
    r.pageCount = 8;
    CountingStream s(c.board, r);
    ASSERT_TRUE(s.Ok());
    const uint64_t start = s.Start();
    // Odd steps, so that checks fall anywhere between two conversions.
    for (int i = 0; i < c.steps; ++i) {
        Advance(c.stepUs);
        const uint64_t elapsed = lcompsim_now_us() - start;
        ASSERT_TRUE(IsFloorOf(s.Visible(), CrystalCount(static_cast<long double>(elapsed), c.rateKHz * 1000.0, c.ppm)))
            << elapsed << " us";
    }
}

std::vector<PpmCase> PpmCases()
{
    std::vector<PpmCase> cases;
    for (const Board& b : {kE140, kL791}) {
        for (const double ppm : {-100.0, -37.0, 0.0, 37.0, 100.0}) {
            cases.push_back({b, ppm, 200.0, 997, 300});                // 0.3 s at 200 kHz
            cases.push_back({b, ppm, 0.01, 600'000'013, 60});          // 10 hours at 10 Hz
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, LcompCrystalPpm, ::testing::ValuesIn(PpmCases()), PpmName);

class LcompCrystalBoard : public LcompCrystal, public ::testing::WithParamInterface<Board> {};

TEST_P(LcompCrystalBoard, TruthTellsWhenEachFrameIsTaken)
{
    const Board& b = GetParam();
    Manual();
    lcompsim_clock clock = ExactClock();
    clock.ppm = 37.0;
    clock.start_latency_us = 120.0;
    SetClock(b.slot, clock);
    AdcRequest r;
    r.rate = 100.0;
    r.channels = {0, 1, 2};
    r.pageSize = 1023;
    r.pageCount = 4;
    CountingStream s(b, r);
    ASSERT_TRUE(s.Ok());
    lcompsim_adc_truth t{};
    EXPECT_EQ(lcompsim_get_adc_truth(b.slot, &t), LCOMPSIM_ENODATA);  // prepared, not started
    const uint64_t start = s.Start();

    t = Truth(b.slot);
    EXPECT_EQ(t.timed, 1);
    EXPECT_EQ(t.channels, 3u);
    EXPECT_EQ(t.first_frame, 0u);
    EXPECT_DOUBLE_EQ(t.start_ns, static_cast<double>(start) * 1000.0);
    EXPECT_NEAR(t.first_sample_ns - t.start_ns, 120'000.0, kNs);
    EXPECT_DOUBLE_EQ(t.nominal_frame_rate_hz, 100'000.0 / 3.0);
    EXPECT_NEAR(t.frame_rate_hz / t.nominal_frame_rate_hz, 1.000037, 1e-12);
    EXPECT_EQ(t.ppm, 37.0);
    EXPECT_EQ(t.start_latency_us, 120.0);
    // Frame 0 is taken when its third conversion is complete: three true periods after the origin.
    EXPECT_NEAR(t.first_frame_ns - t.first_sample_ns, 3.0e9 / (100'000.0 * 1.000037), kNs);
    EXPECT_EQ(FrameTime(b.slot, 0), t.first_frame_ns);
    // Far ahead the frame times still follow the true rate, not the nominal one.
    EXPECT_NEAR(FrameTime(b.slot, 3'600'000'000ull) - t.first_frame_ns, 3.6e9 * 1e9 / t.frame_rate_hz, 1.0);

    for (int i = 0; i < 200; ++i) {
        Advance(997);
        ASSERT_TRUE(TruthAgrees(b.slot, s.Visible() / 3)) << "step " << i;
    }
}

TEST_P(LcompCrystalBoard, WanderStaysWithinItsAmplitude)
{
    const Board& b = GetParam();
    Manual();
    lcompsim_clock clock = ExactClock();
    clock.ppm = 10.0;
    clock.wander_ppm = 50.0;
    clock.wander_period_s = 2.0;
    SetClock(b.slot, clock);
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    CountingStream s(b, r);
    ASSERT_TRUE(s.Ok());
    const uint64_t start = s.Start();
    // The wander moves the count ahead of the fixed error's line by 0 .. 2 x rate x amplitude x
    // period / 2 pi conversions, most at half a period.
    const double reach = 2.0 * 200'000.0 * 50e-6 * 2.0 / (2.0 * 3.14159265358979);
    double most = 0.0;
    for (int i = 0; i < 400; ++i) {
        Advance(10'000);
        const uint64_t visible = s.Visible();
        const double ahead = static_cast<double>(visible) -
                             static_cast<double>(CrystalCount(static_cast<long double>(lcompsim_now_us() - start), 200'000.0, 10.0));
        ASSERT_GE(ahead, -1.0) << "step " << i;
        ASSERT_LE(ahead, reach + 1.0) << "step " << i;
        most = std::max(most, ahead);
        ASSERT_TRUE(TruthAgrees(b.slot, visible)) << "step " << i;
    }
    EXPECT_GT(most, reach - 1.5);
    const lcompsim_adc_truth t = Truth(b.slot);
    EXPECT_EQ(t.wander_ppm, 50.0);
    EXPECT_NEAR(t.frame_rate_hz, 200'000.0 * 1.00001, 1e-6);  // the mean: the wander averages out
}

TEST_P(LcompCrystalBoard, StartLatencyDelaysTheFirstConversion)
{
    const Board& b = GetParam();
    for (const double latency : {0.0, 37.5, 120.0, 300.0}) {
        SCOPED_TRACE(latency);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        Manual();
        lcompsim_clock clock = ExactClock();
        clock.start_latency_us = latency;
        SetClock(b.slot, clock);
        AdcRequest r;
        r.pageSize = 1024;
        r.pageCount = 8;
        CountingStream s(b, r);
        ASSERT_TRUE(s.Ok());
        const uint64_t start = s.Start();
        EXPECT_NEAR(Truth(b.slot).first_sample_ns - static_cast<double>(start) * 1000.0, latency * 1000.0, kNs);
        for (const uint64_t at : {10ull, 100ull, 299ull, 302ull, 1000ull, 5003ull}) {
            Advance(start + at - lcompsim_now_us());
            const long double running = std::max(0.0L, static_cast<long double>(at) - latency);
            ASSERT_TRUE(IsFloorOf(s.Visible(), CrystalCount(running, 200'000.0, 0.0))) << at << " us";
        }
    }
}

TEST_P(LcompCrystalBoard, ATriggeredStartTakesItsFirstConversionAfterTheLatency)
{
    const Board& b = GetParam();
    Manual();
    lcompsim_clock clock = ExactClock();
    clock.ppm = -37.0;
    clock.start_latency_us = 250.0;
    SetClock(b.slot, clock);
    AdcRequest r;
    r.syncType = b.ttlStart;
    r.pageSize = 1024;
    r.pageCount = 8;
    CountingStream s(b, r);
    ASSERT_TRUE(s.Ok());
    s.Start();
    Advance(1333);
    EXPECT_EQ(s.Visible(), 0u);
    lcompsim_adc_truth t{};
    EXPECT_EQ(lcompsim_get_adc_truth(b.slot, &t), LCOMPSIM_ENODATA);  // waiting for the pulse
    const double pulse = static_cast<double>(lcompsim_now_us()) * 1000.0;
    ASSERT_EQ(lcompsim_fire_ttl(b.slot), LCOMPSIM_OK);
    Advance(2000);

    t = Truth(b.slot);
    const double period = 1e9 / (200'000.0 * (1.0 - 37e-6));
    // The first conversion on the crystal's grid at or after the pulse plus the latency.
    EXPECT_GE(t.first_sample_ns, pulse + 250'000.0 - kNs);
    EXPECT_LT(t.first_sample_ns, pulse + 250'000.0 + period);
    const double sinceOrigin = (t.first_sample_ns - t.start_ns - 250'000.0) / period;
    EXPECT_NEAR(sinceOrigin, std::round(sinceOrigin), kNs / period);
    const double now = static_cast<double>(lcompsim_now_us()) * 1000.0;
    EXPECT_TRUE(IsFloorOf(s.Visible(), static_cast<long double>((now - t.first_sample_ns) / period)));
    EXPECT_TRUE(TruthAgrees(b.slot, s.Visible()));
}

TEST_P(LcompCrystalBoard, TruthStaysForTheRunThatBeganLast)
{
    const Board& b = GetParam();
    Manual();
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    CountingStream s(b, r);
    ASSERT_TRUE(s.Ok());
    s.Start();
    Advance(1000);
    s.Stop();
    Advance(1000);
    // A stopped stream keeps its timeline.
    EXPECT_EQ(Truth(b.slot).first_frame, 0u);
    EXPECT_EQ(s.Visible(), 200u);

    // Resumed without a new initialisation, the run begins at the frame it stopped at.
    const uint64_t resumed = s.Start();
    Advance(1000);
    const lcompsim_adc_truth t = Truth(b.slot);
    EXPECT_EQ(t.first_frame, 200u);
    EXPECT_DOUBLE_EQ(t.start_ns, static_cast<double>(resumed) * 1000.0);
    EXPECT_DOUBLE_EQ(t.first_frame_ns, t.start_ns + 5000.0);
    double time = 0;
    EXPECT_EQ(lcompsim_adc_frame_time(b.slot, 199, &time), LCOMPSIM_ENODATA);  // an earlier run
    EXPECT_TRUE(TruthAgrees(b.slot, s.Visible()));
    s.Stop();

    // A new initialisation forgets it.
    s.Init();
    lcompsim_adc_truth none{};
    EXPECT_EQ(lcompsim_get_adc_truth(b.slot, &none), LCOMPSIM_ENODATA);
    EXPECT_EQ(lcompsim_adc_frame_time(b.slot, 0, &time), LCOMPSIM_ENODATA);
}

TEST_P(LcompCrystalBoard, FramesPacedByPulsesHaveNoTimeline)
{
    const Board& b = GetParam();
    Manual();
    AdcRequest r;
    r.syncType = b.ttlFrame;
    r.pageSize = 1024;
    r.pageCount = 8;
    CountingStream s(b, r);
    ASSERT_TRUE(s.Ok());
    s.Start();
    ASSERT_EQ(lcompsim_fire_ttl(b.slot), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(s.Visible(), 1u);
    const lcompsim_adc_truth t = Truth(b.slot);
    EXPECT_EQ(t.timed, 0);
    EXPECT_EQ(t.first_frame_ns, 0.0);
    double time = 0;
    EXPECT_EQ(lcompsim_adc_frame_time(b.slot, 0, &time), LCOMPSIM_ENODATA);
}

INSTANTIATE_TEST_SUITE_P(Boards, LcompCrystalBoard, ::testing::Values(kE140, kL791),
                         [](const ::testing::TestParamInfo<Board>& info) { return std::string(info.param.name); });

TEST_F(LcompCrystal, TheDacPlaysOnTheSameCrystal)
{
    Manual();
    OpenDevice d(kE140.slot);
    ASSERT_TRUE(d.Ok());
    lcompsim_clock clock = ExactClock();
    clock.ppm = 200.0;
    SetClock(kE140.slot, clock);
    DacStream s;
    ASSERT_TRUE(PrepareDac(d, 8192, 2, 25.0, s));
    ASSERT_EQ(d.dev2->StartLDeviceEx(DAC_STREAM), 0u);
    for (int second = 1; second <= 3; ++second) {
        Advance(1'000'000);
        // 25 000 words a second, 5 more each second at +200 ppm.
        EXPECT_EQ(s.Position(), static_cast<uint32_t>((25'005ull * second) % 8192)) << second << " s";
    }
}

TEST_F(LcompCrystal, TruthCallsCheckTheirArguments)
{
    lcompsim_adc_truth t{};
    double time = 0;
    EXPECT_EQ(lcompsim_get_adc_truth(0, nullptr), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_get_adc_truth(5, &t), LCOMPSIM_ENODEV);
    EXPECT_EQ(lcompsim_get_adc_truth(LCOMPSIM_SLOTS, &t), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_get_adc_truth(0, &t), LCOMPSIM_ENODATA);  // no stream yet
    EXPECT_EQ(lcompsim_adc_frame_time(0, 0, nullptr), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_adc_frame_time(5, 0, &time), LCOMPSIM_ENODEV);
    EXPECT_EQ(lcompsim_adc_frame_time(0, 0, &time), LCOMPSIM_ENODATA);
}

}  // namespace
