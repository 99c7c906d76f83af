// A leader E14-140 passes its conversion clock out to followers on their external clock input:
// followers convert when the leader does, whatever their own crystals, only while armed and
// wired; the truth follows the leader. Manual clock.
#include "LcompWireSupport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace lcomptest;

namespace {

constexpr uint32_t kLeader = 0;
constexpr uint32_t kFollowerA = 2;
constexpr uint32_t kFollowerB = 3;

class LcompClockWire : public LcompFixture {
protected:
    /// E14-140s at the leader's and the followers' slots with their clock models.
    static ::testing::AssertionResult PlugModules(const lcompsim_clock& leader, const lcompsim_clock& a,
                                                  const lcompsim_clock& b)
    {
        if (auto r = PlugAt(LCOMPSIM_BOARD_E140, kLeader, leader); !r) return r;
        if (auto r = PlugAt(LCOMPSIM_BOARD_E140, kFollowerA, a); !r) return r;
        return PlugAt(LCOMPSIM_BOARD_E140, kFollowerB, b);
    }
};

struct LeaderFollowerCase {
    const char* name;
    lcompsim_clock leader;
    lcompsim_clock followerA;
    lcompsim_clock followerB;
    uint32_t channels;
    double rateKHz;
    bool leaderOnTtl;  ///< the leader waits for a TTL start on a line, fired after a while
    uint64_t stepUs;
};

class LcompLeaderFollower : public LcompClockWire, public ::testing::WithParamInterface<LeaderFollowerCase> {};

lcompsim_clock Wandering(double ppm, double wanderPpm, double periodS, double latencyUs)
{
    lcompsim_clock c = Crystal(ppm, latencyUs);
    c.wander_ppm = wanderPpm;
    c.wander_period_s = periodS;
    return c;
}

TEST_P(LcompLeaderFollower, FollowersConvertFrameByFrameWithTheLeader)
{
    const LeaderFollowerCase& c = GetParam();
    Manual();
    ASSERT_TRUE(PlugModules(c.leader, c.followerA, c.followerB));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    std::vector<uint32_t> words = kCountAndSine;
    while (words.size() < c.channels) words.push_back(kSineWord);
    E140Capture leader(kLeader, kClockOut | (c.leaderOnTtl ? kE140TtlStart : 0), words, c.rateKHz);
    E140Capture a(kFollowerA, kExtClock, words, c.rateKHz);
    // The follower's own rate setting plays no part.
    E140Capture b(kFollowerB, kExtClock, words, c.rateKHz / 4);
    ASSERT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    // Followers armed first, the leader last.
    a.Start();
    b.Start();
    leader.Start();
    if (c.leaderOnTtl) {
        ASSERT_EQ(lcompsim_wire_ttl(1, kLeader), LCOMPSIM_OK);
        Advance(1003);
        EXPECT_EQ(a.Poll(), 0u);  // no pulse before the leader runs
        ASSERT_EQ(lcompsim_fire_ttl_line(1), LCOMPSIM_OK);
    }
    const bool immediate = c.leader.quantum_us == 0 && c.followerA.quantum_us == 0 && c.followerB.quantum_us == 0;
    const uint64_t steps = 2'000'000 / c.stepUs;  // two seconds of signal
    for (uint64_t i = 0; i < steps; ++i) {
        Advance(c.stepUs);
        const uint64_t frames = leader.Poll();
        a.Poll();
        b.Poll();
        if (immediate) {
            ASSERT_EQ(a.Frames(), frames) << "step " << i;
            ASSERT_EQ(b.Frames(), frames) << "step " << i;
        }
    }
    // The leader's stop ends the pulses: the followers take nothing more.
    leader.Stop();
    Advance(c.stepUs);
    a.Stop();
    b.Stop();
    const uint64_t frames = leader.Poll();
    ASSERT_GT(static_cast<double>(frames), 1.9 * c.rateKHz * 1000.0 / c.channels);
    EXPECT_EQ(a.Poll(), frames);
    EXPECT_EQ(b.Poll(), frames);
    for (const E140Capture* s : {&leader, &a, &b}) EXPECT_TRUE(s->CountsInOrder());
    EXPECT_TRUE(SameInstants(leader, a));
    EXPECT_TRUE(SameInstants(leader, b));

    // The followers' timelines are the leader's.
    const lcompsim_adc_truth lt = TruthOf(kLeader);
    for (const uint32_t slot : {kFollowerA, kFollowerB}) {
        SCOPED_TRACE(slot);
        const lcompsim_adc_truth ft = TruthOf(slot);
        EXPECT_EQ(ft.timed, 1);
        EXPECT_EQ(ft.channels, c.channels);
        EXPECT_EQ(ft.frame_rate_hz, lt.frame_rate_hz);
        EXPECT_EQ(ft.ppm, c.leader.ppm);
        EXPECT_EQ(ft.first_sample_ns, lt.first_sample_ns);
        EXPECT_EQ(ft.first_frame_ns, lt.first_frame_ns);
        for (const uint64_t f : {uint64_t{0}, frames / 3, frames - 1}) {
            EXPECT_EQ(FrameTimeOf(slot, f), FrameTimeOf(kLeader, f)) << "frame " << f;
            EXPECT_GT(FrameTimeOf(slot, f), 0.0);
        }
        // No pulse comes for the frame after the leader's last.
        EXPECT_EQ(FrameTimeOf(slot, frames), -1.0);
    }
}

const LeaderFollowerCase kLeaderFollowerCases[] = {
    {"exact", {}, {}, {}, 2, 200.0, false, 1000},
    {"crystals_apart", Crystal(50, 0), Crystal(-40, 300), Crystal(90, 120), 2, 200.0, false, 1000},
    {"leader_wanders", Wandering(-25, 8, 0.5, 40), Crystal(300, 0), Crystal(-300, 7), 2, 200.0, false, 997},
    {"follower_quanta", Crystal(12, 0), Crystal(-40, 0, 1000, 300), Crystal(55, 0, 125, 100), 2, 200.0, false, 1000},
    {"leader_ttl_start", Crystal(-40, 250), Crystal(0, 0), Crystal(55, 80), 4, 100.0, true, 10'000},
    {"leader_quanta", Crystal(5, 0, 1000, 400), Crystal(-5, 0), Crystal(0, 0, 250, 0), 2, 200.0, false, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, LcompLeaderFollower, ::testing::ValuesIn(kLeaderFollowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LateArmCase {
    double leaderLatencyUs;
    uint64_t armAfterUs;     ///< after the leader's start
    uint64_t missed;         ///< leader conversions sampled before the follower was armed (200 kHz)
};

class LcompLateArm : public LcompClockWire, public ::testing::WithParamInterface<LateArmCase> {};

TEST_P(LcompLateArm, AFollowerArmedLateCountsFromItsArming)
{
    const LateArmCase& c = GetParam();
    Manual();
    ASSERT_TRUE(PlugModules(Crystal(0, c.leaderLatencyUs), Crystal(77, 0), {}));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    // The leader reads the sine at every conversion; the follower's frames need not line up.
    E140Capture leader(kLeader, kClockOut, {kSineWord});
    E140Capture follower(kFollowerA, kExtClock);
    ASSERT_TRUE(leader.Ok() && follower.Ok());
    leader.Start();
    Advance(c.armAfterUs);
    follower.Start();
    for (int i = 0; i < 200; ++i) {
        Advance(1000);
        leader.Poll();
        follower.Poll();
        // An edge at the arming instant counts; one before does not.
        ASSERT_EQ(follower.Conversions() + c.missed, leader.Conversions()) << "step " << i;
    }
    EXPECT_TRUE(follower.CountsInOrder());  // its own pattern starts at its first sample
    EXPECT_TRUE(SameInstants(leader, follower, c.missed));
    EXPECT_EQ(FrameTimeOf(kFollowerA, 0), FrameTimeOf(kLeader, c.missed + 1));
    EXPECT_EQ(TruthOf(kFollowerA).start_ns, TruthOf(kLeader).start_ns + static_cast<double>(c.armAfterUs) * 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LcompLateArm,
                         ::testing::Values(LateArmCase{0, 1000, 200},   // on an edge: that edge counts
                                           LateArmCase{0, 1002, 201},   // between edges
                                           LateArmCase{100, 1002, 181}, // the leader began 100 us late
                                           LateArmCase{300, 200, 0}));  // armed before the leader's first edge

/// Leader frames (one conversion each) sampled before a time: the edges a follower saw by then.
uint64_t FramesSampledBefore(uint32_t leader, double ns, uint64_t near)
{
    const double period = 1e9 / TruthOf(leader).frame_rate_hz;
    uint64_t f = near > 16 ? near - 16 : 0;
    while (FrameTimeOf(leader, f) - period < ns) ++f;
    return f;
}

TEST_F(LcompClockWire, ACutFollowerStopsAndTheOthersGoOn)
{
    Manual();
    ASSERT_TRUE(PlugModules(Crystal(20, 0), Crystal(-60, 0), Crystal(60, 0)));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    // One conversion per frame: the cut falls between two of them anywhere.
    E140Capture leader(kLeader, kClockOut, {kSineWord});
    E140Capture a(kFollowerA, kExtClock, {kSineWord});
    E140Capture b(kFollowerB, kExtClock);
    ASSERT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    a.Start();
    b.Start();
    leader.Start();
    Advance(10'000);
    ASSERT_EQ(lcompsim_ext_clock(kFollowerA, 5), LCOMPSIM_ESTATE);  // the wire drives the input
    // Cut mid-conversion: a pulse that came before the cut is still converted, none after it.
    Advance(2'503);
    ASSERT_EQ(lcompsim_cut_clock(kFollowerA), LCOMPSIM_OK);
    const double cutNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
    Advance(0);  // the follower looks at its input at the cut's instant
    EXPECT_EQ(a.Poll(), leader.Poll());
    const uint64_t taken = FramesSampledBefore(kLeader, cutNs, leader.Frames());
    for (int i = 0; i < 50; ++i) {
        Advance(1000);
        EXPECT_EQ(a.Poll(), taken);
        leader.Poll();
        b.Poll();
        EXPECT_EQ(b.Conversions(), leader.Conversions());
    }
    EXPECT_GT(leader.Frames(), taken + 9'000);
    // The truth says so: frames taken before the cut keep their times, later ones have none.
    EXPECT_EQ(FrameTimeOf(kFollowerA, taken - 1), FrameTimeOf(kLeader, taken - 1));
    EXPECT_GT(FrameTimeOf(kFollowerA, taken - 1), 0.0);
    EXPECT_EQ(FrameTimeOf(kFollowerA, taken), -1.0);
    EXPECT_GT(FrameTimeOf(kFollowerB, b.Frames() + 10), 0.0);  // still wired: its future is known

    // Unwired, hand pulses work again: each takes a sample.
    ASSERT_EQ(lcompsim_ext_clock(kFollowerA, 3), LCOMPSIM_OK);
    Advance(0);
    EXPECT_EQ(a.Poll(), taken + 3);
    // Wired again, it takes the leader's edges from then on, on a new timeline.
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    const double rewireNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
    const uint64_t first = FramesSampledBefore(kLeader, rewireNs, leader.Frames());
    Advance(10'000);
    EXPECT_EQ(a.Poll() - (taken + 3), leader.Poll() - first);
    EXPECT_EQ(FrameTimeOf(kFollowerA, taken + 3), FrameTimeOf(kLeader, first));
    EXPECT_EQ(FrameTimeOf(kFollowerA, taken - 1), -1.0);  // a frame of an earlier run
    leader.Stop();
    a.Stop();
    b.Stop();
    a.Poll();
    leader.Poll();
    b.Poll();
    EXPECT_TRUE(b.CountsInOrder());
    EXPECT_TRUE(SameInstants(leader, b));
    // Before the cut and after the rewiring, every sample at the leader's instant.
    EXPECT_TRUE(SameInstants(leader, a, 0, taken));
    for (uint64_t j = taken + 3; j < a.Conversions(); ++j)
        ASSERT_EQ(a.Sample(j), leader.Sample(first + j - (taken + 3))) << "conversion " << j;
}

/// What a client of each module saw in one scripted run, and when the followers' quanta
/// arrived relative to the start.
struct RunRecord {
    std::vector<int16_t> samples[3];
    std::vector<uint64_t> publishedUs[3];

    bool operator==(const RunRecord&) const = default;
};

/// Leader and two followers with transfer quanta, jitter and late quanta, a cut and a rewiring
/// at fixed times, the manual clock moved in steps of the given pattern.
RunRecord ScriptedRun(const std::vector<uint64_t>& pattern)
{
    lcompsim_clock late = Crystal(-20, 0, 1000, 400);
    late.late_probability = 0.05;
    late.late_max_us = 3000;
    EXPECT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, kLeader, Crystal(30, 50)));
    EXPECT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, kFollowerA, late));
    EXPECT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, kFollowerB, Crystal(70, 0, 125, 100)));
    EXPECT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    E140Capture leader(kLeader, kClockOut);
    E140Capture a(kFollowerA, kExtClock);
    E140Capture b(kFollowerB, kExtClock);
    EXPECT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    E140Capture* all[3] = {&leader, &a, &b};
    // Every run begins at the same phase of the sine.
    EXPECT_EQ(lcompsim_advance_us((kSinePeriodUs - lcompsim_now_us() % kSinePeriodUs) % kSinePeriodUs), LCOMPSIM_OK);
    const uint64_t start = lcompsim_now_us();
    a.Start();
    b.Start();
    leader.Start();
    size_t next = 0;
    const auto runTo = [&](uint64_t us) {
        while (lcompsim_now_us() < start + us) {
            const uint64_t step = std::min(pattern[next++ % pattern.size()], start + us - lcompsim_now_us());
            EXPECT_EQ(lcompsim_advance_us(step), LCOMPSIM_OK);
            for (E140Capture* s : all) s->Poll();
        }
    };
    runTo(60'017);
    EXPECT_EQ(lcompsim_cut_clock(kFollowerB), LCOMPSIM_OK);
    runTo(90'000);
    EXPECT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    runTo(150'003);
    leader.Stop();
    runTo(160'000);
    a.Stop();
    b.Stop();
    RunRecord r;
    for (int i = 0; i < 3; ++i) {
        all[i]->Poll();
        for (uint64_t j = 0; j < all[i]->Conversions(); ++j) r.samples[i].push_back(all[i]->Sample(j));
        const uint32_t slot = all[i]->Slot();
        // With transfer quanta, data arrive at drawn instants; without, at the steps' ends.
        if (i == 0) continue;
        for (uint64_t n = 1000; n <= all[i]->Conversions(); n += 1000) {
            uint64_t t = 0;
            EXPECT_EQ(lcompsim_adc_published_at(slot, n, &t), LCOMPSIM_OK);
            r.publishedUs[i].push_back(t - start);
        }
    }
    return r;
}

TEST_F(LcompClockWire, TheStepsOfTheClockDoNotMatter)
{
    Manual();
    const RunRecord reference = ScriptedRun({1000});
    ASSERT_GT(reference.samples[1].size(), 25'000u);
    for (const auto& pattern : std::vector<std::vector<uint64_t>>{{37, 1500, 263}, {10'000}, {1, 999, 4000}}) {
        SCOPED_TRACE(pattern[0]);
        const RunRecord r = ScriptedRun(pattern);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.samples[i].size(), reference.samples[i].size()) << "module " << i;
            EXPECT_TRUE(r.samples[i] == reference.samples[i]) << "module " << i;
            EXPECT_TRUE(r.publishedUs[i] == reference.publishedUs[i]) << "module " << i;
        }
    }
}

TEST_F(LcompClockWire, FollowersKeepUpInRealTime)
{
    ASSERT_TRUE(PlugModules(Crystal(40, 0), Crystal(-40, 0, 1000, 300), Crystal(0, 0)));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    // Rings of 20 s at 50 kHz: a reader slowed by a sanitizer or a busy machine is not lapped.
    constexpr uint32_t kPages = 128;
    E140Capture leader(kLeader, kClockOut, kCountAndSine, 50.0, kPages);
    E140Capture a(kFollowerA, kExtClock, kCountAndSine, 50.0, kPages);
    E140Capture b(kFollowerB, kExtClock, kCountAndSine, 50.0, kPages);
    ASSERT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    a.Start();
    b.Start();
    leader.Start();
    const auto poll = [&] {
        for (E140Capture* s : {&leader, &a, &b}) s->Poll();
    };
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        poll();
    }
    leader.Stop();
    leader.Poll();
    // Generous: the followers' producers take in the last pulses within some pacing rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((a.Poll() < leader.Frames() || b.Poll() < leader.Frames()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.Stop();
    b.Stop();
    poll();
    ASSERT_GT(leader.Conversions(), 0u);
    EXPECT_EQ(a.Conversions(), leader.Conversions());
    EXPECT_EQ(b.Conversions(), leader.Conversions());
    EXPECT_TRUE(a.CountsInOrder());
    EXPECT_TRUE(SameInstants(leader, a));
    EXPECT_TRUE(SameInstants(leader, b));
}

TEST_F(LcompClockWire, FollowersWaitingForATtlStartBeginAtTheFirstEdgeAfterIt)
{
    Manual();
    ASSERT_TRUE(PlugModules(Crystal(-35, 0), Crystal(0, 200), Crystal(80, 0)));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerB), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(4, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(4, kFollowerB), LCOMPSIM_OK);
    E140Capture leader(kLeader, kClockOut, {kSineWord});
    E140Capture a(kFollowerA, kExtClock | kE140TtlStart);
    E140Capture b(kFollowerB, kExtClock | kE140TtlStart, {kSineWord});
    ASSERT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    a.Start();
    b.Start();
    leader.Start();
    Advance(3'001);
    EXPECT_EQ(a.Poll() + b.Poll(), 0u);  // pulses come, the start does not
    const double edgeNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
    ASSERT_EQ(lcompsim_fire_ttl_line(4), LCOMPSIM_OK);
    Advance(10'000);
    leader.Poll();
    a.Poll();
    b.Poll();
    // Their own start latency plays no part: the first pulse after the edge converts.
    const uint64_t first = FramesSampledBefore(kLeader, edgeNs, leader.Frames() - 2000);
    EXPECT_EQ(a.Conversions(), leader.Conversions() - first);
    EXPECT_EQ(b.Conversions(), leader.Conversions() - first);
    EXPECT_TRUE(SameInstants(leader, a, first));
    EXPECT_TRUE(SameInstants(leader, b, first));
    EXPECT_TRUE(a.CountsInOrder());
}

TEST_F(LcompClockWire, NoPulsesWithoutTheClockOutputOrAWire)
{
    Manual();
    ASSERT_TRUE(PlugModules({}, {}, {}));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    E140Capture leader(kLeader, 0);  // clock output off
    E140Capture a(kFollowerA, kExtClock);
    E140Capture b(kFollowerB, kExtClock);  // not wired
    ASSERT_TRUE(leader.Ok() && a.Ok() && b.Ok());
    a.Start();
    b.Start();
    leader.Start();
    Advance(5'000);
    EXPECT_EQ(leader.Poll(), 500u);
    EXPECT_EQ(a.Poll(), 0u);
    EXPECT_EQ(b.Poll(), 0u);
    EXPECT_EQ(lcompsim_get_adc_truth(kFollowerA, nullptr), LCOMPSIM_EINVAL);
    lcompsim_adc_truth t{};
    EXPECT_EQ(lcompsim_get_adc_truth(kFollowerA, &t), LCOMPSIM_ENODATA);  // armed, no pulse yet
    // Hand pulses still pace an unwired follower, without a timeline.
    ASSERT_EQ(lcompsim_ext_clock(kFollowerB, 6), LCOMPSIM_OK);
    Advance(0);
    EXPECT_EQ(b.Poll(), 3u);
    EXPECT_EQ(TruthOf(kFollowerB).timed, 0);
}

TEST_F(LcompClockWire, WiresBelongToSlots)
{
    ASSERT_TRUE(PlugModules({}, {}, {}));
    ASSERT_EQ(lcompsim_wire_clock(kLeader, kFollowerA), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_unplug(kFollowerA), LCOMPSIM_OK);
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, kFollowerA));
    EXPECT_EQ(lcompsim_ext_clock(kFollowerA, 1), LCOMPSIM_ESTATE);  // the wire stayed
    // A wire into an empty slot is made too.
    EXPECT_EQ(lcompsim_wire_clock(kLeader, 9), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, kFollowerA));
    EXPECT_EQ(lcompsim_ext_clock(kFollowerA, 1), LCOMPSIM_OK);  // the reset removed it
}

TEST_F(LcompClockWire, RefusesWhatNoLabCanWire)
{
    // The default set: an E14-140 at 0, an L-791 at 1.
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, 2));
    struct Call {
        const char* what;
        int result;
        int expected;
    };
    const Call calls[] = {
        {"L-791 leader", lcompsim_wire_clock(1, 0), LCOMPSIM_EINVAL},
        {"L-791 follower", lcompsim_wire_clock(0, 1), LCOMPSIM_EINVAL},
        {"same slot", lcompsim_wire_clock(2, 2), LCOMPSIM_EINVAL},
        {"leader out of range", lcompsim_wire_clock(LCOMPSIM_SLOTS, 2), LCOMPSIM_EINVAL},
        {"follower out of range", lcompsim_wire_clock(0, LCOMPSIM_SLOTS), LCOMPSIM_EINVAL},
        {"cut out of range", lcompsim_cut_clock(LCOMPSIM_SLOTS), LCOMPSIM_EINVAL},
        {"cut nothing", lcompsim_cut_clock(5), LCOMPSIM_OK},
        {"ttl line out of range", lcompsim_wire_ttl(8, 0), LCOMPSIM_EINVAL},
        {"ttl slot out of range", lcompsim_wire_ttl(0, LCOMPSIM_SLOTS), LCOMPSIM_EINVAL},
        {"L-791 on a ttl line", lcompsim_wire_ttl(7, 1), LCOMPSIM_OK},
        {"unwire out of range", lcompsim_unwire_ttl(LCOMPSIM_SLOTS), LCOMPSIM_EINVAL},
        {"fire line out of range", lcompsim_fire_ttl_line(8), LCOMPSIM_EINVAL},
        {"drive line out of range", lcompsim_drive_ttl_line(8, 0, 0), LCOMPSIM_EINVAL},
        {"drive slot out of range", lcompsim_drive_ttl_line(0, LCOMPSIM_SLOTS, 0), LCOMPSIM_EINVAL},
        {"drive slot below -1", lcompsim_drive_ttl_line(0, -2, 0), LCOMPSIM_EINVAL},
        {"drive bit out of range", lcompsim_drive_ttl_line(0, 0, 16), LCOMPSIM_EINVAL},
        {"release a line", lcompsim_drive_ttl_line(0, -1, 0), LCOMPSIM_OK},
        {"E14-140 to E14-140", lcompsim_wire_clock(0, 2), LCOMPSIM_OK},
    };
    for (const Call& c : calls) EXPECT_EQ(c.result, c.expected) << c.what;
    // A refused wire leaves the one in place.
    EXPECT_EQ(lcompsim_wire_clock(1, 2), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_ext_clock(2, 1), LCOMPSIM_ESTATE);
}

}  // namespace
