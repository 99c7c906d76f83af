// DAC stream and single requests (digital lines, one ADC sample, DAC output) of the simulated E14-140.
#include "LcompTestSupport.h"

#include <cmath>
#include <limits>

using namespace lcomptest;

namespace {

// Fixture for the E14-140 at slot 0: SetUp opens that device after the base fixture is ready, and
// TearDown closes it before the base teardown runs, so every test body starts with an open device
// and the slot-0 helpers below refer to it.
class LcompDacIo : public LcompFixture {
protected:
    void SetUp() override
    {
        LcompFixture::SetUp();
        device = std::make_unique<OpenDevice>(0);
        ASSERT_TRUE(device->Ok());
    }

    void TearDown() override
    {
        device.reset();
        LcompFixture::TearDown();
    }

    // Sends one request through the given device, or the fixture's own when none is given; 0 means
    // accepted, as every test expects.
    uint32_t Async(ASYNC_PAR& a, OpenDevice* d = nullptr) { return (d ? d : device.get())->dev->IoAsync(&a.Head); }

    // The word goes in Chn[0]: the low bits pick the input, bits 6 and 7 the range, and bit 5
    // makes a pair, as the sample test below traces. If the request fails, the expectation is
    // recorded and Data[0] is returned as it stands.
    int32_t Sample(uint32_t word)
    {
        ASYNC_PAR a = MakeAsync(ASYNC_ADC_SAMPLE);
        a.Chn[0] = word;
        EXPECT_EQ(Async(a), 0u);
        return a.Data[0];
    }

    static double DacVolts(uint32_t channel)
    {
        // NaN stays if the call fails, so no EXPECT_NEAR on the result can pass by chance.
        double v = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(lcompsim_dac_output(0, channel, nullptr, &v), LCOMPSIM_OK);
        return v;
    }

    static int32_t DacCode(uint32_t slot, uint32_t channel)
    {
        // This start value lies outside every code the tests expect, so a failed read cannot pass
        // as a real code.
        int32_t code = 0x7FFFFFFF;
        EXPECT_EQ(lcompsim_dac_output(slot, channel, &code, nullptr), LCOMPSIM_OK);
        return code;
    }

    // Starts from the default E14-140 description for the slot and overrides only the revision and
    // whether a DAC is fitted. An ASSERT failure here returns only from this helper.
    static void PlugAt(uint32_t slot, char revision, bool dac)
    {
        lcompsim_device d;
        ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, slot, &d), LCOMPSIM_OK);
        d.revision = revision;
        d.dac_fitted = dac ? 1 : 0;
        ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
    }

    std::unique_ptr<OpenDevice> device;
};

// At 25 kHz one word leaves every 40 us. The ring uses 8192 words in pages of 4096. 1000 us gives
// 25 words; 4095 x 40 us gives 4095, still page 0; 40 us more gives 4096, page 1; 4096 x 40 us
// more gives 8192, which wraps to 0.
TEST_F(LcompDacIo, PositionMovesAtTheOutputRateAndWrapsAtTheUsedSize)
{
    Manual();
    DacStream s;
    ASSERT_TRUE(PrepareDac(*device, 8192, 2, 25.0, s));
    EXPECT_EQ(Load(s.par.Rate), 25.0);
    ASSERT_EQ(s.used, 8192u);
    ASSERT_EQ(s.par.Head.PageSize, 4096u);
    ASSERT_EQ(device->dev2->StartLDeviceEx(DAC_STREAM), 0u);
    EXPECT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_RUNNING);

    Advance(1000);  // 25 words per millisecond
    EXPECT_EQ(s.Position(), 25u);
    Advance(4095 * 40 - 1000);
    EXPECT_EQ(s.Position(), 4095u);
    EXPECT_EQ(s.Position() / s.par.Head.PageSize, 0u);
    Advance(40);
    EXPECT_EQ(s.Position() / s.par.Head.PageSize, 1u);
    Advance(4096 * 40);
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_EQ(s.Position() / s.par.Head.PageSize, 0u);

    // Stopped, the position stays; a new initialisation brings it back to 0.
    Advance(400);
    // The stop comes 400 us after the wrap, so the position holds at 400 / 40 = 10 and the
    // following 4000 us add nothing.
    ASSERT_EQ(device->dev2->StopLDeviceEx(DAC_STREAM), 0u);
    Advance(4000);
    EXPECT_EQ(s.Position(), 10u);
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(DAC_STREAM), 0u);
    EXPECT_EQ(s.Position(), 0u);
}

// The rate asked of FillDAQparameters and the rate, in kHz, the device is expected to settle on.
struct DacRateCase {
    double requested;
    double settled;
};

class LcompDacRate : public LcompDacIo, public ::testing::WithParamInterface<DacRateCase> {};

// The settled rate is written back into the caller's record and must match the one the simulator
// records for the stream.
TEST_P(LcompDacRate, RateSettlesTo200KHzDividedBy1To8)
{
    DacStream s;
    ASSERT_TRUE(PrepareDac(*device, 8192, 2, GetParam().requested, s));
    EXPECT_NEAR(Load(s.par.Rate), GetParam().settled, 1e-9);
    DAC_PAR_0 adjusted{};
    ASSERT_EQ(lcompsim_last_dac_par(0, 1, &adjusted, sizeof adjusted), LCOMPSIM_OK);
    EXPECT_EQ(Load(adjusted.Rate), Load(s.par.Rate));
}

// 66 settles to 200/3 and 33 to 200/6. 10 lies below the slowest divider and gives 200/8 = 25. 300
// lies above the base rate and gives 200.
INSTANTIATE_TEST_SUITE_P(Rates, LcompDacRate,
                         ::testing::Values(DacRateCase{200, 200}, DacRateCase{100, 100}, DacRateCase{66, 200.0 / 3},
                                           DacRateCase{40, 40}, DacRateCase{33, 200.0 / 6}, DacRateCase{25, 25},
                                           DacRateCase{10, 25}, DacRateCase{300, 200}));

// Zero, negative and NaN rates are refused. With a 4096-word buffer, two pages of 4096 do not fit,
// and an ADC record (ParamKind 1) is refused on the DAC stream even when it fits.
TEST_F(LcompDacIo, NonsenseDacParametersAreRefused)
{
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        DAC_PAR_0 p{};
        p.Head.ParamKind = 2;
        p.Head.PageSize = 4096;
        p.Head.PageCount = 2;
        p.Rate = rate;
        EXPECT_NE(device->dev->FillDAQparameters(&p.Head), 0u) << rate;
    }
    uint32_t size = 4096;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, DAC_STREAM), 0u);
    DAC_PAR_0 p{};
    p.Head.ParamKind = 2;
    p.Head.PageSize = 4096;
    p.Head.PageCount = 2;  // more than the buffer
    p.Rate = 25;
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    EXPECT_NE(device->dev->SetParametersStream(&p.Head, &used, &data, &sync, DAC_STREAM), 0u);
    p.Head.PageCount = 1;
    p.Head.ParamKind = 1;  // an ADC record on the DAC stream
    EXPECT_NE(device->dev->SetParametersStream(&p.Head, &used, &data, &sync, DAC_STREAM), 0u);
}

// A frame is two words, one per channel, so after 400 us, word 10, the outputs are frame 5's codes
// 1005 and -6. Volts are code x 5 / 32767. Later, DAC0 is routed to input 9 with gain 1 and DAC1
// to input 10 with gain 2 and offset 0.5, and samples read about 800 counts per volt. Once the
// stream is stopped, a single write to channel 1 is accepted and the ADC stream sees the new
// level.
TEST_F(LcompDacIo, OutputsFollowTheRingHoldAfterStopAndLoopBack)
{
    Manual();
    DacStream s;
    ASSERT_TRUE(PrepareDac(*device, 8192, 2, 25.0, s));
    for (uint32_t f = 0; f < 4096; ++f) {
        s.data[2 * f] = static_cast<int16_t>(1000 + f);
        s.data[2 * f + 1] = static_cast<int16_t>(-1 - static_cast<int32_t>(f));
    }
    ASSERT_EQ(device->dev2->StartLDeviceEx(DAC_STREAM), 0u);
    Advance(40 * 10);  // word 10: frame 5
    EXPECT_EQ(DacCode(0, 0), 1005);
    EXPECT_EQ(DacCode(0, 1), -6);
    EXPECT_NEAR(DacVolts(0), 1005 * 5.0 / 32767, 1e-12);

    // The converter is busy: a single output is refused.
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Mode = 0;
    a.Data[0] = 0;
    EXPECT_NE(Async(a), 0u);

    ASSERT_EQ(device->dev2->StopLDeviceEx(DAC_STREAM), 0u);
    Advance(40 * 100);
    EXPECT_EQ(DacCode(0, 0), 1005);
    EXPECT_EQ(DacCode(0, 1), -6);

    ASSERT_EQ(lcompsim_set_signal(0, 9, LCOMPSIM_SIGNAL_DAC0, 1.0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 10, LCOMPSIM_SIGNAL_DAC1, 2.0, 0, 0.5), LCOMPSIM_OK);
    EXPECT_NEAR(Sample(9), 1005 * 5.0 / 32767 * 800, 0.5);
    EXPECT_NEAR(Sample(10), (0.5 + 2.0 * (-6 * 5.0 / 32767)) * 800, 0.5);

    // An ADC stream samples the loop-back too.
    a.Mode = 1;
    a.Data[0] = 16384;
    ASSERT_EQ(Async(a), 0u);
    AdcRequest r;
    r.channels = {9, 10};
    AdcStream adc;
    ASSERT_TRUE(PrepareAdc(*device, r, adc));
    ASSERT_EQ(device->dev2->StartLDeviceEx(ADC_STREAM), 0u);
    Advance(10);
    ASSERT_EQ(adc.Count(), 2u);
    EXPECT_NEAR(adc.data[0], 1005 * 5.0 / 32767 * 800, 0.5);
    EXPECT_NEAR(adc.data[1], (0.5 + 2.0 * 16384 * 5.0 / 32767) * 800, 0.5);
}

// Mode 0 writes channel 0 and mode 1 channel 1 from Data[0]. Mode 2 writes both from Data[0] and
// Data[1]. Mode 3 is refused and leaves the outputs as they were.
TEST_F(LcompDacIo, SingleDacWritesSetOneOrBothChannels)
{
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Mode = 0;
    a.Data[0] = 16384;
    ASSERT_EQ(Async(a), 0u);
    a.Mode = 1;
    a.Data[0] = -8192;
    ASSERT_EQ(Async(a), 0u);
    EXPECT_EQ(DacCode(0, 0), 16384);
    EXPECT_EQ(DacCode(0, 1), -8192);
    EXPECT_NEAR(DacVolts(0), 16384 * 5.0 / 32767, 1e-12);

    a.Mode = 2;
    a.Data[0] = 100;
    a.Data[1] = 200;
    ASSERT_EQ(Async(a), 0u);
    EXPECT_EQ(DacCode(0, 0), 100);
    EXPECT_EQ(DacCode(0, 1), 200);

    ASYNC_PAR recorded{};
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_DAC_WRITE, &recorded, sizeof recorded), LCOMPSIM_OK);
    EXPECT_EQ(recorded.Mode, 2u);
    EXPECT_EQ(recorded.Data[1], 200);

    a.Mode = 3;
    EXPECT_NE(Async(a), 0u);
    EXPECT_EQ(DacCode(0, 0), 100);
}

// Revision A has a 12-bit converter, so 2047 is full scale (5.0 V) and -5000 clips to -2048,
// giving -2048 x 5 / 2047 V. The device at slot 4 has no DAC, so it refuses single writes, a
// stream buffer and stream parameters alike.
TEST_F(LcompDacIo, RevisionAUsesTwelveBitCodesAndADeviceWithoutDacRefuses)
{
    PlugAt(3, 'A', true);
    PlugAt(4, 'B', false);
    OpenDevice revA(3);
    ASSERT_TRUE(revA.Ok());
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Mode = 2;
    a.Data[0] = 2047;
    a.Data[1] = -5000;
    ASSERT_EQ(Async(a, &revA), 0u);
    double v0 = 0;
    double v1 = 0;
    ASSERT_EQ(lcompsim_dac_output(3, 0, nullptr, &v0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_dac_output(3, 1, nullptr, &v1), LCOMPSIM_OK);
    EXPECT_DOUBLE_EQ(v0, 5.0);
    EXPECT_EQ(DacCode(3, 1), -2048);  // clipped to the converter's range
    EXPECT_NEAR(v1, -2048 * 5.0 / 2047, 1e-12);

    OpenDevice noDac(4);
    ASSERT_TRUE(noDac.Ok());
    a.Mode = 0;
    EXPECT_NE(Async(a, &noDac), 0u);
    uint32_t size = 8192;
    EXPECT_NE(noDac.dev->RequestBufferStream(&size, DAC_STREAM), 0u);
    DAC_PAR_0 p{};
    p.Head.ParamKind = 2;
    p.Head.PageSize = 4096;
    p.Head.PageCount = 2;
    p.Rate = 25;
    EXPECT_NE(noDac.dev->FillDAQparameters(&p.Head), 0u);
}

// The written word keeps only its low 16 bits (0x51234 becomes 0x1234), while the recorded request
// keeps the full value. A read returns the external levels while outputs are disabled and the
// written word while they are enabled. A request kind never sent has no record.
TEST_F(LcompDacIo, DigitalOutputsLoopBackOnlyWhileEnabled)
{
    ASSERT_EQ(lcompsim_set_dio_inputs(0, 0x00F0), LCOMPSIM_OK);
    ASYNC_PAR w = MakeAsync(ASYNC_DIO_WRITE);
    w.Data[0] = 0x51234;  // only the low 16 bits are lines
    ASSERT_EQ(Async(w), 0u);
    uint16_t word = 0;
    int32_t enabled = -1;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(enabled, 0);

    ASYNC_PAR r = MakeAsync(ASYNC_DIO_READ);
    ASSERT_EQ(Async(r), 0u);
    EXPECT_EQ(r.Data[0] & 0xFFFF, 0x00F0);  // disabled outputs: the external levels

    ASYNC_PAR e = MakeAsync(ASYNC_DIO_ENABLE);
    e.Mode = 1;
    ASSERT_EQ(Async(e), 0u);
    ASSERT_EQ(Async(r), 0u);
    EXPECT_EQ(r.Data[0] & 0xFFFF, 0x1234);
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(enabled, 1);

    e.Mode = 0;
    ASSERT_EQ(Async(e), 0u);
    ASSERT_EQ(Async(r), 0u);
    EXPECT_EQ(r.Data[0] & 0xFFFF, 0x00F0);

    ASYNC_PAR recorded{};
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_DIO_WRITE, &recorded, sizeof recorded), LCOMPSIM_OK);
    EXPECT_EQ(recorded.Data[0], 0x51234);
    EXPECT_EQ(lcompsim_last_async(0, 2, &recorded, sizeof recorded), LCOMPSIM_ENODATA);
}

// Input 3 at 1 V reads 800 in range 0 and 3200 in range 1. Range 3 would exceed the limit and
// clips to 8000. Bit 5 pairs input 3 with input 19: (1.0 - 0.25) x 800 = 600. A counting signal on
// input 5 gives 0, 1, 2 on successive samples, so the last record holds channel 5 and value 2.
TEST_F(LcompDacIo, SingleAdcSampleReadsTheChannelThroughRangeAndPair)
{
    ASSERT_EQ(lcompsim_set_signal(0, 3, LCOMPSIM_SIGNAL_DC, 0, 0, 1.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 19, LCOMPSIM_SIGNAL_DC, 0, 0, 0.25), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    EXPECT_EQ(Sample(3), 800);
    EXPECT_EQ(Sample(3 | (1u << 6)), 3200);
    EXPECT_EQ(Sample(3 | (3u << 6)), 8000);  // clipped
    EXPECT_EQ(Sample(32 | 3), 600);          // input 3 minus input 19
    EXPECT_EQ(Sample(16), 0);                // zero calibration
    EXPECT_EQ(Sample(3 | 0xFF00), 800);      // only the low 8 bits count
    for (int n = 0; n < 3; ++n) EXPECT_EQ(Sample(5), n);

    ASYNC_PAR recorded{};
    ASSERT_EQ(lcompsim_last_async(0, ASYNC_ADC_SAMPLE, &recorded, sizeof recorded), LCOMPSIM_OK);
    EXPECT_EQ(recorded.Chn[0], 5u);
    EXPECT_EQ(recorded.Data[0], 2);
}

// Only the kinds used in the tests above are served; these five, including 0 and 1, are refused.
TEST_F(LcompDacIo, UnknownRequestKindsAreRefused)
{
    for (uint32_t kind : {0u, 1u, 5u, 10u, 100u}) {
        ASYNC_PAR a = MakeAsync(kind);
        EXPECT_NE(Async(a), 0u) << kind;
    }
}

}  // namespace
