// The clock and delivery model of a device as the device description and the control interface
// set it: every field, the limits, and what a bad value does (the entry or the call is refused).
#include "LcompClockSupport.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

using namespace lcomptest;

namespace {

// The tests set VEXA_SIM_DEVICES, and removing it here keeps it from carrying into later tests.
class LcompClockDescription : public LcompFixture {
protected:
    void TearDown() override
    {
        unsetenv("VEXA_SIM_DEVICES");
        LcompFixture::TearDown();
    }

    // EXPECT is used because ASSERT cannot return a value. On failure a zeroed model is returned,
    // and the caller's checks fail as well.
    static lcompsim_clock ClockAt(uint32_t slot)
    {
        lcompsim_clock c{};
        EXPECT_EQ(lcompsim_get_clock(slot, &c), LCOMPSIM_OK);
        return c;
    }
};

TEST_F(LcompClockDescription, EnvironmentSetsEveryField)
{
    // Entries are separated by ';', each as slot:board followed by key=value fields. wander and
    // late take value/bound pairs: 5 ppm over 100 s, and a probability with a bound in
    // microseconds.
    setenv("VEXA_SIM_DEVICES",
           "0:E140,ppm=-37.5,wander=5/100,latency=120,quantum=1000,jitter=200,late=0.01/8000,seed=42;"
           "1:L791,quantum=125,late=0.5;2:E140",
           1);
    // The reset reads the variable again, and the entries take effect through it.
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    const lcompsim_clock a = ClockAt(0);
    EXPECT_EQ(a.ppm, -37.5);
    EXPECT_EQ(a.wander_ppm, 5.0);
    EXPECT_EQ(a.wander_period_s, 100.0);
    EXPECT_EQ(a.start_latency_us, 120.0);
    EXPECT_EQ(a.quantum_us, 1000u);
    EXPECT_EQ(a.jitter_us, 200u);
    EXPECT_EQ(a.late_probability, 0.01);
    EXPECT_EQ(a.late_max_us, 8000u);
    EXPECT_EQ(a.seed, 42u);
    // A late delivery without its bound arrives at most 10 ms after its quantum.
    const lcompsim_clock b = ClockAt(1);
    EXPECT_EQ(b.quantum_us, 125u);
    EXPECT_EQ(b.late_probability, 0.5);
    EXPECT_EQ(b.late_max_us, 10'000u);
    EXPECT_EQ(b.jitter_us, 0u);
    EXPECT_EQ(b.ppm, 0.0);
    // Without clock keys: the exact clock, publishing at once.
    const lcompsim_clock c = ClockAt(2);
    EXPECT_TRUE(SameClock(c, ExactClock()));
}

TEST_F(LcompClockDescription, AnEntryWithABadClockValueIsSkipped)
{
    // Each value breaks one rule. Examples are text that is not a number, out-of-range values,
    // pairs with the wrong number of parts, jitter or late delivery without a quantum, and a late
    // bound below the jitter (100 under 500).
    for (const char* field :
         {"ppm=abc", "ppm=", "ppm=nan", "ppm=inf", "ppm=1000.5", "ppm=-2000", "ppm=37,wander=999/10", "wander=5",
          "wander=5/0", "wander=-1/10", "wander=5/10/1", "latency=-1", "latency=2000000", "quantum=-5", "quantum=1.5",
          "quantum=2000000", "jitter=100", "late=0.1", "quantum=1000,jitter=2000000", "quantum=1000,late=1.5",
          "quantum=1000,late=-0.1", "quantum=1000,late=0.1/20000000", "quantum=1000,jitter=500,late=0.1/100",
          "quantum=1000,late=0.1/5/6", "seed=x", "seed=-1"}) {
        SCOPED_TRACE(field);
        // Entry 4 is valid, so the check tells a skipped entry apart from a refused string.
        const std::string text = std::string("3:E140,") + field + ";4:E140,ppm=5";
        setenv("VEXA_SIM_DEVICES", text.c_str(), 1);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        EXPECT_EQ(lcompsim_is_plugged(3), 0);
        ASSERT_EQ(lcompsim_is_plugged(4), 1);  // the other entries stand
        EXPECT_EQ(ClockAt(4).ppm, 5.0);
    }
}

TEST_F(LcompClockDescription, ControlInterfaceRefusesAModelOutsideItsLimits)
{
    lcompsim_clock good = ExactClock();
    good.ppm = 12.5;
    good.wander_ppm = 3.0;
    good.wander_period_s = 60.0;
    good.start_latency_us = 300.0;
    good.quantum_us = 125;
    good.jitter_us = 100;
    good.late_probability = 0.01;
    good.late_max_us = 10'000;
    good.seed = 99;
    ASSERT_EQ(lcompsim_set_clock(0, &good), LCOMPSIM_OK);
    EXPECT_TRUE(SameClock(ClockAt(0), good));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Most mutations break a range. The last two break a relation between fields.
    const std::function<void(lcompsim_clock&)> bad[] = {
        [&](lcompsim_clock& c) { c.ppm = nan; },
        [](lcompsim_clock& c) { c.ppm = -1000.5; },
        [](lcompsim_clock& c) { c.wander_ppm = 990.0; },
        [](lcompsim_clock& c) { c.wander_ppm = -1.0; },
        [](lcompsim_clock& c) { c.wander_period_s = 0.0; },
        [&](lcompsim_clock& c) { c.wander_period_s = nan; },
        [](lcompsim_clock& c) { c.start_latency_us = -0.5; },
        [](lcompsim_clock& c) { c.start_latency_us = 1.5e6; },
        [](lcompsim_clock& c) { c.quantum_us = 1'000'001; },
        [](lcompsim_clock& c) { c.jitter_us = 1'000'001; },
        [](lcompsim_clock& c) { c.late_probability = 1.01; },
        [&](lcompsim_clock& c) { c.late_probability = nan; },
        [](lcompsim_clock& c) { c.late_max_us = 10'000'001; },
        [](lcompsim_clock& c) { c.late_max_us = 99; },  // earlier than the jitter
        [](lcompsim_clock& c) { c.quantum_us = 0; },    // jitter without a quantum
    };
    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(i);
        // Each case starts from the good model, so each case breaks exactly one thing.
        lcompsim_clock c = good;
        bad[i](c);
        EXPECT_EQ(lcompsim_set_clock(0, &c), LCOMPSIM_EINVAL);
        // A refused call leaves the stored model unchanged.
        EXPECT_TRUE(SameClock(ClockAt(0), good));
    }
    // Without wander its period is not read.
    lcompsim_clock noWander = good;
    noWander.wander_ppm = 0.0;
    noWander.wander_period_s = nan;
    // With a zero wander, a NaN period is accepted.
    EXPECT_EQ(lcompsim_set_clock(0, &noWander), LCOMPSIM_OK);

    lcompsim_clock out{};
    EXPECT_EQ(lcompsim_set_clock(0, nullptr), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_get_clock(0, nullptr), LCOMPSIM_EINVAL);
    // An empty slot inside the range gives ENODEV, while slot number LCOMPSIM_SLOTS gives EINVAL.
    EXPECT_EQ(lcompsim_set_clock(5, &good), LCOMPSIM_ENODEV);
    EXPECT_EQ(lcompsim_get_clock(5, &out), LCOMPSIM_ENODEV);
    EXPECT_EQ(lcompsim_set_clock(LCOMPSIM_SLOTS, &good), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_get_clock(LCOMPSIM_SLOTS, &out), LCOMPSIM_EINVAL);
}

TEST_F(LcompClockDescription, APluggedDeviceBringsItsModel)
{
    lcompsim_device d;
    // The default description for slot 6 carries the exact clock, and plugging installs whatever
    // clock it holds.
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 6, &d), LCOMPSIM_OK);
    EXPECT_TRUE(SameClock(d.clock, ExactClock()));
    d.clock.ppm = -12.0;
    d.clock.quantum_us = 1000;
    ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
    EXPECT_EQ(ClockAt(6).ppm, -12.0);
    EXPECT_EQ(ClockAt(6).quantum_us, 1000u);

    d.slot = 7;
    d.clock.jitter_us = 5000;
    d.clock.quantum_us = 0;
    // Jitter without a quantum fails the plug just as it fails set_clock, and slot 7 stays empty.
    EXPECT_EQ(lcompsim_plug(&d), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_is_plugged(7), 0);
}

TEST_F(LcompClockDescription, AStreamKeepsTheModelItStartedWith)
{
    Manual();
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    // CountingStream makes every input count, and Visible checks that no conversion is lost,
    // repeated or out of order.
    CountingStream s(kE140, r);
    ASSERT_TRUE(s.Ok());
    const uint64_t start = s.Start();
    lcompsim_clock fast = ExactClock();
    fast.ppm = 1000.0;
    // The new model is set while the stream is running.
    ASSERT_EQ(lcompsim_set_clock(kE140.slot, &fast), LCOMPSIM_OK);
    const auto run100ms = [&] {
        uint64_t visible = 0;
        for (int i = 0; i < 10; ++i) {
            Advance(10'000);
            visible = s.Visible();
        }
        return visible;
    };
    // 100 ms at the default rate of 200 kHz gives 20000 conversions, so the 1000 ppm model is not
    // applied to the running stream.
    EXPECT_EQ(run100ms(), 20'000u);  // still exact
    s.Stop();
    s.Init();
    const uint64_t restart = s.Start();
    // The restart comes 100 ms of manual time later.
    ASSERT_GT(restart, start);
    // After stop, init and start, the new model applies: 20000 × (1 + 1000e-6) = 20020.
    EXPECT_EQ(run100ms(), 20'020u);  // the next start takes the new model
}

}  // namespace
