// The L-791 DAC on a hand-written board: DAC_PAR_1 as set up, the channel halves of the 32-bit
// ring words, the channel flags of immediate outputs, start, stop and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "L791FakeDevice.h"
#include "L791SubObjectSupport.h"

using namespace vexa;
using l791test::TFakeL791Device;
using l791test::TTestL791DAC;
using l791test::Val;

namespace {

// Tests the L-791 DAC sub-object against TFakeL791Device, which records what the driver receives
// and can fail on request. SetUp attaches the DAC to the fake's interfaces and an error list, and
// RingWord reads the fake's ring atomically. Each 32-bit ring word holds channel 0 in its low half
// and channel 1 in its high half, each with bit 12 set, and ring codes saturate to -2048..2047.
// Immediate outputs instead go out as kind-9 records with one flag per channel and unclamped
// codes.
class L791DAC : public ::testing::Test {
protected:
    void SetUp() override { dac.Attach(dev.Dev(), dev.DevEx(), errors); }

    uint32_t RingWord(size_t i) { return std::atomic_ref<uint32_t>(dev.DacRing.at(i)).load(); }

    TFakeL791Device dev;
    TTestL791DAC dac;
    std::vector<int> errors;
};

// The rate goes out in kHz and comes back settled at 49.875, which sets RealFrequency and a period
// of 1 / 49.875. Reserved0 and HeaderAux pass through untouched, and the ring requested is 4096 x
// 2 = 8192 words.
TEST_F(L791DAC, SetUpSendsTheRecordWithTheRateInKilohertz)
{
    dac.FDACParam.Reserved0 = 0xCAFE;
    dac.FDACParam.Head.HeaderAux = 0xBEEF;
    dac.SetFrequency(50);
    dev.SettledRate = 49.875;
    dac.SetDACData(0, 0, 0.0);
    ASSERT_TRUE(errors.empty());
    const DAC_PAR_1& par = dev.DacReceived;
    EXPECT_EQ(Val(par.Head.ParamKind), 2u);
    EXPECT_EQ(Val(par.DacAux), 0u);
    EXPECT_EQ(Val(par.Head.PageSize), 4096u);
    EXPECT_EQ(Val(par.Head.PageCount), 2u);
    EXPECT_EQ(Val(par.Enable1), 1u);
    EXPECT_EQ(Val(par.Enable2), 1u);
    EXPECT_EQ(Val(par.Reserved0), 0xCAFEu);
    EXPECT_EQ(Val(par.Head.HeaderAux), 0xBEEFu);
    EXPECT_EQ(dev.DacRequested, 8192u);
    EXPECT_EQ(dac.RealFrequency(), 49.875);
    EXPECT_DOUBLE_EQ(dac.FDiscretPeriod, 1.0 / 49.875);
    EXPECT_FALSE(dac.ModifyDACParam());
    EXPECT_NE(dac.FL791Data, nullptr);
    EXPECT_NE(dac.FL791Sync, nullptr);
}

// A negative rate is passed on as it is. Only the driver's refusal reports erInitParam, leaves
// ModifyDACParam set and clears the buffer pointer.
TEST_F(L791DAC, ANegativeRateGoesToTheDriverWhichMayRefuseIt)
{
    dac.SetFrequency(-10);
    dac.DACParamInit();
    EXPECT_EQ(Val(dev.DacReceived.Rate), -10.0);
    dev.Fail[TFakeL791Device::opFill] = true;
    dac.SetFrequency(-20);
    dac.DACParamInit();
    EXPECT_EQ(errors, std::vector<int>{erInitParam});
    EXPECT_TRUE(dac.ModifyDACParam());
    EXPECT_EQ(dac.FL791Data, nullptr);
}

// 5.0 V gives 0x17FF in the low half (bit 12 plus 2047), and -5.0 V gives 0xF801 (-2047) in the
// high half. Rewriting channel 0 to 0 V changes only its own half, to 0x1000. In mV, 1000 gives
// 409.4 codes, stored as 409.
TEST_F(L791DAC, EachChannelWritesItsOwnHalfWithBitTwelveAndKeepsTheOther)
{
    dac.SetDACData(0, 3, 5.0);
    EXPECT_EQ(RingWord(3) & 0xFFFFu, 0x17FFu);
    dac.SetDACData(1, 3, -5.0);
    EXPECT_EQ(RingWord(3), 0xF80117FFu);
    dac.SetDACData(0, 3, 0.0);
    EXPECT_EQ(RingWord(3), 0xF8011000u);
    dac.SetFormatData(TFormatData::mV);
    dac.SetDACData(1, 4, 1000.0);  // 409.4 codes
    EXPECT_EQ(RingWord(4), uint32_t{0x1000u | 409u} << 16);
    dac.SetFormatData(TFormatData::Code);
    dac.SetDACData(0, 8191, -1.0);
    EXPECT_EQ(RingWord(8191), 0xFFFFu);
    EXPECT_TRUE(errors.empty());
}

// 6.0 V would be 2456 and -7.5 V -3070.5. They clamp to 2047 (0x17FF) and -2048 (0xF800) instead
// of wrapping to the opposite sign.
TEST_F(L791DAC, ALevelBeyondTheRangeSaturatesInsteadOfWrappingToTheOppositeSign)
{
    dac.SetDACData(0, 0, 6.0);
    dac.SetDACData(1, 0, -7.5);
    EXPECT_EQ(RingWord(0), 0xF80017FFu);
}

// Writes are ignored for channels other than 0 and 1, for indices outside 0..8191, and once
// FL791Data is null.
TEST_F(L791DAC, WritesOutsideTheChannelsOrTheBufferChangeNothing)
{
    dac.SetDACData(0, 0, 0.0);
    const std::vector<uint32_t> before = dev.DacRing;
    dac.SetDACData(2, 5, 1.0);
    dac.SetDACData(-1, 5, 1.0);
    dac.SetDACData(0, 8192, 1.0);
    dac.SetDACData(1, -1, 1.0);
    EXPECT_EQ(dev.DacRing, before);
    // Without a buffer (the board was closed) nothing is written either.
    dac.FL791Data = nullptr;
    dac.SetDACData(0, 1, 1.0);
    EXPECT_EQ(dev.DacRing, before);
}

// One immediate-output request and the kind-9 record it must produce.
struct TAsyncCase {
    const char* What;
    int Index;  // 2 = both channels
    double Value0;
    double Value1;
    uint32_t Flag0;
    uint32_t Flag1;
    int32_t Data0;
    int32_t Data1;
};

class L791DACAsync : public L791DAC, public ::testing::WithParamInterface<TAsyncCase> {};

// Each request takes the lock once and sends one record whose flags mark the channels written.
TEST_P(L791DACAsync, KindNineSelectsTheChannelsByTwoFlags)
{
    const TAsyncCase& c = GetParam();
    if (c.Index == 2)
        dac.DACASync2Channels(c.Value0, c.Value1);
    else
        dac.SetDACASyncData(c.Index, c.Value0);
    ASSERT_EQ(dev.Async.size(), 1u) << c.What;
    const ASYNC_PAR& par = dev.Async[0];
    EXPECT_EQ(Val(par.Head.ParamKind), 9u);
    EXPECT_EQ(Val(par.Chn[0]), c.Flag0);
    EXPECT_EQ(Val(par.Chn[1]), c.Flag1);
    EXPECT_EQ(Val(par.Data[0]), c.Data0);
    EXPECT_EQ(Val(par.Data[1]), c.Data1);
    EXPECT_EQ(Val(par.Mode), 0u);  // nothing at offset 1056
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(dac.Locks, 1);
}

// 1.0 V gives 409 (409.4 rounded) and -5.0 V gives -2047.
INSTANTIATE_TEST_SUITE_P(Requests, L791DACAsync,
                         ::testing::Values(TAsyncCase{"channel 0", 0, 1.0, 0, 1, 0, 409, 0},
                                           TAsyncCase{"channel 1", 1, 1.0, 0, 0, 1, 409, 0},
                                           TAsyncCase{"both", 2, 1.0, -5.0, 1, 1, 409, -2047},
                                           // An immediate output sends the rounded code as it is.
                                           TAsyncCase{"channel 0 beyond the range", 0, 6.0, 0, 1, 0, 2456, 0}));

// Immediate outputs are refused with erDACAsync while StatusDACRunning is set, and with
// erNotSupported when there is no DAC. Index 2 sends nothing even before the stream starts.
TEST_F(L791DAC, ImmediateOutputsAreRefusedWhileTheStreamRunsOrWithoutADac)
{
    dac.SetDACASyncData(2, 1.0);
    EXPECT_TRUE(dev.Async.empty());
    dac.StartDACStream();
    ASSERT_EQ(dac.FStatusVexa, StatusDACRunning);
    EXPECT_EQ(dev.StartCalls, 1);
    dac.SetDACASyncData(0, 1.0);
    dac.DACASync2Channels(1.0, -1.0);
    EXPECT_TRUE(dev.Async.empty());
    EXPECT_EQ(errors, (std::vector<int>{erDACAsync, erDACAsync}));
    dac.FIsDacPresent = false;
    dac.SetDACASyncData(1, 1.0);
    EXPECT_EQ(errors.back(), erNotSupported);
    EXPECT_TRUE(dev.Async.empty());
}

// Stopping sends one request per channel with its stop level in Data[0] and that channel's flag.
// 2500 mV gives 1023.5 codes and -5000 mV gives -2047, and FormatData is V afterwards.
TEST_F(L791DAC, StoppingSetsBothOutputsToTheStopLevelsThroughTheirFlags)
{
    dac.SetStopConstDAC0(2500);
    dac.SetStopConstDAC1(-5000);
    dac.StartDACStream();
    dac.StopDACStream();
    EXPECT_EQ(dac.FStatusVexa, 0);
    ASSERT_EQ(dev.Async.size(), 2u);
    EXPECT_EQ(Val(dev.Async[0].Chn[0]), 1u);
    EXPECT_EQ(Val(dev.Async[0].Chn[1]), 0u);
    EXPECT_EQ(Val(dev.Async[0].Data[0]), 1024);  // 1023.5 to even
    EXPECT_EQ(Val(dev.Async[1].Chn[0]), 0u);
    EXPECT_EQ(Val(dev.Async[1].Chn[1]), 1u);
    EXPECT_EQ(Val(dev.Async[1].Data[0]), -2047);
    EXPECT_EQ(dac.FormatData(), TFormatData::V);
}

// When the driver refuses the immediate request, it is reported once as erDACAsync.
TEST_F(L791DAC, ARefusedRequestReportsDacAsync)
{
    dev.Fail[TFakeL791Device::opIoAsync] = true;
    dac.DACASync2Channels(0.0, 0.0);
    EXPECT_EQ(errors, std::vector<int>{erDACAsync});
}

}  // namespace
