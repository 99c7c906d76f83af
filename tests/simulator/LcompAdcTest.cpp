// ADC stream of the simulated E14-140: pacing, frame order, ring and count wrap, rate
// settling, synchronisation. Stream contents are checked under the manual clock.
#include "LcompTestSupport.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace lcomptest;

namespace {

// Every test gets slot 0 opened as an OpenDevice. The tests use device->dev for the record and
// buffer calls and device->dev2 for the init, start and stop calls.
class LcompAdc : public LcompFixture {
protected:
    void SetUp() override
    {
        LcompFixture::SetUp();
        device = std::make_unique<OpenDevice>(0);
        // An ASSERT that fails in SetUp skips the test body, so each test can count on an open
        // device.
        ASSERT_TRUE(device->Ok());
    }

    void TearDown() override
    {
        // The device is released before the base fixture's teardown runs.
        // ReleasingARunningStreamStopsIt shows that releasing the device also stops a stream that
        // is still running.
        device.reset();
        LcompFixture::TearDown();
    }

    // ASSERT_EQ in a void helper returns only from the helper. After a failed start the calling
    // test keeps running, and its later checks fail on their own.
    void Start() { ASSERT_EQ(device->dev2->StartLDeviceEx(ADC_STREAM), 0u); }

    std::unique_ptr<OpenDevice> device;
};

TEST_F(LcompAdc, CountingPatternArrivesInFrameOrderAcrossTheRingWrap)
{
    Manual();
    // Both inputs count their own conversions, so the expected pattern depends only on the frame
    // layout.
    ASSERT_EQ(lcompsim_set_signal(0, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 6, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    AdcRequest r;
    // Input 5 twice (ranges 0 and 1 share its counter), input 6, pair 5: a frame of 4 that
    // does not divide the 100-sample ring.
    r.channels = {5, 6, 5 | (1u << 6), 32 | 5};
    r.pageSize = 50;
    r.pageCount = 2;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    // used is pageSize times pageCount, 50 × 2 = 100 samples. Since 100 / 4 leaves frames
    // straddling the ring's end, the wrap falls inside frames.
    ASSERT_EQ(s.used, 100u);
    ASSERT_EQ(s.Count(), 0u);
    Start();

    // Entries 0 and 2 share input 5's counter, which advances twice per frame, while input 6 and
    // the pair advance once per frame. For k = 6: frame 1, entry 2, so CountingCode(3).
    auto expected = [](uint64_t k) {
        const uint64_t frame = k / 4;
        switch (k % 4) {
        case 0: return CountingCode(2 * frame);
        case 1: return CountingCode(frame);
        case 2: return CountingCode(2 * frame + 1);
        default: return CountingCode(frame);
        }
    };
    // Read like the component: everything the count shows, index wrapping at the used size.
    uint32_t offset = 0;
    uint32_t index = 0;
    uint64_t read = 0;
    uint64_t elapsedUs = 0;
    // 20000 samples are 200 laps of the 100-sample ring.
    while (read < 20000) {
        Advance(137);  // 27.4 sample periods: the count follows the clock, not the calls
        elapsedUs += 137;
        const uint32_t count = s.Count();
        // The count is the number of whole 5 us periods elapsed: 137 / 5 = 27 after the first step
        // and 274 / 5 = 54 after the second.
        ASSERT_EQ(count, elapsedUs / 5);
        // The unsigned difference stays right across the count's wrap. More than a ring's worth
        // unread would mean samples were overwritten before being checked.
        ASSERT_LE(count - offset, s.used);
        // offset is 32-bit like the count, so the loop stops exactly at count. read is the 64-bit
        // total that drives the expected pattern.
        for (; offset != count; ++offset, ++read) {
            ASSERT_EQ(s.data[index], expected(read)) << "sample " << read;
            if (++index == s.used) index = 0;
        }
    }
}

TEST_F(LcompAdc, CountWrapsAt2To32)
{
    Manual();
    ASSERT_EQ(lcompsim_set_signal(0, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    // 0xFFFFFF00 is 256 below 2^32, so the count wraps after 256 samples.
    ASSERT_EQ(lcompsim_preset_adc_count(0, 0xFFFFFF00u), LCOMPSIM_OK);
    AdcRequest r;
    r.channels = {5};
    r.pageSize = 1024;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    EXPECT_EQ(s.Count(), 0xFFFFFF00u);
    Start();
    Advance(2000);  // 400 samples
    // 0xFFFFFF00 + 400 modulo 2^32 is 400 − 256 = 144 = 0x90.
    EXPECT_EQ(s.Count(), 0x90u);
    // The ring position is independent of the count: it starts at 0.
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(s.data[i], CountingCode(i));

    // The preset is used once; the next initialisation starts from 0 again.
    ASSERT_EQ(device->dev2->StopLDeviceEx(ADC_STREAM), 0u);
    // A new init without a new record starts the count at 0 again.
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_EQ(s.Count(), 0u);
}

TEST_F(LcompAdc, StopHoldsTheStreamAndStartWithoutInitResumes)
{
    Manual();
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, AdcRequest{}, s));
    Advance(1000);
    // Preparation alone does not let the count follow the clock.
    EXPECT_EQ(s.Count(), 0u);  // prepared, not started
    Start();
    Advance(1000);
    EXPECT_EQ(s.Count(), 200u);
    ASSERT_EQ(device->dev2->StopLDeviceEx(ADC_STREAM), 0u);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
    Advance(1000);
    // While stopped, the count holds at 200.
    EXPECT_EQ(s.Count(), 200u);
    Start();
    Advance(500);
    // A start without an init continues from 200: 500 us adds 100 samples.
    EXPECT_EQ(s.Count(), 300u);
}

// requested is the rate written into the record, in kHz. settled is the rate the device writes
// back.
struct RateCase {
    double requested;
    double settled;
};

class LcompAdcRate : public LcompAdc, public ::testing::WithParamInterface<RateCase> {};

TEST_P(LcompAdcRate, RateSnapsToTheClockAndPeriodIsWrittenBack)
{
    const RateCase& rc = GetParam();
    AdcRequest r;
    r.rate = rc.requested;
    ADC_PAR_0 p = MakeAdcPar(r);
    // The call rewrites p in place: Rate becomes the settled rate and Period its reciprocal.
    ASSERT_EQ(device->dev->FillDAQparameters(&p.Head), 0u);
    EXPECT_NEAR(Load(p.Rate), rc.settled, 1e-9);
    EXPECT_NEAR(Load(p.Period), 1.0 / rc.settled, 1e-12);
    // A 16 MHz clock divided by a whole number.
    const double divider = 16000.0 / Load(p.Rate);
    // For example, 150 kHz gives a divider of 106.67, which settles at 107 and so 149.53 kHz. The
    // tolerance absorbs only floating-point rounding.
    EXPECT_NEAR(divider, std::round(divider), 1e-6);

    ADC_PAR_0 received{};
    ASSERT_EQ(lcompsim_last_adc_par(0, 0, &received, sizeof received), LCOMPSIM_OK);
    // Record 0 kept by the simulator is the record as sent, with the requested rate and no period.
    // Record 1 is the adjusted record.
    EXPECT_EQ(Load(received.Rate), rc.requested);
    EXPECT_EQ(Load(received.Period), 0.0);
    ADC_PAR_0 adjusted{};
    ASSERT_EQ(lcompsim_last_adc_par(0, 1, &adjusted, sizeof adjusted), LCOMPSIM_OK);
    EXPECT_EQ(Load(adjusted.Rate), Load(p.Rate));
}

// Rates above 200 come back as 200, and rates under 0.01 come back as 0.01. Other rates take the
// nearest whole divider: 33.3 gives 480.48, hence 480 and 33.33 kHz.
INSTANTIATE_TEST_SUITE_P(Rates, LcompAdcRate,
                         ::testing::Values(RateCase{200.0, 200.0}, RateCase{250.0, 200.0}, RateCase{1e9, 200.0},
                                           RateCase{100.0, 100.0}, RateCase{150.0, 16000.0 / 107},
                                           RateCase{33.3, 16000.0 / 480}, RateCase{1.0, 1.0},
                                           RateCase{0.001, 0.01}));

TEST_F(LcompAdc, SamplesComeAtTheSettledRate)
{
    Manual();
    AdcRequest r;
    r.rate = 150.0;  // settles to 16000 / 107 kHz
    r.pageSize = 4096;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    // 10.7 ms at 16000 / 107 kHz is exactly 1600 samples. At an unrounded 150 kHz it would be
    // 1605, so the settling shows in the count.
    Advance(10700);
    EXPECT_EQ(s.Count(), 1600u);
}

struct BadParCase {
    const char* what;
    // spoil breaks one field of a valid default record, and what names the case in failure
    // messages.
    void (*spoil)(ADC_PAR_0&);
};

class LcompAdcRejects : public LcompAdc, public ::testing::WithParamInterface<BadParCase> {};

TEST_P(LcompAdcRejects, NonsenseParametersAreRefused)
{
    ADC_PAR_0 p = MakeAdcPar(AdcRequest{});
    GetParam().spoil(p);
    EXPECT_NE(device->dev->FillDAQparameters(&p.Head), 0u) << GetParam().what;
    uint32_t size = 64;
    // A buffer is granted first, so the second refusal comes from the record and not from a
    // missing buffer.
    ASSERT_EQ(device->dev->RequestBufferStream(&size, ADC_STREAM), 0u);
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    EXPECT_NE(device->dev->SetParametersStream(&p.Head, &used, &data, &sync, ADC_STREAM), 0u) << GetParam().what;
}

// The huge ring asks for 2^28 pages, beyond the 2^24-sample buffer cap shown below.
INSTANTIATE_TEST_SUITE_P(
    Records, LcompAdcRejects,
    ::testing::Values(BadParCase{"rate 0", [](ADC_PAR_0& p) { p.Rate = 0.0; }},
                      BadParCase{"negative rate", [](ADC_PAR_0& p) { p.Rate = -5.0; }},
                      BadParCase{"NaN rate", [](ADC_PAR_0& p) { p.Rate = std::numeric_limits<double>::quiet_NaN(); }},
                      BadParCase{"no channel", [](ADC_PAR_0& p) { p.ChannelCount = 0; }},
                      BadParCase{"129 channels", [](ADC_PAR_0& p) { p.ChannelCount = 129; }},
                      BadParCase{"page size 0", [](ADC_PAR_0& p) { p.Head.PageSize = 0; }},
                      BadParCase{"page count 0", [](ADC_PAR_0& p) { p.Head.PageCount = 0; }},
                      BadParCase{"huge ring", [](ADC_PAR_0& p) { p.Head.PageCount = 0x10000000; }},
                      BadParCase{"unknown start mode", [](ADC_PAR_0& p) { p.SyncType = 5; }},
                      BadParCase{"not an ADC record", [](ADC_PAR_0& p) { p.Head.ParamKind = 3; }}));

TEST_F(LcompAdc, BufferRequestsAreBoundedAndPagesMustFit)
{
    uint32_t size = 0xFFFFFFFFu;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, ADC_STREAM), 0u);
    // An oversized request is cut to 2^24 samples, still succeeds, and size is rewritten.
    EXPECT_EQ(size, 1u << 24);
    size = 0;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, ADC_STREAM), 0u);
    EXPECT_EQ(size, 32u);
    uint32_t requested = 0;
    uint32_t granted = 0;
    // The simulator keeps each stream's last request both as asked and as granted.
    ASSERT_EQ(lcompsim_last_buffer_request(0, ADC_STREAM, &requested, &granted), LCOMPSIM_OK);
    EXPECT_EQ(requested, 0u);
    EXPECT_EQ(granted, 32u);

    size = 64;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, ADC_STREAM), 0u);
    AdcRequest r;
    r.pageSize = 64;
    r.pageCount = 2;
    ADC_PAR_0 p = MakeAdcPar(r);
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    // Two pages of 64 need 128 samples, twice the 64-sample buffer.
    EXPECT_NE(device->dev->SetParametersStream(&p.Head, &used, &data, &sync, ADC_STREAM), 0u);
    // Without parameters set there is nothing to initialise or start.
    EXPECT_NE(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_NE(device->dev2->StartLDeviceEx(ADC_STREAM), 0u);
}

TEST_F(LcompAdc, ZeroCalibrationWordReadsZeroAndRangesScaleTheSignal)
{
    Manual();
    ASSERT_EQ(lcompsim_set_signal(0, 3, LCOMPSIM_SIGNAL_DC, 0, 0, 0.5), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 16, LCOMPSIM_SIGNAL_DC, 0, 0, 2.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 19, LCOMPSIM_SIGNAL_DC, 0, 0, 0.25), LCOMPSIM_OK);
    AdcRequest r;
    // As in the first test, bits 0–4 pick the input, bit 5 makes a pair and bits 6–7 the range.
    // Six entries fill the 60-sample page ten times.
    r.channels = {16, 3, 3 | (1u << 6), 3 | (2u << 6), 32 | 3, 16 | (1u << 6)};
    r.pageSize = 60;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    // 60 us at 5 us per sample gives 12 samples.
    Advance(60);  // two frames
    ASSERT_EQ(s.Count(), 12u);
    // At range 0, 0.5 V reads 400, so 800 codes per volt, and ranges 1 and 2 multiply this by 4
    // and 16. The pair reads 200, the code of 0.25 V. Entry 0 reads 0 although input 16 carries 2
    // V, while input 16 at range 1 reads 2 × 3200.
    const int16_t frame[6] = {0, 400, 1600, 6400, 200, 6400};
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(s.data[i], frame[i % 6]) << i;
}

TEST_F(LcompAdc, CodesClipAtFullScale)
{
    Manual();
    ASSERT_EQ(lcompsim_set_signal(0, 3, LCOMPSIM_SIGNAL_DC, 0, 0, 3.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 4, LCOMPSIM_SIGNAL_DC, 0, 0, -12.0), LCOMPSIM_OK);
    AdcRequest r;
    r.channels = {3 | (1u << 6), 4};
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    Advance(10);
    ASSERT_EQ(s.Count(), 2u);
    // 3 V at range 1 would be 9600 codes and −12 V at range 0 would be −9600. Both stop at ±8000.
    EXPECT_EQ(s.data[0], 8000);
    EXPECT_EQ(s.data[1], -8000);
}

// Analog synchronisation on a 100 Hz triangle of +-5 V (10 V range: 800 codes per volt),
// sampled every 5 us: the code at sample k is 16000 p - 4000 rising, 12000 - 16000 p falling.
struct AnalogCase {
    const char* name;
    // Edge 0 starts on a level the signal may already meet at the start, and edge 1 only on a
    // crossing from the other side. falling picks the direction and threshold is in codes.
    uint32_t edge;
    uint32_t falling;
    int32_t threshold;
    int64_t startTick;  // -1: never starts
};

class LcompAdcAnalogSync : public LcompAdc, public ::testing::WithParamInterface<AnalogCase> {};

TEST_P(LcompAdcAnalogSync, StreamStartsAtTheCrossing)
{
    const AnalogCase& c = GetParam();
    Manual();
    ASSERT_EQ(lcompsim_set_signal(0, 2, LCOMPSIM_SIGNAL_TRIANGLE, 5.0, 100.0, 0.0), LCOMPSIM_OK);
    AdcRequest r;
    r.channels = {2};
    r.pageSize = 4096;
    r.pageCount = 1;
    r.syncType = 3;
    r.syncEdge = c.edge;
    r.syncFalling = c.falling;
    r.syncChannel = 2;
    r.threshold = c.threshold;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    // Start on a whole period of the triangle, so that sample k sees phase k * 5e-4.
    Advance(10000 - lcompsim_now_us() % 10000);
    Start();
    // Late-starting cases must still be waiting after 100 samples, well before sample 751 or 1250.
    if (c.startTick != 0) {
        Advance(500);
        EXPECT_EQ(s.Count(), 0u);
        EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    }
    // This brings the total to 20000 us whether or not the 500 us step ran.
    Advance(20000 - (c.startTick != 0 ? 500 : 0));  // 4000 sample periods
    if (c.startTick < 0) {
        EXPECT_EQ(s.Count(), 0u);
        return;
    }
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
    // For RisingLevel, 4000 − 751 = 3249 samples.
    ASSERT_EQ(s.Count(), 4000u - static_cast<uint32_t>(c.startTick));
    // The first sample is the one at the crossing.
    const double p = std::fmod(static_cast<double>(c.startTick) * 5e-4, 1.0);
    // Rising through 2001 needs 16000 p − 4000 ≥ 2001, so k ≥ 750.1: sample 751, code 2008.
    // Falling needs 12000 − 16000 p ≤ 2001, so k = 1250, code 2000.
    const double first = p < 0.5 ? 16000 * p - 4000 : 12000 - 16000 * p;
    EXPECT_NEAR(s.data[0], first, 1.0);
    if (c.falling)
        EXPECT_LE(s.data[0], c.threshold);
    else
        EXPECT_GE(s.data[0], c.threshold);
}

// A threshold of −5000 lies below the triangle's −4000 minimum. A rising level is met at once, and
// a rising transition never comes.
INSTANTIATE_TEST_SUITE_P(Crossings, LcompAdcAnalogSync,
                         ::testing::Values(AnalogCase{"RisingLevel", 0, 0, 2001, 751},
                                           AnalogCase{"RisingTransition", 1, 0, 2001, 751},
                                           AnalogCase{"FallingLevelAlreadyBelow", 0, 1, 2001, 0},
                                           AnalogCase{"FallingTransition", 1, 1, 2001, 1250},
                                           AnalogCase{"RisingLevelAlreadyAbove", 0, 0, -5000, 0},
                                           AnalogCase{"RisingTransitionNeverCrossed", 1, 0, -5000, -1}),
                         [](const ::testing::TestParamInfo<AnalogCase>& info) { return std::string(info.param.name); });

TEST_F(LcompAdc, TtlStartWaitsForAPulseAfterTheStart)
{
    Manual();
    AdcRequest r;
    r.syncType = 1;
    r.pageSize = 1024;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    // A pulse before the start is not kept.
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);  // before the start: ignored
    Start();
    Advance(1000);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
    // Advance(0) lets the simulator act on the pulse without moving time.
    Advance(0);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
    Advance(1000);
    EXPECT_EQ(s.Count(), 200u);
}

TEST_F(LcompAdc, TtlFrameSyncDeliversOneFramePerPulse)
{
    Manual();
    for (uint32_t in : {5u, 6u, 7u}) ASSERT_EQ(lcompsim_set_signal(0, in, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    AdcRequest r;
    r.syncType = 2;
    r.channels = {5, 6, 7};
    r.pageSize = 96;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    Advance(1000);
    EXPECT_EQ(s.Count(), 0u);
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
    Advance(1000);
    // Two pulses give two frames of three, and time alone adds nothing.
    EXPECT_EQ(s.Count(), 6u);
    ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
    Advance(1000);
    ASSERT_EQ(s.Count(), 9u);
    // Frame n reads n on every input, so each input was converted once per pulse.
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(s.data[i], CountingCode(i / 3)) << i;
}

TEST_F(LcompAdc, ExternalClockTakesOneSamplePerPulse)
{
    Manual();
    AdcRequest r;
    r.syncType = 0x40;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    Advance(5000);
    // With this SyncType, 5000 us of time alone gives no sample.
    EXPECT_EQ(s.Count(), 0u);
    ASSERT_EQ(lcompsim_ext_clock(0, 10), LCOMPSIM_OK);
    Advance(0);
    EXPECT_EQ(s.Count(), 10u);
}

TEST_F(LcompAdc, RealTimeStreamDeliversAnUnbrokenCountingPattern)
{
    ASSERT_EQ(lcompsim_set_signal(0, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    AdcRequest r;
    r.rate = 50.0;
    r.channels = {5};
    // At 50 kHz the ring lasts about 1.3 s, far longer than the 2 ms poll gaps.
    r.pageSize = 65536;
    r.pageCount = 1;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    Start();
    uint32_t offset = 0;
    uint32_t index = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 5000 samples take 100 ms. The deadline only keeps a stalled stream from hanging the test,
    // and the check at the end then fails.
    while (offset < 5000 && std::chrono::steady_clock::now() < deadline) {
        const uint32_t count = s.Count();
        ASSERT_LT(count - offset, s.used);
        for (; offset != count; ++offset) {
            ASSERT_EQ(s.data[index], CountingCode(offset)) << offset;
            if (++index == s.used) index = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(offset, 5000u);
}

TEST_F(LcompAdc, ReleasingARunningStreamStopsIt)
{
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, AdcRequest{}, s));
    Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Releasing a running device must leave the stream idle and every simulator object freed.
    device.reset();
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
    const lcompsim_counters c = Counters(0);
    EXPECT_EQ(c.objects_created, c.objects_freed);
}

}  // namespace
