// TTL lines between modules: one edge reaches every input on the line at the same instant, each
// module starting after its own latency; frame-sync inputs take one frame per edge; a module's
// digital output can drive a line. Wires given by the device description. Manual clock.
#include "LcompWireSupport.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace lcomptest;

namespace {

// The E14-140 plugged at slot 2 by tests that call PlugAt(LCOMPSIM_BOARD_E140, 2). Its start and
// frame codes, 1 and 2, are kE140TtlStart and kE140TtlFrame.
constexpr Board kE140At2{"E140_2", 2, false, 1, 2};

class LcompTtlLine : public LcompFixture {
protected:
    // The variable is unset before the base TearDown calls lcompsim_reset, which reads the device
    // description. This returns the next test to the default set rather than to the wiring set by
    // TheDescriptionWires or AnEntryWithABadWireIsSkipped.
    void TearDown() override
    {
        unsetenv("VEXA_SIM_DEVICES");
        LcompFixture::TearDown();
    }
};

struct StartCase {
    const char* name;
    // Index i matches boards[i] in the test body, so ppm[i] and latencyUs[i] go to the same
    // module.
    double ppm[3];        ///< E14-140 at 0, L-791 at 1, E14-140 at 2
    double latencyUs[3];
    // Manual-clock time advanced after the streams start and before the edge. Values like 12'347
    // put the edge away from a whole millisecond.
    uint64_t fireAfterUs;
};

class LcompTtlLineStart : public LcompTtlLine, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LcompTtlLineStart, EachModuleBeginsAtTheEdgePlusItsLatency)
{
    const StartCase& c = GetParam();
    Manual();
    const Board boards[3] = {kE140, kL791, kE140At2};
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, 2));
    std::vector<std::unique_ptr<CountingStream>> streams;
    for (int i = 0; i < 3; ++i) {
        const lcompsim_clock clock = Crystal(c.ppm[i], c.latencyUs[i]);
        ASSERT_EQ(lcompsim_set_clock(boards[i].slot, &clock), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_wire_ttl(3, boards[i].slot), LCOMPSIM_OK);
        AdcRequest r;
        r.syncType = boards[i].ttlStart;
        r.pageSize = 1024;
        r.pageCount = 8;
        r.channels = {0, 1};
        streams.push_back(std::make_unique<CountingStream>(boards[i], r));
        ASSERT_TRUE(streams.back()->Ok());
        streams.back()->Start();
    }
    Advance(c.fireAfterUs);
    // No module may start before the edge, whatever its clock or latency.
    for (const Board& b : boards) EXPECT_EQ(lcompsim_stream_state(b.slot, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    const double edgeNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
    ASSERT_EQ(lcompsim_fire_ttl_line(3), LCOMPSIM_OK);
    Advance(5'000);
    const double nowNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(boards[i].name);
        const lcompsim_adc_truth t = TruthOf(boards[i].slot);
        // Nanoseconds between conversions. For example, 100000 Hz frames of 2 channels give 1e9 /
        // 200000 = 5000 ns.
        const double period = 1e9 / (t.frame_rate_hz * t.channels);
        const double begins = edgeNs + c.latencyUs[i] * 1000.0;
        // The first conversion of its own grid at or after the edge plus its latency.
        EXPECT_GE(t.first_sample_ns, begins - 1.0);
        EXPECT_LT(t.first_sample_ns, begins + period);
        // What the client sees is what the truth says is taken.
        const uint64_t frames = streams[i]->Visible() / 2;
        ASSERT_GT(frames, 0u);
        // The last visible frame was taken by now and the next one was not. This ties the client's
        // count to the true timeline.
        EXPECT_LE(FrameTimeOf(boards[i].slot, frames - 1), nowNs);
        EXPECT_GT(FrameTimeOf(boards[i].slot, frames), nowNs);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LcompTtlLineStart,
                         ::testing::Values(StartCase{"latencies_apart", {-40, 0, 55}, {0, 120, 300}, 1003},
                                           StartCase{"same_latency", {0, 0, 0}, {80, 80, 80}, 1000},
                                           StartCase{"edge_mid_period", {250, -250, 3}, {300, 0, 17}, 12'347}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LcompTtlLine, AModuleOnALineStillAnswersItsOwnPulse)
{
    Manual();
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, 2));
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    r.syncType = kE140.ttlStart;
    CountingStream a(kE140, r);
    CountingStream b(kE140At2, r);
    ASSERT_TRUE(a.Ok() && b.Ok());
    ASSERT_EQ(lcompsim_wire_ttl(0, kE140.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(0, kE140At2.slot), LCOMPSIM_OK);
    a.Start();
    b.Start();
    Advance(100);
    ASSERT_EQ(lcompsim_fire_ttl(kE140At2.slot), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(a.Visible(), 0u);
    EXPECT_EQ(b.Visible(), 200u);
    // Moved to another line, it no longer hears the first one.
    ASSERT_EQ(lcompsim_wire_ttl(5, kE140.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fire_ttl_line(0), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(a.Visible(), 0u);
    ASSERT_EQ(lcompsim_unwire_ttl(kE140.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fire_ttl_line(5), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(a.Visible(), 0u);
    ASSERT_EQ(lcompsim_wire_ttl(5, kE140.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fire_ttl_line(5), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(a.Visible(), 200u);
    // Slot 2 has run from 100 us to 4100 us, so 4000 us at 200 samples per ms gives 800.
    EXPECT_EQ(b.Visible(), 800u);
}

TEST_F(LcompTtlLine, FrameSyncInputsTakeOneFramePerEdge)
{
    Manual();
    AdcRequest e;
    e.pageSize = 1024;
    e.pageCount = 8;
    e.channels = {0, 1, 2};
    e.syncType = kE140.ttlFrame;
    AdcRequest l = e;
    l.syncType = kL791.ttlFrame;
    CountingStream a(kE140, e);
    CountingStream b(kL791, l);
    ASSERT_TRUE(a.Ok() && b.Ok());
    ASSERT_EQ(lcompsim_wire_ttl(6, kE140.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(6, kL791.slot), LCOMPSIM_OK);
    a.Start();
    b.Start();
    for (uint64_t edges = 1; edges <= 5; ++edges) {
        ASSERT_EQ(lcompsim_fire_ttl_line(6), LCOMPSIM_OK);
        Advance(250);
        EXPECT_EQ(a.Visible(), 3 * edges);
        EXPECT_EQ(b.Visible(), 3 * edges);
    }
}

/// A single request on an open device.
uint32_t Async(OpenDevice& d, uint32_t kind, uint32_t value)
{
    ASYNC_PAR a = MakeAsync(kind);
    // The value goes into both Mode and Data[0]. The IoAsync result is returned, and callers
    // expect 0.
    a.Mode = value;
    a.Data[0] = value;
    return d.dev->IoAsync(&a.Head);
}

struct DioStep {
    const char* what;
    bool enable;       ///< outputs enabled before the write
    uint32_t word;     ///< written to the outputs
    bool fires;        ///< bit 3 rises while enabled
};

TEST_F(LcompTtlLine, ADigitalOutputDrivesALine)
{
    Manual();
    ASSERT_TRUE(PlugAt(LCOMPSIM_BOARD_E140, 2));
    OpenDevice driver(kE140.slot);
    ASSERT_TRUE(driver.Ok());
    ASSERT_EQ(lcompsim_drive_ttl_line(4, static_cast<int32_t>(kE140.slot), 3), LCOMPSIM_OK);
    // A frame-sync L-791 counts the edges; a TTL-start E14-140 shows when the first came.
    AdcRequest frames;
    frames.pageSize = 1024;
    frames.pageCount = 8;
    frames.syncType = kL791.ttlFrame;
    CountingStream counter(kL791, frames);
    AdcRequest start = frames;
    start.syncType = kE140At2.ttlStart;
    CountingStream starter(kE140At2, start);
    ASSERT_TRUE(counter.Ok() && starter.Ok());
    // The 150 us start latency is checked against the first rising edge further down.
    const lcompsim_clock latency = Crystal(0, 150);
    ASSERT_EQ(lcompsim_set_clock(kE140At2.slot, &latency), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(4, kL791.slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_wire_ttl(4, kE140At2.slot), LCOMPSIM_OK);
    counter.Start();
    starter.Start();

    // Only a 0-to-1 change of bit 3 while enabled counts. 0x00 then 0x0C rises; 0x0C then 0x0D
    // keeps the bit set; 0x05 then 0xFFFF rises again. Writes while disabled never fire, even
    // 0x0008 after 0x0000.
    const DioStep steps[] = {
        {"disabled", false, 0x08, false},
        {"enabled with the bit set", true, 0x08, false},
        {"bit cleared", true, 0x00, false},
        {"bit set", true, 0x0C, true},
        {"other bits change", true, 0x0D, false},
        {"bit falls", true, 0x05, false},
        {"bit rises with others", true, 0xFFFF, true},
        {"rewritten unchanged", true, 0xFFFF, false},
        {"cleared while disabled", false, 0x0000, false},
        {"set while disabled", false, 0x0008, false},
    };
    uint64_t edges = 0;
    double firstEdgeNs = -1.0;
    for (const DioStep& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(Async(driver, ASYNC_DIO_ENABLE, s.enable ? 1 : 0), 0u);
        // The edge time is read after this pause, at the instant of the write that follows.
        Advance(37);
        if (s.fires && firstEdgeNs < 0.0) firstEdgeNs = static_cast<double>(lcompsim_now_us()) * 1000.0;
        ASSERT_EQ(Async(driver, ASYNC_DIO_WRITE, s.word), 0u);
        Advance(100);
        if (s.fires) ++edges;
        // The frame-sync counter has one channel, so its visible count equals the number of rising
        // edges so far.
        EXPECT_EQ(counter.Visible(), edges);
    }
    // The first rising edge started the other module at that instant plus its latency.
    const lcompsim_adc_truth t = TruthOf(kE140At2.slot);
    EXPECT_GE(t.first_sample_ns, firstEdgeNs + 150'000.0 - 1.0);
    // The upper bound allows one conversion period past the latency: 5000 ns at the default 200
    // rate on one channel.
    EXPECT_LT(t.first_sample_ns, firstEdgeNs + 150'000.0 + 5'000.0);
    // Released, the line stays quiet.
    ASSERT_EQ(lcompsim_drive_ttl_line(4, -1, 0), LCOMPSIM_OK);
    ASSERT_EQ(Async(driver, ASYNC_DIO_ENABLE, 1), 0u);
    ASSERT_EQ(Async(driver, ASYNC_DIO_WRITE, 0), 0u);
    // Enabled, 0 then 0x08 is a rising bit 3 that would have fired while driven.
    ASSERT_EQ(Async(driver, ASYNC_DIO_WRITE, 0x08), 0u);
    Advance(100);
    EXPECT_EQ(counter.Visible(), edges);
}

TEST_F(LcompTtlLine, TheDescriptionWires)
{
    // Entries are separated by ';' as slot:board with options. ttl= names a line, and clock= names
    // the slot whose clock feeds this one.
    setenv("VEXA_SIM_DEVICES", "0:E140,ttl=2;1:L791,ttl=2;2:E140,clock=0,ttl=7;3:E140,clock=1", 1);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    for (uint32_t slot = 0; slot < 4; ++slot) ASSERT_EQ(lcompsim_is_plugged(slot), 1) << slot;
    // Slot 2's clock input is wired; slot 3's named an L-791, which has no clock output.
    EXPECT_EQ(lcompsim_ext_clock(2, 1), LCOMPSIM_ESTATE);
    EXPECT_EQ(lcompsim_ext_clock(3, 1), LCOMPSIM_OK);
    Manual();
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    r.syncType = kE140.ttlStart;
    CountingStream a(kE140, r);
    CountingStream c(kE140At2, r);
    r.syncType = kL791.ttlStart;
    CountingStream b(kL791, r);
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    a.Start();
    b.Start();
    c.Start();
    ASSERT_EQ(lcompsim_fire_ttl_line(2), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(a.Visible(), 200u);
    EXPECT_EQ(b.Visible(), 200u);
    EXPECT_EQ(c.Visible(), 0u);
    ASSERT_EQ(lcompsim_fire_ttl_line(7), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(c.Visible(), 200u);
}

TEST_F(LcompTtlLine, AnEntryWithABadWireIsSkipped)
{
    // Each entry fails for a different reason. clock=3 names the entry's own slot; clock=128 and
    // ttl=8 lie out of range, while ttl=7 is accepted elsewhere; the rest are empty, negative or
    // not whole numbers.
    for (const char* field : {"clock=3", "clock=128", "clock=x", "clock=", "clock=-1", "ttl=8", "ttl=-1", "ttl=",
                              "ttl=1.5"}) {
        SCOPED_TRACE(field);
        const std::string text = std::string("0:E140;3:E140,") + field + ";4:E140,ttl=1";
        setenv("VEXA_SIM_DEVICES", text.c_str(), 1);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        EXPECT_EQ(lcompsim_is_plugged(3), 0);
        // Only the faulty entry at slot 3 is dropped.
        ASSERT_EQ(lcompsim_is_plugged(4), 1);  // the other entries stand
    }
    // ... with their wires.
    Manual();
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 8;
    r.syncType = kE140.ttlStart;
    // No constant exists for slot 4, so the board is given inline with the E14-140's start and
    // frame codes.
    CountingStream s(Board{"E140_4", 4, false, 1, 2}, r);
    ASSERT_TRUE(s.Ok());
    s.Start();
    ASSERT_EQ(lcompsim_fire_ttl_line(1), LCOMPSIM_OK);
    Advance(1000);
    EXPECT_EQ(s.Visible(), 200u);
    // Stopped before the next reset replaces the device set.
    s.Stop();
    // The L-791 has no external clock input.
    setenv("VEXA_SIM_DEVICES", "0:E140;3:L791,clock=0", 1);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    // An L-791 given a clock= wire is skipped just like a malformed entry.
    EXPECT_EQ(lcompsim_is_plugged(3), 0);
    EXPECT_EQ(lcompsim_is_plugged(0), 1);
}

}  // namespace
