// DAC stream and single requests of the simulated L-791: 32-bit DAC words with both channels,
// the play position at element 992, the shorter DAC record, channel flags of request 9,
// single ADC readings over eight ranges and the digital-input word.
#include "LcompTestSupport.h"

#include <cmath>
#include <limits>

using namespace lcomptest;

namespace {

// Checks the L-791's output side and its single requests. It plays a DAC stream of 32-bit words
// whose low and high halves drive channels 0 and 1, and checks how the play position moves and
// wraps. It also checks rate settling, the 40-byte DAC record, and the channel flags of single DAC
// writes. Single ADC readings cover ranges, pairs, averaging bits, the zero-calibration word and
// the digital-input word. One device in slot 1 stays open per test. DacCode and DacVolts read the
// simulated outputs back, and stream tests advance the manual clock and watch Position.
constexpr uint32_t kSlot = 1;

class LcompL791DacIo : public LcompFixture {
protected:
    void SetUp() override
    {
        LcompFixture::SetUp();
        device = std::make_unique<OpenDevice>(kSlot);
        ASSERT_TRUE(device->Ok());
    }

    void TearDown() override
    {
        device.reset();
        LcompFixture::TearDown();
    }

    // The fixture's device is used unless another open device is given, as the no-DAC test does.
    uint32_t Async(ASYNC_PAR& a, OpenDevice* d = nullptr) { return (d ? d : device.get())->dev->IoAsync(&a.Head); }

    int32_t Sample(uint32_t word)
    {
        ASYNC_PAR a = MakeAsync(ASYNC_ADC_SAMPLE);
        a.Chn[0] = word;
        EXPECT_EQ(Async(a), 0u);
        return a.Data[0];
    }

    static int32_t DacCode(uint32_t channel, uint32_t slot = kSlot)
    {
        // The sentinel lies outside every 12-bit code, so a failed read cannot pass for a level.
        // NaN plays the same role for volts.
        int32_t code = 0x7FFFFFFF;
        EXPECT_EQ(lcompsim_dac_output(slot, channel, &code, nullptr), LCOMPSIM_OK);
        return code;
    }

    static double DacVolts(uint32_t channel)
    {
        double v = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(lcompsim_dac_output(kSlot, channel, nullptr, &v), LCOMPSIM_OK);
        return v;
    }

    std::unique_ptr<OpenDevice> device;
};

// A 16-bit half of a DAC word and the level code it gives: bits 0-11 as a signed 12-bit number.
struct HalfCase {
    uint16_t half;
    int32_t code;
};

// Only bits 0 to 11 count, with bit 11 as the sign. 0x1800 keeps 0x800, which is -2048; 0xF801
// keeps 0x801, which is -2047.
constexpr HalfCase kHalves[] = {
    {0x17FF, 2047},   // +5 V as the component writes it: 2047 with bit 12 set
    {0xF801, -2047},  // -5 V: bit 12 is already part of the sign
    {0x1000, 0},      // 0 V with bit 12 set
    {0x1001, 1},     {0xFFFF, -1}, {0xF800, -2048}, {0x1800, -2048},
    {0x07FF, 2047},   // bit 12 clear: the level is the same
    {0x0400, 1024},
};
// Nine cases.
constexpr uint32_t kHalfCount = sizeof kHalves / sizeof kHalves[0];

TEST_F(LcompL791DacIo, WordHalvesPlayAsTwelveBitCodesOnBothChannels)
{
    Manual();
    L791DacStream s;
    ASSERT_TRUE(PrepareL791Dac(*device, 8192, 2, 125.0, s));
    ASSERT_EQ(Load(s.par.Rate), 125.0);
    ASSERT_EQ(s.used, 8192u);
    for (uint32_t i = 0; i < s.used; ++i)
        s.data[i] = kHalves[i % kHalfCount].half | uint32_t{kHalves[(i + 3) % kHalfCount].half} << 16;
    ASSERT_EQ(device->dev2->StartLDeviceEx(DAC_STREAM), 0u);
    for (uint32_t word = 0; word < 3 * kHalfCount; ++word) {
        // Word 0 is on the outputs at time 0, and each 8 us moves the position by one word.
        ASSERT_EQ(s.Position(), word);
        EXPECT_EQ(DacCode(0), kHalves[word % kHalfCount].code) << word;
        EXPECT_EQ(DacCode(1), kHalves[(word + 3) % kHalfCount].code) << word;
        // The output voltage is code * 5 / 2047.
        EXPECT_NEAR(DacVolts(0), kHalves[word % kHalfCount].code * 5.0 / 2047, 1e-12) << word;
        Advance(8);  // one word at 125 kHz
    }

    // Stopped, the outputs hold the word played last.
    const uint32_t last = s.Position();
    ASSERT_EQ(device->dev2->StopLDeviceEx(DAC_STREAM), 0u);
    Advance(800);
    EXPECT_EQ(DacCode(0), kHalves[last % kHalfCount].code);
    EXPECT_EQ(DacCode(1), kHalves[(last + 3) % kHalfCount].code);
}

TEST_F(LcompL791DacIo, PlayPositionAtElement992MovesAtTheRateAndWraps)
{
    Manual();
    L791DacStream s;
    ASSERT_TRUE(PrepareL791Dac(*device, 8192, 2, 50.0, s));
    ASSERT_EQ(Load(s.par.Rate), 50.0);
    // 8192 words by 2 pages of 4096.
    ASSERT_EQ(s.par.Head.PageSize, 4096u);
    ASSERT_EQ(device->dev2->StartLDeviceEx(DAC_STREAM), 0u);
    Advance(1000);  // 50 words per millisecond
    EXPECT_EQ(s.Position(), 50u);
    // At 81900 us the position is 4095, the last word of page 0. 20 us more brings it to 4096.
    Advance(4095 * 20 - 1000);
    EXPECT_EQ(s.Position() / s.par.Head.PageSize, 0u);
    Advance(20);
    EXPECT_EQ(s.Position() / s.par.Head.PageSize, 1u);
    Advance(4096 * 20);
    // 8192 words after the start the position wraps to 0.
    EXPECT_EQ(s.Position(), 0u);
    for (size_t i = 0; i < L791_SYNC_WORDS; ++i) {
        // Every sync word other than the write position stays zero.
        if (i != L791_SYNC_WRITE_POS) {
            ASSERT_EQ(s.sync[i], 0u) << i;
        }
    }

    Advance(200);
    ASSERT_EQ(device->dev2->StopLDeviceEx(DAC_STREAM), 0u);
    Advance(4000);
    // 200 us at 50 kHz is 10 words; after the stop the position no longer moves.
    EXPECT_EQ(s.Position(), 10u);
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(DAC_STREAM), 0u);
    EXPECT_EQ(s.Position(), 0u);
}

struct L791DacRateCase {
    double requested;
    double settled;
};

class LcompL791DacRate : public LcompL791DacIo, public ::testing::WithParamInterface<L791DacRateCase> {};

TEST_P(LcompL791DacRate, RateSettlesToTheClockUpTo125KHz)
{
    L791DacStream s;
    ASSERT_TRUE(PrepareL791Dac(*device, 8192, 2, GetParam().requested, s));
    EXPECT_NEAR(Load(s.par.Rate), GetParam().settled, 1e-9);
    const double divider = 20000.0 / Load(s.par.Rate);
    EXPECT_NEAR(divider, std::round(divider), 1e-6);
}

// 125 kHz is the top rate. For 33 kHz, 20000 / 33 = 606.06, so the divider is 606.
INSTANTIATE_TEST_SUITE_P(Rates, LcompL791DacRate,
                         ::testing::Values(L791DacRateCase{125, 125}, L791DacRateCase{200, 125},
                                           L791DacRateCase{50, 50}, L791DacRateCase{33, 20000.0 / 606},
                                           L791DacRateCase{0.001, 0.01}));

TEST_F(LcompL791DacIo, DacRecordIsTheFortyByteOneAndNonsenseIsRefused)
{
    // Exactly 40 bytes on the heap: reading beyond them would be caught by the address sanitizer.
    auto par = std::make_unique<DAC_PAR_1>();
    // ParamKind 2 marks a DAC record.
    par->Head.ParamKind = 2;
    par->Head.PageSize = 4096;
    par->Head.PageCount = 2;
    par->Rate = 200.0;
    ASSERT_EQ(device->dev->FillDAQparameters(&par->Head), 0u);
    // 200 kHz settles to 125 kHz and is written back into the record.
    EXPECT_EQ(Load(par->Rate), 125.0);
    uint32_t size = 8192;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, DAC_STREAM), 0u);
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    par->Rate = 50.0;
    ASSERT_EQ(device->dev->SetParametersStream(&par->Head, &used, &data, &sync, DAC_STREAM), 0u);
    // 2 pages of 4096 words.
    EXPECT_EQ(used, 8192u);

    std::array<uint8_t, sizeof(DAC_PAR_0)> out;
    // The buffer is sized for the larger DAC_PAR_0 and filled with 0xEE. The bytes past DAC_PAR_1
    // must stay 0xEE, so only 40 bytes were recorded.
    out.fill(0xEE);
    ASSERT_EQ(lcompsim_last_dac_par(kSlot, 0, out.data(), static_cast<uint32_t>(out.size())), LCOMPSIM_OK);
    DAC_PAR_1 received;
    std::memcpy(&received, out.data(), sizeof received);
    EXPECT_EQ(Load(received.Rate), 50.0);
    for (size_t i = sizeof(DAC_PAR_1); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;

    // A rate of zero, a negative rate or NaN is refused at fill time.
    for (double rate : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        par->Rate = rate;
        EXPECT_NE(device->dev->FillDAQparameters(&par->Head), 0u) << rate;
    }
    par->Rate = 50.0;
    par->Head.PageCount = 3;  // more than the buffer
    EXPECT_NE(device->dev->SetParametersStream(&par->Head, &used, &data, &sync, DAC_STREAM), 0u);
    par->Head.PageSize = 1u << 20;  // more than the board holds
    EXPECT_NE(device->dev->FillDAQparameters(&par->Head), 0u);
}

// Request 9 with the L-791's channel flags; the outputs start at 0 and 0.
struct FlagCase {
    const char* name;
    uint32_t write0;
    uint32_t write1;
    int32_t data0;
    int32_t data1;
    bool accepted;
    int32_t out0;
    int32_t out1;
};

class LcompL791DacFlags : public LcompL791DacIo, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(LcompL791DacFlags, ChannelFlagsChooseTheOutputs)
{
    const FlagCase& c = GetParam();
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Chn[0] = c.write0;
    a.Chn[1] = c.write1;
    a.Data[0] = c.data0;
    a.Data[1] = c.data1;
    a.Mode = 2;  // the E14-140's "both channels": not read by the L-791
    // A flag must be exactly 0 or 1, and at least one must be 1.
    EXPECT_EQ(Async(a) == 0, c.accepted);
    EXPECT_EQ(DacCode(0), c.out0);
    EXPECT_EQ(DacCode(1), c.out1);
    if (!c.accepted) return;
    ASYNC_PAR recorded{};
    // The request is recorded with its flags as sent.
    ASSERT_EQ(lcompsim_last_async(kSlot, ASYNC_DAC_WRITE, &recorded, sizeof recorded), LCOMPSIM_OK);
    EXPECT_EQ(recorded.Chn[0], c.write0);
    EXPECT_EQ(recorded.Chn[1], c.write1);
}

// When only channel 1 is flagged it takes Data[0], not Data[1]. Codes are clipped to 2047 and
// -2048.
INSTANTIATE_TEST_SUITE_P(
    Requests, LcompL791DacFlags,
    ::testing::Values(FlagCase{"Channel0", 1, 0, 2047, 999, true, 2047, 0},
                      FlagCase{"Channel1FromTheFirstCode", 0, 1, -2047, 999, true, 0, -2047},
                      FlagCase{"Both", 1, 1, 100, -100, true, 100, -100},
                      FlagCase{"BothClipped", 1, 1, 5000, -5000, true, 2047, -2048},
                      FlagCase{"None", 0, 0, 100, 100, false, 0, 0},
                      FlagCase{"FlagNotOneOrZero", 2, 0, 100, 100, false, 0, 0},
                      FlagCase{"SecondFlagNotOneOrZero", 1, 7, 100, 100, false, 0, 0}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(LcompL791DacIo, SingleOutputsGiveFiveVoltsAt2047AndWaitForTheStream)
{
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Chn[0] = 1;
    a.Chn[1] = 1;
    a.Data[0] = 2047;
    a.Data[1] = -1024;
    ASSERT_EQ(Async(a), 0u);
    // 2047 is exactly full scale, 5 V.
    EXPECT_DOUBLE_EQ(DacVolts(0), 5.0);
    EXPECT_NEAR(DacVolts(1), -1024 * 5.0 / 2047, 1e-12);

    // An input looping back a DAC output reads it through the ADC: 5 V on the 10 V range.
    ASSERT_EQ(lcompsim_set_signal(kSlot, 9, LCOMPSIM_SIGNAL_DAC0, 1.0, 0, 0), LCOMPSIM_OK);
    // 5 V on the 10 V range is 4095.5, which rounds to 4096.
    EXPECT_EQ(Sample(9), std::lround(5.0 * 8191 / 10.0));

    Manual();
    L791DacStream s;
    ASSERT_TRUE(PrepareL791Dac(*device, 8192, 2, 125.0, s));
    ASSERT_EQ(device->dev2->StartLDeviceEx(DAC_STREAM), 0u);
    a.Data[0] = 0;
    // Single writes are refused while the DAC stream runs and accepted again once it stops.
    EXPECT_NE(Async(a), 0u);
    ASSERT_EQ(device->dev2->StopLDeviceEx(DAC_STREAM), 0u);
    EXPECT_EQ(Async(a), 0u);
}

TEST_F(LcompL791DacIo, BoardWithoutDacRefusesOutputs)
{
    lcompsim_device dev;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 4, &dev), LCOMPSIM_OK);
    dev.dac_fitted = 0;
    ASSERT_EQ(lcompsim_plug(&dev), LCOMPSIM_OK);
    OpenDevice noDac(4);
    ASSERT_TRUE(noDac.Ok());
    ASYNC_PAR a = MakeAsync(ASYNC_DAC_WRITE);
    a.Chn[0] = 1;
    // With no DAC fitted, single writes, the buffer request and the record are all refused.
    EXPECT_NE(Async(a, &noDac), 0u);
    uint32_t size = 8192;
    EXPECT_NE(noDac.dev->RequestBufferStream(&size, DAC_STREAM), 0u);
    DAC_PAR_1 p{};
    p.Head.ParamKind = 2;
    p.Head.PageSize = 4096;
    p.Head.PageCount = 2;
    p.Rate = 50;
    EXPECT_NE(noDac.dev->FillDAQparameters(&p.Head), 0u);
}

TEST_F(LcompL791DacIo, SingleReadingsCoverEightRangesPairsAndSpecialWords)
{
    const double volts = 0.05;
    ASSERT_EQ(lcompsim_set_signal(kSlot, 3, LCOMPSIM_SIGNAL_DC, 0, 0, volts), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(kSlot, 19, LCOMPSIM_SIGNAL_DC, 0, 0, 0.02), LCOMPSIM_OK);
    for (uint32_t r = 0; r < 8; ++r) {
        // 0.05 V scaled to the full scale of each range.
        const auto expected = static_cast<int32_t>(std::lround(volts * 8191 / kL791Ranges[r]));
        EXPECT_EQ(Sample(3 | (r << 6)), expected) << r;
        EXPECT_EQ(Sample(3 | (r << 6) | (3u << 9)), expected) << r;  // averaging bits: one conversion
        // Pair 3 reads input 3 minus input 19 (0.05 - 0.02 = 0.03 V).
        EXPECT_EQ(Sample(32 | 3 | (r << 6)), std::lround((volts - 0.02) * 8191 / kL791Ranges[r])) << r;
    }
    ASSERT_EQ(lcompsim_set_signal(kSlot, 3, LCOMPSIM_SIGNAL_DC, 0, 0, -3.0), LCOMPSIM_OK);
    // -3 V lies beyond range 2's full scale, so the code clips at -8191.
    EXPECT_EQ(Sample(3 | (2u << 6)), -8191);  // clipped at full scale
    EXPECT_EQ(Sample(3 | 0x7FFF0000u), std::lround(-3.0 * 8191 / 10.0));  // bits above 15 do not count
    // Input 16 carries no signal here; the zero-calibration word reads 0 regardless.
    EXPECT_EQ(Sample(16), 0);                                             // zero calibration

    ASSERT_EQ(lcompsim_set_dio_inputs(kSlot, 0x8421), LCOMPSIM_OK);
    EXPECT_EQ(static_cast<uint16_t>(Sample(24)), 0x8421);
    EXPECT_EQ(static_cast<uint16_t>(Sample(536)), 0x8421);  // a digital-input entry as the setup sends it

    ASSERT_EQ(lcompsim_set_signal(kSlot, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    // Each single reading advances the counting signal by one.
    for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(Sample(5), n);
}

TEST_F(LcompL791DacIo, DigitalLinesLoopBackOnlyWhileEnabled)
{
    ASSERT_EQ(lcompsim_set_dio_inputs(kSlot, 0x0F0F), LCOMPSIM_OK);
    ASYNC_PAR w = MakeAsync(ASYNC_DIO_WRITE);
    w.Data[0] = 0xBEEF;
    ASSERT_EQ(Async(w), 0u);
    ASYNC_PAR r = MakeAsync(ASYNC_DIO_READ);
    ASSERT_EQ(Async(r), 0u);
    // While the outputs are disabled, a read returns the input lines, not the written word.
    EXPECT_EQ(r.Data[0] & 0xFFFF, 0x0F0F);
    ASYNC_PAR e = MakeAsync(ASYNC_DIO_ENABLE);
    e.Mode = 1;
    ASSERT_EQ(Async(e), 0u);
    ASSERT_EQ(Async(r), 0u);
    EXPECT_EQ(r.Data[0] & 0xFFFF, 0xBEEF);
    // The module at slot 0 keeps its own lines.
    uint16_t word = 0;
    int32_t enabled = -1;
    // Slot 0's output word and enable stay at 0.
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(enabled, 0);
}

}  // namespace
