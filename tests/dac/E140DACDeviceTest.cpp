// The E14-140 DAC against a hand-written device: the stream set-up and its refusals, the record sent,
// buffer writes, immediate outputs, start and stop, step counting, and the lock on every path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "DACTestSupport.h"

using namespace vexa;

namespace {

// SetUp wires the component double into the DAC, and the device's OnCall hook records the lock
// depth at each driver call by name, so tests can check that a call ran between FLock and FUnLock.
class E140DAC : public testing::Test {
protected:
    void SetUp() override
    {
        component.Wire(dac);
        dev.OnCall = [this](const std::string& name) { depthAt[name] = component.Depth; };
    }

    // The defaults give revision A with zero offsets (entries 0 and 1) and unit gains (entries 2
    // and 3).
    void Attach(const std::string& rev = "A", std::vector<float> koef = {0, 0, 1, 1})
    {
        AttachConnected(dac, dev, rev, std::move(koef));
    }

    // Every lock taken was released and the depth is back to 0, error paths included.
    void ExpectBalancedLock() const
    {
        EXPECT_EQ(component.Locks, component.Unlocks);
        EXPECT_EQ(component.Depth, 0);
    }

    TFakeLDevice dev;
    TTestE140DAC dac;
    TComponentDouble component;
    // Lock depth at the last call of each name; a name never called reads 0 through operator[].
    std::map<std::string, int> depthAt;
};

// The four driver calls of a full set-up, in order; a set-up that needs no new buffer skips the
// first.
const std::vector<std::string> SetupCalls = {"RequestBufferStream(2)", "FillDAQparameters", "SetParametersStream(2)",
                                             "InitStartLDeviceEx(2)"};

}  // namespace

// DACParamInit calls nothing, reports nothing and keeps the modified flag when the device is
// missing, the module is not connected, or the extended device pointer is null.
TEST_F(E140DAC, SetupWithoutDeviceOrConnectionDoesNothing)
{
    dac.DACParamInit();
    Attach();
    dac.FConnect = false;
    dac.DACParamInit();
    dac.FConnect = true;
    dac.FpLDevEx = nullptr;
    dac.DACParamInit();
    EXPECT_TRUE(dev.Calls.empty());
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_TRUE(dac.ModifyDACParam());
}

// The default 8192-word buffer with 2 steps gives a request for 8192 words and a record of 2 pages
// of 4096 words at rate 25.0, which is 200 divided by the default divider 8.
TEST_F(E140DAC, SetupSendsTheRecordAndTakesTheBuffer)
{
    Attach();
    // Fields the set-up does not write keep what they held.
    dac.FDACParam.Head.HeaderAux = 0xA5A5A5A5;
    dac.FDACParam.Reserved0 = 0x11223344;
    dac.FDACParam.Reserved1 = 0x55667788;
    dac.FDACParam.DacAux = 77;
    // The fake settles on a rate other than the one sent, so the requested and the settled value
    // can be told apart.
    dev.SettledRate = 24.5;

    dac.DACParamInit();

    EXPECT_EQ(dev.Calls, SetupCalls);
    EXPECT_EQ(dev.RequestedSizes, std::vector<uint32_t>{8192});
    // dev.Filled is the record as FillDAQparameters got it; DacAux is overwritten with 0, unlike
    // the fields preset above.
    const DAC_PAR_0& p = dev.Filled;
    EXPECT_EQ(Val(p.Head.ParamKind), 2u);
    EXPECT_EQ(Val(p.Head.PageSize), 4096u);
    EXPECT_EQ(Val(p.Head.PageCount), 2u);
    EXPECT_EQ(Val(p.DacAux), 0u);
    EXPECT_EQ(Val(p.Rate), 25.0);
    EXPECT_EQ(Val(p.Enable1), 1u);
    EXPECT_EQ(Val(p.Enable2), 1u);
    EXPECT_EQ(Val(p.Head.HeaderAux), 0xA5A5A5A5u);
    EXPECT_EQ(Val(p.Reserved0), 0x11223344u);
    EXPECT_EQ(Val(p.Reserved1), 0x55667788u);
    EXPECT_EQ(Val(dev.SetParams.Rate), 24.5) << "the record read back goes to the stream set-up";

    // A successful set-up clears both flags, keeps the settled rate as RealFrequency and its
    // inverse as FDiscretPeriod, and takes the buffer and position counter from the fake.
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_FALSE(dac.ModifyDACParam());
    EXPECT_FALSE(dac.FModifySizeBuffer);
    EXPECT_EQ(dac.RealFrequency(), 24.5);
    EXPECT_DOUBLE_EQ(dac.FDiscretPeriod, 1.0 / 24.5);
    EXPECT_EQ(dac.FData, dev.Ring.get());
    EXPECT_EQ(dac.FSync, &dev.Counter);
    EXPECT_EQ(dac.FUsedSize, 8192u);
    EXPECT_EQ(dac.PageSize(), 4096u);

    // A second set-up asks for no new buffer.
    dac.SetModifyDACParam(true);
    dev.Calls.clear();
    // Only ModifyDACParam was set again; FModifySizeBuffer stays false, so RequestBufferStream is
    // skipped.
    dac.DACParamInit();
    EXPECT_EQ(dev.Calls, std::vector<std::string>(SetupCalls.begin() + 1, SetupCalls.end()));
}

// When the driver settles on a rate of 0, RealFrequency becomes 0 but FDiscretPeriod keeps its
// last value instead of being divided by 0.
TEST_F(E140DAC, ARateOfZeroKeepsTheSamplePeriod)
{
    Attach();
    dac.DACParamInit();
    const double period = dac.FDiscretPeriod;
    dac.SetModifyDACParam(true);
    dev.SettledRate = 0;
    dac.DACParamInit();
    EXPECT_EQ(dac.RealFrequency(), 0.0);
    EXPECT_EQ(dac.FDiscretPeriod, period);
}

// Buffer size, step count and divider written before the set-up, and the page size, page count and
// rate expected in the record.
struct PageCase {
    uint32_t sizeBuffer;
    uint32_t stepCount;
    uint16_t div;
    uint32_t pageSize;
    uint32_t pageCount;
    double rate;
};

class E140DACPages : public E140DAC, public testing::WithParamInterface<PageCase> {};

// Page size is buffer ÷ step count and page count is the step count, e.g. 16384 ÷ 8 = 2048 words
// in 8 pages. The rate is 200 divided by the clamped divider, so 0 gives 200 and 9 gives 25.
TEST_P(E140DACPages, RecordFollowsSizeStepsAndDivider)
{
    Attach();
    dac.SetSizeBuffer(GetParam().sizeBuffer);
    dac.SetStepCount(GetParam().stepCount);
    dac.SetFrequencyDiv(GetParam().div);
    dac.DACParamInit();
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_EQ(Val(dev.Filled.Head.PageSize), GetParam().pageSize);
    EXPECT_EQ(Val(dev.Filled.Head.PageCount), GetParam().pageCount);
    EXPECT_EQ(Val(dev.Filled.Rate), GetParam().rate);
    EXPECT_EQ(dac.RealFrequency(), GetParam().rate);
}

// 8192 steps give one-word pages; 24576 ÷ 3 = 8192 words per page.
INSTANTIATE_TEST_SUITE_P(Table, E140DACPages,
                         testing::Values(PageCase{8192, 2, 8, 4096, 2, 25.0}, PageCase{8192, 4, 0, 2048, 4, 200.0},
                                         PageCase{4096, 1, 9, 4096, 1, 25.0}, PageCase{16384, 8, 5, 2048, 8, 40.0},
                                         PageCase{8192, 8192, 1, 1, 8192, 200.0},
                                         PageCase{24576, 3, 2, 8192, 3, 100.0}));

// A larger size left by RequestBufferStream is adopted: SizeBuffer and StreamWords read 16384, and
// the two pages hold 8192 words each.
TEST_F(E140DAC, TheSizeTheDriverLeavesIsUsed)
{
    Attach();
    dev.SettledSize = 16384;
    dac.DACParamInit();
    EXPECT_EQ(dac.SizeBuffer(), 16384u);
    EXPECT_EQ(Val(dev.Filled.Head.PageSize), 8192u);
    EXPECT_EQ(dac.StreamWords(), 16384u);
}

// step is the driver call made to fail; callsMade counts the set-up calls made up to and including
// it.
struct FailCase {
    const char* step;
    int callsMade;
};

class E140DACSetupFailure : public E140DAC, public testing::WithParamInterface<FailCase> {};

// A failure at any step reports erInitParam once, ends the sequence there and keeps ModifyDACParam
// set. FModifySizeBuffer stays set only if the buffer request itself failed, so later failures
// don't ask for a new buffer. The next DACParamInit succeeds with no further error and holds a
// buffer.
TEST_P(E140DACSetupFailure, ReportsInitParamAndRetriesNextTime)
{
    Attach();
    dev.Results[GetParam().step] = 1;
    dac.DACParamInit();

    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dev.Calls, std::vector<std::string>(SetupCalls.begin(), SetupCalls.begin() + GetParam().callsMade));
    EXPECT_TRUE(dac.ModifyDACParam());
    EXPECT_EQ(dac.FModifySizeBuffer, std::string(GetParam().step) == "RequestBufferStream(2)");

    dev.Results.clear();
    dev.Calls.clear();
    dac.DACParamInit();
    EXPECT_EQ(component.Errors.size(), 1u);
    EXPECT_FALSE(dac.ModifyDACParam());
    EXPECT_NE(dac.FData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, E140DACSetupFailure,
                         testing::Values(FailCase{"RequestBufferStream(2)", 1}, FailCase{"FillDAQparameters", 2},
                                         FailCase{"SetParametersStream(2)", 3}, FailCase{"InitStartLDeviceEx(2)", 4}),
                         [](const testing::TestParamInfo<FailCase>& info) {
                             // The suffix is the call name up to its parenthesis, e.g.
                             // RequestBufferStream.
                             std::string n = info.param.step;
                             return n.substr(0, n.find('('));
                         });

// The set-up checks the step count before filling the record: it reports erInitParam, never calls
// FillDAQparameters, keeps PageSize at 0 and leaves the parameters marked modified.
TEST_F(E140DAC, AStepCountLeftBehindByASmallerBufferIsRefusedAtSetup)
{
    Attach();
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(16384);
    dac.SetSizeBuffer(8192);  // StepCount stays 16384: page size 8192 div 16384 = 0
    dac.DACParamInit();
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dev.Count("FillDAQparameters"), 0);
    EXPECT_EQ(dac.PageSize(), 0u);
    EXPECT_TRUE(dac.ModifyDACParam());

    // Started anyway (the start runs after a failed set-up): no counter, no division.
    dac.StartDACStream();
    EXPECT_NE(dac.FStatusVexa & StatusDACRunning, 0);
    // With a page size of 0 CountStepSwapping sends no notice.
    dac.CountStepSwapping();
    EXPECT_TRUE(component.Steps.empty());
    ExpectBalancedLock();
}

// The check uses the size the driver settled on: 4096 words can't hold 8192 steps, so the set-up
// is refused though SizeBuffer already reads 4096.
TEST_F(E140DAC, ABufferShrunkByTheDriverBelowTheStepCountIsRefused)
{
    Attach();
    dac.SetStepCount(8192);
    dev.SettledSize = 4096;
    dac.DACParamInit();
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dac.SizeBuffer(), 4096u);
    EXPECT_EQ(dev.Count("FillDAQparameters"), 0);
}

// A page size of 0 in the record read back from FillDAQparameters stops the set-up before
// SetParametersStream, and no buffer pointer is kept.
TEST_F(E140DAC, APageSizeOfZeroReadBackIsRefused)
{
    Attach();
    dev.SettledPageSize = 0;
    dac.DACParamInit();
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dev.Count("SetParametersStream(2)"), 0);
    EXPECT_EQ(dac.FData, nullptr);
}

// When a write triggers a set-up that fails after the buffer request, FData and FSync are cleared,
// so the write is dropped instead of going through the old pointer.
TEST_F(E140DAC, AFailedNewSetupLeavesNoStaleBuffer)
{
    Attach();
    // This first write sets up the stream and takes the 8192-word buffer.
    dac.SetDACData(0, 0, 1.0);
    ASSERT_NE(dac.FData, nullptr);
    dac.SetSizeBuffer(16384);  // the driver frees the old buffer at the next request
    dev.Results["FillDAQparameters"] = 1;
    dac.SetDACData(0, 5000, 1.0);  // would land in freed memory
    EXPECT_EQ(dac.FData, nullptr);
    EXPECT_EQ(dac.FSync, nullptr);
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
}

struct WordCase {
    // channel and index are passed to SetDACData; word is the ring index expected to change.
    int channel;
    int index;
    int word;  // -1: nothing written
};

class E140DACWords : public E140DAC, public testing::WithParamInterface<WordCase> {};

// Channel c at index i goes to word 2 × i + c, so (1, 10) is word 21 and (1, 4095) is word 8191,
// the last one. Other channels, negative indices and indices from 4096 up write nothing. For
// revision A, 1.0 gives 2047 × 1.0 / 5 = 409.4, stored as 409.
TEST_P(E140DACWords, ChannelsAlternateWordByWord)
{
    Attach();
    dac.DACParamInit();
    ASSERT_NE(dac.FData, nullptr);
    // A marker fills the ring so that any stray write shows.
    for (uint32_t i = 0; i < dev.RingWords; ++i) dev.Ring[i] = 0x5A5A;
    dev.Calls.clear();
    const int locks = component.Locks;

    dac.SetDACData(GetParam().channel, GetParam().index, 1.0);

    for (uint32_t i = 0; i < dev.RingWords; ++i) {
        const int16_t expected = static_cast<int>(i) == GetParam().word ? 409 : 0x5A5A;
        ASSERT_EQ(dev.Ring[i], expected) << "word " << i;
    }
    EXPECT_TRUE(dev.Calls.empty()) << "a write sends nothing";
    EXPECT_EQ(component.Locks, locks) << "a write with current parameters takes no lock";
}

INSTANTIATE_TEST_SUITE_P(Table, E140DACWords,
                         testing::Values(WordCase{0, 10, 20}, WordCase{1, 10, 21}, WordCase{0, 0, 0},
                                         WordCase{1, 4095, 8191}, WordCase{2, 10, -1}, WordCase{-1, 10, -1},
                                         WordCase{0, 4096, -1}, WordCase{0, -1, -1}, WordCase{1, INT_MAX, -1},
                                         WordCase{0, INT_MIN, -1}));

// With the parameters still marked, the first SetDACData runs the whole set-up, each call at lock
// depth 1; index 3 on channel 1 lands at word 7.
TEST_F(E140DAC, FirstWriteSetsTheStreamUpUnderTheLock)
{
    Attach("B", {2, -1, 1, 1});  // offsets stored as 32 and -16
    dac.SetDACData(1, 3, 1.0);
    EXPECT_EQ(dev.Calls, SetupCalls);
    for (const auto& call : SetupCalls) EXPECT_EQ(depthAt[call], 1) << call;
    ExpectBalancedLock();
    ASSERT_NE(dac.FData, nullptr);
    EXPECT_EQ(dev.Ring[7], 6553 - 16);  // 32767/5 = 6553.4, offset -16 → 6537.4
}

// Without a device the set-up leaves FData null, and a disconnected module gets no driver call;
// either way the write is dropped.
TEST_F(E140DAC, WritesWithoutBufferAreDropped)
{
    dac.SetDACData(0, 0, 1.0);  // no device: the set-up does nothing
    EXPECT_EQ(dac.FData, nullptr);
    Attach();
    dac.FConnect = false;
    dac.SetDACData(0, 0, 1.0);
    EXPECT_TRUE(dev.Calls.empty());
    ExpectBalancedLock();
}

// Stream words are clamped to the int16 range after calibration: 33094.67 is stored as 32767, and
// in Code format -40000 becomes -32768, while -5.0 gives -32767 and needs no clamp.
TEST_F(E140DAC, StreamWordsSaturate)
{
    Attach("B", {0, 0, 1.01f, 1});
    dac.SetDACData(0, 0, 5.0);   // 1.01 × 32767 = 33094.67
    dac.SetDACData(1, 0, -5.0);  // -32767
    dac.SetFormatData(TFormatData::Code);
    dac.SetDACData(0, 1, -40000);
    EXPECT_EQ(dev.Ring[0], 32767);
    EXPECT_EQ(dev.Ring[1], -32767);
    EXPECT_EQ(dev.Ring[2], -32768);
}

// Writes are bounded by StreamWords, the word count of the last set-up (8192 here), not by
// SizeBuffer. With 65536 written and the flag forced back to false, index 4096 on channel 1 is
// dropped and index 4095 reaches the last word.
TEST_F(E140DAC, WritesStayInsideTheBufferTheDriverHandedOut)
{
    Attach();
    dac.DACParamInit();
    // A size changed without a new set-up (not possible through the setters) is not trusted.
    dac.SetModifyDACParam(false);
    dac.FModifySizeBuffer = false;
    const uint32_t words = dev.RingWords;
    dac.SetSizeBuffer(65536);
    dac.SetModifyDACParam(false);
    dac.SetDACData(1, static_cast<int>(words / 2), 1.0);  // beyond the 8192 words handed out
    EXPECT_EQ(dac.StreamWords(), words);
    dac.SetDACData(1, static_cast<int>(words / 2) - 1, 1.0);
    EXPECT_EQ(dev.Ring[words - 1], 409);
}

struct AsyncCase {
    // name is the test suffix; mode, code0 and code1 are the Mode and Data values expected in the
    // ASYNC_PAR record.
    const char* name;
    int index;  // 2: both channels
    double v0;
    double v1;
    uint32_t mode;
    int32_t code0;
    int32_t code1;
};

class E140DACAsync : public E140DAC, public testing::WithParamInterface<AsyncCase> {};

// SetDACASyncData sends one ASYNC_DAC_WRITE record with Mode set to the channel and the code in
// Data[0]; DACASync2Channels sends one record with Mode 2 and both codes. IoAsync runs at lock
// depth 1.
TEST_P(E140DACAsync, SendsKindNineWithChannelAndCodes)
{
    Attach();
    const AsyncCase& c = GetParam();
    if (c.index == 2)
        dac.DACASync2Channels(c.v0, c.v1);
    else
        dac.SetDACASyncData(c.index, c.v0);

    ASSERT_EQ(dev.Async.size(), 1u);
    const ASYNC_PAR& r = dev.Async[0];
    EXPECT_EQ(Val(r.Head.ParamKind), ASYNC_DAC_WRITE);
    EXPECT_EQ(Val(r.Mode), c.mode);
    EXPECT_EQ(Val(r.Data[0]), c.code0);
    EXPECT_EQ(Val(r.Data[1]), c.code1);
    EXPECT_EQ(Val(r.Chn[0]), 0u);
    EXPECT_EQ(depthAt["IoAsync"], 1);
    EXPECT_TRUE(component.Errors.empty());
    ExpectBalancedLock();
}

// For revision A, 2.5 gives 2047 × 2.5 / 5 = 1023.5, which rounds to the even 1024, and -5.0 gives
// the full -2047.
INSTANTIATE_TEST_SUITE_P(Table, E140DACAsync,
                         testing::Values(AsyncCase{"Channel1", 1, 2.5, 0, 1, 1024, 0},
                                         AsyncCase{"Channel0", 0, -5.0, 0, 0, -2047, 0},
                                         AsyncCase{"Both", 2, 1.0, -1.0, 2, 409, -409},
                                         AsyncCase{"BothZero", 2, 0.0, 0.0, 2, 0, 0}),
                         [](const testing::TestParamInfo<AsyncCase>& info) { return std::string(info.param.name); });

// Immediate outputs apply the same per-channel calibration as stream words, offset first and then
// gain; in mV format 1000 stands for 1.0 V.
TEST_F(E140DAC, ImmediateOutputUsesTheChannelCalibration)
{
    Attach("B", {2, -1, 0.5f, 2});
    dac.SetFormatData(TFormatData::mV);
    dac.DACASync2Channels(1000, 1000);
    ASSERT_EQ(dev.Async.size(), 1u);
    EXPECT_EQ(Val(dev.Async[0].Data[0]), 3293);   // 0.5 × (32 + 6553.4)
    EXPECT_EQ(Val(dev.Async[0].Data[1]), 13075);  // 2 × (−16 + 6553.4)
}

// SetDACASyncData takes only indices 0 and 1; any other index sends nothing and reports nothing.
TEST_F(E140DAC, ImmediateOutputOfAnotherChannelSendsNothing)
{
    Attach();
    for (int index : {2, -1, 3, INT_MIN}) dac.SetDACASyncData(index, 1.0);
    EXPECT_TRUE(dev.Async.empty());
    EXPECT_TRUE(component.Errors.empty());
    ExpectBalancedLock();
}

// device false clears FpLDev, running sets StatusDACRunning, and ioResult is what the fake IoAsync
// returns; sent and errors are expected after the first call.
struct AsyncErrorCase {
    const char* name;
    bool device;
    bool dacPresent;
    bool running;
    uint32_t ioResult;
    size_t sent;
    std::vector<int> errors;
};

class E140DACAsyncErrors : public E140DAC, public testing::WithParamInterface<AsyncErrorCase> {};

// Both calls follow the same rules, so the second doubles the counts. No device is silent; a
// missing DAC reports erNotSupported, which is checked before the running stream; a running stream
// reports erDACAsync without sending; a nonzero IoAsync result still counts as sent and reports
// erDACAsync.
TEST_P(E140DACAsyncErrors, OneAndTwoChannels)
{
    const AsyncErrorCase& c = GetParam();
    Attach();
    if (!c.device) dac.FpLDev = nullptr;
    dac.FIsDacPresent = c.dacPresent;
    dac.FStatusVexa = c.running ? StatusDACRunning : 0;
    dev.Results["IoAsync"] = c.ioResult;

    dac.SetDACASyncData(1, 1.0);
    EXPECT_EQ(dev.Async.size(), c.sent);
    EXPECT_EQ(component.Errors, c.errors);
    dac.DACASync2Channels(1.0, -1.0);
    EXPECT_EQ(dev.Async.size(), 2 * c.sent);
    EXPECT_EQ(component.Errors.size(), 2 * c.errors.size());
    ExpectBalancedLock();
}

INSTANTIATE_TEST_SUITE_P(
    Table, E140DACAsyncErrors,
    testing::Values(AsyncErrorCase{"NoDevice", false, true, false, 0, 0, {}},
                    AsyncErrorCase{"NoDac", true, false, false, 0, 0, {erNotSupported}},
                    AsyncErrorCase{"NoDacWhileRunning", true, false, true, 0, 0, {erNotSupported}},
                    AsyncErrorCase{"StreamRunning", true, true, true, 0, 0, {erDACAsync}},
                    AsyncErrorCase{"Refused", true, true, false, 1, 1, {erDACAsync}}),
    [](const testing::TestParamInfo<AsyncErrorCase>& info) { return std::string(info.param.name); });

// Without a device the start is silent; with a device but no DAC it reports erNotSupported, calls
// no driver function and writes no status word.
TEST_F(E140DAC, StartWithoutDeviceOrDac)
{
    dac.StartDACStream();
    EXPECT_TRUE(component.Errors.empty());
    Attach();
    dac.FIsDacPresent = false;
    dac.StartDACStream();
    EXPECT_EQ(component.Errors, std::vector<int>{erNotSupported});
    EXPECT_TRUE(dev.Calls.empty());
    EXPECT_TRUE(component.StatusWrites.empty());
    ExpectBalancedLock();
}

// The start first stops the DAC stream, runs the full set-up because the parameters are still
// marked, then calls StartLDeviceEx(2), all at depth 1. It writes the status word with the DAC bit
// added to the ADC bit.
TEST_F(E140DAC, StartSetsUpAndStartsInsideTheLock)
{
    Attach();
    dac.FStatusVexa = StatusADCRunning;
    dac.StartDACStream();
    std::vector<std::string> expected = {"StopLDeviceEx(2)"};
    expected.insert(expected.end(), SetupCalls.begin(), SetupCalls.end());
    expected.push_back("StartLDeviceEx(2)");
    EXPECT_EQ(dev.Calls, expected);
    for (const auto& call : expected) EXPECT_EQ(depthAt[call], 1) << call;
    EXPECT_EQ(component.StatusWrites, std::vector<uint16_t>{StatusADCRunning | StatusDACRunning});
    EXPECT_TRUE(component.Errors.empty());
    EXPECT_FALSE(dac.ModifyDACParam());
    ExpectBalancedLock();
}

// A refused StartLDeviceEx reports erStartLDevice, yet the running bit is still set.
TEST_F(E140DAC, StartRefusedReportsAndKeepsTheBit)
{
    Attach();
    dev.Results["StartLDeviceEx(2)"] = 1;
    dac.StartDACStream();
    EXPECT_EQ(component.Errors, std::vector<int>{erStartLDevice});
    EXPECT_NE(dac.FStatusVexa & StatusDACRunning, 0);
    ExpectBalancedLock();
}

// A failed set-up is reported but does not stop the start.
TEST_F(E140DAC, StartAfterAFailedSetupStillStarts)
{
    Attach();
    dev.Results["InitStartLDeviceEx(2)"] = 1;
    dac.StartDACStream();
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dev.Count("StartLDeviceEx(2)"), 1);
    EXPECT_NE(dac.FStatusVexa & StatusDACRunning, 0);
}

// With FConnect false the stop calls only StopLDeviceEx(2), writes no stop levels, clears the
// running bit and marks the parameters modified.
TEST_F(E140DAC, StopOnADisconnectedModuleOnlyStops)
{
    Attach();
    dac.StartDACStream();
    dac.FConnect = false;
    dev.Calls.clear();
    dac.StopDACStream();
    EXPECT_EQ(dev.Calls, std::vector<std::string>{"StopLDeviceEx(2)"});
    EXPECT_TRUE(dev.Async.empty());
    EXPECT_EQ(dac.FStatusVexa & StatusDACRunning, 0);
    EXPECT_TRUE(dac.ModifyDACParam());
}

// On a connected module the stop writes each channel's stop level as an immediate output, channel
// 0 then channel 1, reading the levels as millivolts whatever the current format; -6000 was
// already clamped to -5000 when written.
TEST_F(E140DAC, StopOnAConnectedModuleWritesTheStopLevels)
{
    Attach("B", {2, -1, 1, 0.5f});
    dac.SetStopConstDAC0(1000);
    dac.SetStopConstDAC1(-6000);
    dac.SetFormatData(TFormatData::Code);
    dac.StartDACStream();
    dev.Calls.clear();

    dac.StopDACStream();

    EXPECT_EQ(dev.Calls, (std::vector<std::string>{"StopLDeviceEx(2)", "IoAsync", "IoAsync"}));
    ASSERT_EQ(dev.Async.size(), 2u);
    EXPECT_EQ(Val(dev.Async[0].Mode), 0u);
    EXPECT_EQ(Val(dev.Async[0].Data[0]), 6585);  // 1 × (32 + 6553.4)
    EXPECT_EQ(Val(dev.Async[1].Mode), 1u);
    EXPECT_EQ(Val(dev.Async[1].Data[0]), -16392);  // 0.5 × (−16 − 32767) = −16391.5, tie to even
    EXPECT_EQ(dac.FormatData(), TFormatData::Code) << "the unit is restored";
    EXPECT_TRUE(component.Errors.empty());
    ExpectBalancedLock();
}

// The stop runs the stream stop and both level writes though the parameters are still marked; only
// the first erInitParam is reported, so the level writes don't run the failing set-up again.
TEST_F(E140DAC, StopAfterAFailedSetupStillStopsTheStream)
{
    Attach();
    dev.Results["FillDAQparameters"] = 1;
    dac.StartDACStream();  // reports erInitParam but starts, flag stays set
    ASSERT_TRUE(dac.ModifyDACParam());
    ASSERT_NE(dac.FStatusVexa & StatusDACRunning, 0);
    dev.Calls.clear();

    dac.StopDACStream();

    EXPECT_EQ(dev.Calls, (std::vector<std::string>{"StopLDeviceEx(2)", "IoAsync", "IoAsync"}));
    EXPECT_EQ(dac.FStatusVexa & StatusDACRunning, 0);
    EXPECT_EQ(component.Errors, std::vector<int>{erInitParam}) << "the stop levels are written";
}

// StopLDeviceEx is sent only while the running bit is set; the two stop levels are written anyway.
TEST_F(E140DAC, StopWithAStoppedStreamSendsNoStop)
{
    Attach();
    dac.StopDACStream();  // flag already set, nothing running
    EXPECT_EQ(dev.Count("StopLDeviceEx(2)"), 0);
    EXPECT_EQ(dev.Async.size(), 2u);
}

// The lock is released and the data format restored even when the error handler throws out of
// StartDACStream, StopDACStream or DACASync2Channels.
TEST_F(E140DAC, LockAndUnitSurviveAThrowingHandler)
{
    Attach();
    component.ThrowOn = erNotSupported;
    dac.FIsDacPresent = false;
    EXPECT_THROW(dac.StartDACStream(), std::runtime_error);
    ExpectBalancedLock();
    dac.SetFormatData(TFormatData::Code);
    EXPECT_THROW(dac.StopDACStream(), std::runtime_error);
    EXPECT_EQ(dac.FormatData(), TFormatData::Code);
    ExpectBalancedLock();
    EXPECT_THROW(dac.DACASync2Channels(0, 0), std::runtime_error);
    ExpectBalancedLock();
}

// An object with no procedures wired runs without them: the start still calls StartLDeviceEx once,
// the status word stays 0, and the stop writes both levels.
TEST_F(E140DAC, UnwiredProceduresAreSkipped)
{
    TTestE140DAC bare;
    AttachConnected(bare, dev);
    bare.FIsDacPresent = false;
    bare.StartDACStream();
    bare.FIsDacPresent = true;
    bare.StartDACStream();
    bare.SetDACData(0, 1, 1.0);
    bare.StopDACStream();
    EXPECT_EQ(dev.Count("StartLDeviceEx(2)"), 1);
    EXPECT_EQ(bare.FStatusVexa, 0) << "only the component changes the word";
    EXPECT_EQ(dev.Async.size(), 2u);
}

// CountStepSwapping divides the counter position by the page size and notifies only on a change of
// step: 0 to 4095 is step 0 and 4096 to 8191 step 1, so the notices are 1, 0, 1, and the starting
// step 0 is never announced.
TEST_F(E140DAC, StepCountingFollowsThePositionCounter)
{
    Attach();
    dac.StartDACStream();
    ASSERT_EQ(dac.PageSize(), 4096u);
    for (uint32_t position : {0u, 100u, 4095u, 4096u, 5000u, 8191u, 0u, 4096u, 4097u}) {
        dev.Counter = position;
        dac.CountStepSwapping();
    }
    EXPECT_EQ(component.Steps, (std::vector<uint32_t>{1, 0, 1}));

    dac.SetModifyDACParam(true);  // stream stopped: bit 1 cleared
    dev.Counter = 0;
    dac.CountStepSwapping();
    EXPECT_EQ(component.Steps.size(), 3u);
}

// The limit is 100 times one step, the page size times the sample period, with 500 ms as the
// floor; before any set-up it is the floor.
TEST_F(E140DAC, ConnectionLimitIsOneHundredStepsAtLeastHalfASecond)
{
    EXPECT_EQ(dac.ControlConnectLimitMs(), 500.0);
    Attach();
    dac.DACParamInit();  // 4096 words per step at 25 kHz: 0.04 ms per word
    EXPECT_DOUBLE_EQ(dac.ControlConnectLimitMs(), 4096 * 0.04 * 100);
    dac.SetSizeBuffer(4096);
    dac.SetStepCount(16);
    dac.SetFrequencyDiv(1);
    dac.DACParamInit();  // 256 words at 200 kHz: 128 ms
    EXPECT_EQ(dac.ControlConnectLimitMs(), 500.0);
}
