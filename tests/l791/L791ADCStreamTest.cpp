// The L-791 ADC on a hand-written board: the parameter record, page layouts, refused tables and
// driver calls, scanning of 32-bit ring words up to the write position at element 992, skipped
// words, recording and replay of 4-byte records, the single reading.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DateTime.h"
#include "L791ADCProperty.h"
#include "L791FakeDevice.h"
#include "L791SubObjectSupport.h"

using namespace vexa;
using l791test::TAdcSide;
using l791test::TFakeL791Device;
using l791test::Val;

namespace {

// An entry carrying this bit reaches the driver with its low six bits replaced by 24: kDin | 517
// arrives as 536 and kDin | 32 | 31 as 24.
constexpr uint32_t kDin = 1u << 24;
// The range field starts at bit 6, so Range(7) is 448; the averaging field starts at bit 9, and an
// entry with Avg(n) gives one word every 2^n frames.
constexpr uint32_t Range(uint32_t r) { return r << 6; }
constexpr uint32_t Avg(uint32_t n) { return n << 9; }
// Builds a ring word from a signed sample and the table position the word belongs to; positions
// outside the table are how skipped words are made.
uint32_t W(int16_t data, uint32_t position) { return TFakeL791Device::Word(data, position); }

// Lifts protected members into public view so tests can inspect the parameter record, the stream
// pointers and the ring offsets.
class TTestADC : public TL791ADCProperty {
public:
    using TL791ADCProperty::FADCParam;
    using TL791ADCProperty::FL791Data;
    using TL791ADCProperty::FL791Sync;
    using TADCProperty::FCurOffset;
    using TADCProperty::FUsedSize;
};

std::vector<char> ReadAll(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& name, const std::vector<char>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class L791Stream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The side opens on the fake board's interfaces before anything else, so every later
        // driver call goes to the fake.
        side.Open(dev.Dev(), dev.DevEx());
        // Coefficients 8 to 15 are set to 1.0; the volt and millivolt values expected below assume
        // them.
        adc.SetKoefADCCount(16);
        for (int r = 0; r < 8; ++r) adc.SetKoefADC(8 + r, 1.0f);
        // Named by process id and test name so parallel runs and different tests never share
        // recording files.
        dir = std::filesystem::temp_directory_path() /
              ("l791_stream_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string File(const char* name) const { return (dir / name).string(); }
    // Entries are written before the count is set.
    void Table(const std::vector<uint32_t>& words)
    {
        for (size_t i = 0; i < words.size(); ++i) adc.SetControlTableArray(static_cast<int>(i), words[i]);
        adc.SetADCControlCount(static_cast<uint32_t>(words.size()));
    }

    TTestADC adc;
    TFakeL791Device dev;
    TAdcSide side{adc};
    std::filesystem::path dir;
};

TEST_F(L791Stream, SetUpFillsTheRecordWithTheBoardsCodesAndLeavesTheSynchronisationFieldsAlone)
{
    // Fields of the E14-140's analog synchronisation are the driver's affair here.
    adc.FADCParam.SyncEdge = 0xA1;
    adc.FADCParam.SyncFalling = 0xA2;
    adc.FADCParam.SyncChannel = 0xA3;
    adc.FADCParam.SyncThreshold = -77;
    // Three entries: channel 0, a digital-input entry averaged over 2 frames, and a differential
    // entry on range 7 with high bits 0xC000 that must pass unchanged.
    Table({0, kDin | 517, 32 | 2 | Range(7) | 0xC000});
    adc.SetSynchroParam({L791TTLStartSync});
    // 1000 frames of 3 entries are 3000 samples; rounded to a multiple of 32 they become 3008,
    // above the page limit of 2048, so the record gets two pages of 1504.
    adc.SetADCMeasuringCount(1000);
    ASSERT_TRUE(side.Errors.empty());

    const ADC_PAR_1& par = dev.AdcReceived;
    EXPECT_EQ(Val(par.Head.ParamKind), 1u);
    EXPECT_EQ(Val(par.Head.HeaderAux), 1u);
    EXPECT_EQ(Val(par.Cyclic), 0u);
    EXPECT_EQ(Val(par.Rate), 400.0);
    EXPECT_EQ(Val(par.SyncType), 2u);
    EXPECT_EQ(Val(par.SyncEdge), 0xA1u);
    EXPECT_EQ(Val(par.SyncFalling), 0xA2u);
    EXPECT_EQ(Val(par.SyncChannel), 0xA3u);
    EXPECT_EQ(Val(par.SyncThreshold), -77);
    EXPECT_EQ(Val(par.ChannelCount), 3u);
    EXPECT_EQ(Val(par.Channels[0]), 0u);
    EXPECT_EQ(Val(par.Channels[1]), 536u);
    EXPECT_EQ(Val(par.Channels[2]), (32u | 2u | Range(7) | 0xC000u));
    EXPECT_EQ(Val(par.Enable1), 1u);
    EXPECT_EQ(Val(par.Enable2), 1u);
    // 3000 samples round up to 3008, above the page limit of 2048.
    EXPECT_EQ(Val(par.Head.PageSize), 1504u);
    EXPECT_EQ(Val(par.Head.PageCount), 2u);
    EXPECT_EQ(adc.SizeBuffer(), 524288u);
    EXPECT_EQ(dev.AdcRequested, 524288u);
    // The digital-input entry makes the stream read digital inputs, and a successful setup leaves
    // ModifyADCParam false.
    EXPECT_TRUE(adc.StreamReadDigInput());
    EXPECT_FALSE(adc.ModifyADCParam());
    EXPECT_DOUBLE_EQ(adc.MeasurementPeriod(), 1.0 / 400.0);
    // Started, waiting for its TTL pulse.
    EXPECT_EQ(dev.StartCalls, 1);
    EXPECT_EQ(side.Status, StatusADCRunning | StatusADCWaitSync);
}

struct TSyncCodeCase {
    TL791SynchroParam Set;
    uint32_t Code;
    uint16_t Status;
};

class L791StreamSync : public L791Stream, public ::testing::WithParamInterface<TSyncCodeCase> {};

// No synchronisation sends type 0 and a plain running status; TTL start sends 2 and TTL frame sync
// 3, both adding the wait bit.
TEST_P(L791StreamSync, SyncTypeAndWaitingBitFollowTheOption)
{
    Table({0});
    adc.SetSynchroParam(GetParam().Set);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(Val(dev.AdcReceived.SyncType), GetParam().Code);
    EXPECT_EQ(side.Status, GetParam().Status);
}

INSTANTIATE_TEST_SUITE_P(Options, L791StreamSync,
                         ::testing::Values(TSyncCodeCase{{L791NoSync}, 0, StatusADCRunning},
                                           TSyncCodeCase{{L791TTLStartSync}, 2, StatusADCRunning | StatusADCWaitSync},
                                           TSyncCodeCase{{L791TTLKadrSync}, 3, StatusADCRunning | StatusADCWaitSync}));

struct TLayoutCase {
    uint32_t Frames;
    uint32_t Channels;
    uint32_t PageSize;
    uint32_t PageCount;
    uint32_t SizeBuffer;
};

class L791StreamLayout : public L791Stream, public ::testing::WithParamInterface<TLayoutCase> {};

// Samples (frames times entries) are rounded to a multiple of 32 and split into equal pages of at
// most 2048: 100000 samples give 125 pages of 800, and 64 frames of 33 entries (2112) give 2 pages
// of 1056.
TEST_P(L791StreamLayout, PagesOfAtMost2048WithTheLeastWaste)
{
    const TLayoutCase& c = GetParam();
    std::vector<uint32_t> table(c.Channels);
    for (uint32_t i = 0; i < c.Channels; ++i) table[i] = i;
    Table(table);
    adc.SetADCMeasuringCount(c.Frames);
    ASSERT_TRUE(side.Errors.empty());
    EXPECT_EQ(Val(dev.AdcReceived.Head.PageSize), c.PageSize);
    EXPECT_EQ(Val(dev.AdcReceived.Head.PageCount), c.PageCount);
    EXPECT_EQ(adc.SizeBuffer(), c.SizeBuffer);
}

INSTANTIATE_TEST_SUITE_P(Blocks, L791StreamLayout,
                         ::testing::Values(TLayoutCase{1000, 3, 1504, 2, 524288},  // 3000 samples
                                           TLayoutCase{100000, 1, 800, 125, 524288},
                                           TLayoutCase{10, 2, 32, 1, 524288}, TLayoutCase{1024, 2, 2048, 1, 524288},
                                           TLayoutCase{64, 33, 1056, 2, 524288},
                                           // 600000 samples need a larger buffer than the default.
                                           TLayoutCase{300000, 2, 1600, 375, 600000}));

struct TRefusedCase {
    const char* What;
    std::vector<uint32_t> Table;
    uint32_t Count;
};

class L791StreamRefused : public L791Stream, public ::testing::WithParamInterface<TRefusedCase> {};

// Each refused table reports erInitParam before anything is filled or started, and ModifyADCParam
// stays true so a later call tries the setup again.
TEST_P(L791StreamRefused, TablesOutsideTheModelAreRefusedBeforeTheDriverSeesThem)
{
    const TRefusedCase& c = GetParam();
    for (size_t i = 0; i < c.Table.size(); ++i) adc.SetControlTableArray(static_cast<int>(i), c.Table[i]);
    adc.SetADCControlCount(c.Count);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(side.Errors, std::vector<int>{erInitParam}) << c.What;
    EXPECT_EQ(dev.AdcFills, 0);
    EXPECT_EQ(dev.StartCalls, 0);
    EXPECT_EQ(side.Status, 0);
    EXPECT_TRUE(adc.ModifyADCParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, L791StreamRefused,
                         ::testing::Values(TRefusedCase{"differential pair 16", {0, 32 | 16}, 2},
                                           TRefusedCase{"differential pair 31 on range 7", {32 | 31 | Range(7)}, 1},
                                           TRefusedCase{"129 entries", {0}, 129}));

TEST_F(L791Stream, DigitalInputEntriesPassWhateverTheirChannelBitsSay)
{
    // A digital-input entry claiming pair 31 and pair 15 on range 7 both pass, and the first still
    // reaches the driver as 24.
    Table({kDin | 32 | 31, 32 | 15 | Range(7)});
    adc.SetADCMeasuringCount(10);
    EXPECT_TRUE(side.Errors.empty());
    EXPECT_EQ(Val(dev.AdcReceived.Channels[0]), 24u);
    EXPECT_EQ(dev.StartCalls, 1);
}

// A negative frequency, an empty table, a disconnected mirror and a zero measuring count each stop
// the setup silently: no fill, no start, no error.
TEST_F(L791Stream, UnmetPreconditionsStartNothingAndReportNothing)
{
    Table({0});
    adc.SetFrequency(-5);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.AdcFills, 0);
    adc.SetFrequency(100);
    adc.SetADCControlCount(0);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.AdcFills, 0);
    adc.SetADCControlCount(1);
    adc.SetConnectMirror(false);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(dev.AdcFills, 0);
    adc.SetConnectMirror(true);
    adc.SetADCMeasuringCount(0);
    EXPECT_EQ(dev.AdcFills, 0);
    EXPECT_TRUE(side.Errors.empty());
    EXPECT_EQ(dev.StartCalls, 0);
}

class L791StreamDriverRefuses : public L791Stream, public ::testing::WithParamInterface<TFakeL791Device::TOp> {};

// Whichever driver call fails, the setup reports erInitParam once, starts nothing and leaves both
// stream pointers null.
TEST_P(L791StreamDriverRefuses, ARefusedCallReportsInitParamAndStartsNothing)
{
    Table({0, kDin});
    dev.Fail[GetParam()] = true;
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(side.Errors, std::vector<int>{erInitParam});
    EXPECT_EQ(dev.StartCalls, 0);
    EXPECT_EQ(side.Status, 0);
    EXPECT_TRUE(adc.ModifyADCParam());
    EXPECT_EQ(adc.FL791Data, nullptr);
    EXPECT_EQ(adc.FL791Sync, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, L791StreamDriverRefuses,
                         ::testing::Values(TFakeL791Device::opRequestBuffer, TFakeL791Device::opFill,
                                           TFakeL791Device::opSetParameters, TFakeL791Device::opInitStart));

// In zero calibration every entry is sent as 16 and the digital inputs are not streamed, even
// though the table has a digital-input entry.
TEST_F(L791Stream, ZeroCalibrationSendsSixteenEverywhereAndNoDigitalInputStream)
{
    Table({kDin | 517, 3});
    adc.SetCalibration0(true);
    adc.SetADCMeasuringCount(10);
    EXPECT_EQ(Val(dev.AdcReceived.Channels[0]), 16u);
    EXPECT_EQ(Val(dev.AdcReceived.Channels[1]), 16u);
    EXPECT_FALSE(adc.StreamReadDigInput());
}

TEST_F(L791Stream, ABlockOfWordsReachesItsListsAndEndsTheMeasurement)
{
    // Entry 0 averaged over 2 frames, entry 1 reads the digital inputs: 3 frames give 2 + 3 words.
    Table({4 | Range(1) | Avg(1), kDin});
    adc.SetADCMeasuringCount(3);
    ASSERT_EQ(side.Status, StatusADCRunning);
    // One word is not yet a block, so no ReadData is raised.
    dev.Produce({W(1, 1)});
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    // Words go to lists by their position: position 0 to channel 4 (8191 gives 5.0 and -8191 gives
    // -5.0 on range 1), position 1 to the digital inputs as unsigned 16-bit values such as 0x8001.
    dev.Produce({W(8191, 0), W(0x7ABC, 1), W(static_cast<int16_t>(0x8001), 1), W(-8191, 0)});
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    ASSERT_EQ(adc.ADCSensors[4].size(), 2u);
    EXPECT_DOUBLE_EQ(adc.ADCSensors[4][0], 5.0);
    EXPECT_DOUBLE_EQ(adc.ADCSensors[4][1], -5.0);
    EXPECT_EQ(adc.DINSensors, (std::vector<uint16_t>{1, 0x7ABC, 0x8001}));
    // A finished counted measurement clears the status and the measuring count and sets
    // StopScanADCData.
    EXPECT_EQ(side.Status, 0);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    EXPECT_TRUE(adc.StopScanADCData());
    EXPECT_EQ(adc.LostSampleCount(), 0u);
}

TEST_F(L791Stream, WordsOutsideTheFrameAreSkippedCountedAsLostAndDoNotShortenTheBlock)
{
    // Two entries over 2 frames need 4 words; positions 2 and 200 lie outside the frame, so they
    // are skipped and counted as lost without counting towards the 4.
    Table({0, 1});
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(2);
    dev.Produce({W(10, 0), W(11, 2), W(12, 1), W(13, 200), W(14, 0)});
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    EXPECT_EQ(adc.LostSampleCount(), 2u);
    dev.Produce({W(15, 1), W(16, 0)});
    side.Step();
    // The block closes on W(15, 1); W(16, 0) is left for a later block.
    EXPECT_EQ(side.ReadData, 1);
    EXPECT_EQ(adc.ADCSensors[0], (std::vector<double>{10, 14}));
    EXPECT_EQ(adc.ADCSensors[1], (std::vector<double>{12, 15}));
}

TEST_F(L791Stream, CycleBlocksFollowTheWriterRoundTheRingAndWaitForTheConsumer)
{
    // The ring is cut to 8 words so a second block of 5 has to wrap.
    dev.AdcUsedOverride = 8;
    Table({0});
    adc.SetFormatData(TFormatData::Code);
    adc.SetCycle(true);
    std::vector<std::vector<double>> blocks;
    side.OnReadData = [&] { blocks.push_back(adc.ADCSensors[0]); };
    adc.SetADCMeasuringCount(5);
    ASSERT_EQ(adc.FUsedSize, 8u);
    dev.Produce({W(0, 0), W(1, 0), W(2, 0), W(3, 0), W(4, 0), W(5, 0), W(6, 0)});
    side.Step();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (std::vector<double>{0, 1, 2, 3, 4}));
    // Suspended until the consumer hands the block back.
    side.Step();
    EXPECT_EQ(blocks.size(), 1u);
    adc.SetStopScanADCData(false);
    EXPECT_TRUE(adc.ADCSensors[0].empty());
    // Ten words written in a ring of 8 leave the write position at 10 mod 8 = 2; the second block
    // continues from word 5 across the wrap.
    dev.Produce({W(7, 0), W(8, 0), W(9, 0)});  // the write position wraps to 2
    EXPECT_EQ(dev.WritePos(), 2u);
    side.Step();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], (std::vector<double>{5, 6, 7, 8, 9}));
    // Reading has caught up with the writer at offset 2, and the status stays running because
    // cycle mode never finishes.
    EXPECT_EQ(adc.FCurOffset, 2u);
    EXPECT_EQ(side.Status, StatusADCRunning);
}

TEST_F(L791Stream, ReadingStartsAtTheWritePositionTheInitialisationLeftWithinTheRing)
{
    dev.AdcUsedOverride = 64;
    // Reading starts at 74 mod 64 = 10.
    dev.InitPosition = 64 + 10;  // outside the ring: taken modulo its size
    Table({0});
    adc.SetFormatData(TFormatData::Code);
    adc.SetADCMeasuringCount(2);
    EXPECT_EQ(adc.FCurOffset, 10u);
    dev.AdcSync[L791_SYNC_WRITE_POS] = 10;
    dev.Produce({W(5, 0), W(6, 0)});
    side.Step();
    EXPECT_EQ(adc.ADCSensors[0], (std::vector<double>{5, 6}));
}

TEST_F(L791Stream, NothingIsReadWithoutTheDeviceInterfaces)
{
    Table({0});
    adc.SetADCMeasuringCount(2);
    dev.Produce({W(5, 0), W(6, 0)});
    // Without device interfaces a Step reads nothing, and after ClearStreamPointers restoring the
    // interfaces alone does not resume reading.
    adc.SetLDev(nullptr, nullptr);
    side.Step();
    EXPECT_TRUE(adc.ADCSensors[0].empty());
    adc.ClearStreamPointers();
    adc.SetLDev(dev.Dev(), dev.DevEx());
    side.Step();
    EXPECT_TRUE(adc.ADCSensors[0].empty());
}

// A timed measurement ends by the clock, not by signal length: two blocks cover 128 ms of signal,
// but ReadData comes only once the manual clock has passed 100 ms.
TEST_F(L791Stream, ATimedMeasurementCollectsBlocksOf32FramesUntilTheTimeHasPassed)
{
    TManualClock clock;
    // Entry 1 with Avg(3) gives one word every 8 frames, so each block of 32 frames holds 32 words
    // for entry 0 and 4 for entry 1.
    Table({0, 1 | Avg(3)});  // 32 + 4 words per block of 32 frames
    adc.SetFormatData(TFormatData::Code);
    adc.SetFrequency(1.0);  // 1 ms a conversion: a block of 32 frames covers 64 ms of signal
    adc.SetADCMeasuringTime(100);
    ASSERT_EQ(side.Status, StatusADCRunning);
    const auto block = [&] {
        std::vector<uint32_t> words;
        for (int f = 0; f < 32; ++f) {
            words.push_back(W(static_cast<int16_t>(f), 0));
            if (f % 8 == 7) words.push_back(W(static_cast<int16_t>(f), 1));
        }
        dev.Produce(words);
    };
    block();
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    clock.AdvanceMs(100);
    block();
    side.Step();
    EXPECT_EQ(side.ReadData, 1);
    // Two blocks give 64 samples for entry 0 and 8 for entry 1.
    EXPECT_EQ(adc.ADCSensors[0].size(), 64u);
    EXPECT_EQ(adc.ADCSensors[1].size(), 8u);
    EXPECT_EQ(side.Status, 0);
}

TEST_F(L791Stream, ARecordingHoldsTheWordsAsDeliveredAndItsReplayGivesTheSameLists)
{
    Table({32 | 3 | Range(2), kDin, 7});
    adc.SetMeasureFileName(File("m.dat"));
    adc.SetFlagStoreMeasureToFile(true);
    adc.SetADCMeasuringCount(2);
    // The word at position 9 lies outside the table but is still recorded, since the file holds
    // words as delivered.
    const std::vector<uint32_t> words{TFakeL791Device::Word(100, 0, 1), TFakeL791Device::Word(0x55, 1, 2),
                                      TFakeL791Device::Word(-7, 2, 3),  TFakeL791Device::Word(9, 9, 4),
                                      TFakeL791Device::Word(-100, 0, 5), TFakeL791Device::Word(0x66, 1, 6),
                                      TFakeL791Device::Word(8, 2, 7)};
    dev.Produce(words);
    side.Step();
    ASSERT_EQ(side.ReadData, 1);
    // The store flag clears after one recorded block.
    EXPECT_FALSE(adc.FlagStoreMeasureToFile());
    const std::vector<char> bytes = ReadAll(File("m.dat"));
    ASSERT_EQ(bytes.size(), 4 * words.size());
    EXPECT_EQ(std::memcmp(bytes.data(), words.data(), bytes.size()), 0);
    const auto live = adc.ADCDiffSensors[3];
    const auto liveDin = adc.DINSensors;
    const auto live7 = adc.ADCSensors[7];
    ASSERT_EQ(live.size(), 2u);

    // Requesting a replay empties the lists before the next Step fills them again from the file.
    adc.SetFlagReStoreMeasureFromFile(true);
    EXPECT_TRUE(adc.ADCDiffSensors[3].empty());
    side.Step();
    EXPECT_EQ(side.ReadData, 2);
    EXPECT_EQ(adc.ADCDiffSensors[3], live);
    EXPECT_EQ(adc.DINSensors, liveDin);
    EXPECT_EQ(adc.ADCSensors[7], live7);
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    EXPECT_TRUE(adc.StopScanADCData());
    EXPECT_EQ(side.Status, 0);
}

TEST_F(L791Stream, ReplayReadsWholeRecordsOnlyAndAnEmptyFileStillRaisesOnReadData)
{
    Table({0, kDin});
    adc.SetFormatData(TFormatData::Code);
    // Replay empties these preset values, so even an empty file leaves no digital-input samples.
    adc.DINSensors = {1, 2, 3};
    adc.SetMeasureFileName(File("r.dat"));
    struct TCase {
        size_t Words;
        size_t ExtraBytes;
    };
    // Three words plus 3 stray bytes, an empty file, and 2 stray bytes alone: a trailing partial
    // record is ignored, and ReadData is raised each time.
    for (const TCase c : {TCase{3, 3}, TCase{0, 0}, TCase{0, 2}}) {
        std::vector<uint32_t> words;
        for (size_t k = 0; k < c.Words; ++k) words.push_back(W(static_cast<int16_t>(k), static_cast<uint32_t>(k % 2)));
        std::vector<char> bytes(words.size() * 4 + c.ExtraBytes, '\x7F');
        if (!words.empty()) std::memcpy(bytes.data(), words.data(), words.size() * 4);
        WriteAll(File("r.dat"), bytes);
        const int before = side.ReadData;
        adc.SetFlagReStoreMeasureFromFile(true);
        ASSERT_EQ(side.Status, StatusADCRunning);
        side.Step();
        EXPECT_EQ(side.ReadData, before + 1) << c.Words << "+" << c.ExtraBytes;
        // Words alternate between positions 0 and 1, so 3 words give 2 samples for entry 0 and 1
        // digital-input sample.
        EXPECT_EQ(adc.ADCSensors[0].size(), (c.Words + 1) / 2);
        EXPECT_EQ(adc.DINSensors.size(), c.Words / 2);
        EXPECT_EQ(side.Status, 0);
        EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    }
}

// A missing file raises no ReadData, but the replay flag and the status are still cleared.
TEST_F(L791Stream, AMissingReplayFileEndsTheRequestWithoutData)
{
    Table({0});
    adc.SetMeasureFileName(File("none.dat"));
    adc.SetFlagReStoreMeasureFromFile(true);
    side.Step();
    EXPECT_EQ(side.ReadData, 0);
    EXPECT_FALSE(adc.FlagReStoreMeasureFromFile());
    EXPECT_EQ(side.Status, 0);
}

struct TReadingCase {
    uint16_t PhysCh;
    uint16_t Range;
    bool DiffMode;
    int32_t Sample;
    TFormatData Format;
    uint32_t Word;
    double Value;
};

class L791Reading : public L791Stream, public ::testing::WithParamInterface<TReadingCase> {};

// The channel word holds the channel in its low 5 bits (35 becomes 3), the range from bit 6, and
// bit 5 when DiffMode is false; the lock is taken once and released.
TEST_P(L791Reading, OneRequestOfKindSixWithThreeRangeBits)
{
    const TReadingCase& c = GetParam();
    adc.SetFormatData(c.Format);
    dev.AsyncSample = c.Sample;
    EXPECT_DOUBLE_EQ(adc.ADCASyncSensor(c.PhysCh, c.Range, c.DiffMode), c.Value);
    ASSERT_EQ(dev.Async.size(), 1u);
    EXPECT_EQ(Val(dev.Async[0].Head.ParamKind), 6u);
    EXPECT_EQ(Val(dev.Async[0].Chn[0]), c.Word);
    EXPECT_TRUE(side.Errors.empty());
    EXPECT_EQ(side.LockDepth, 0);
    EXPECT_EQ(side.Locks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L791Reading,
    ::testing::Values(TReadingCase{3, 5, false, 8191, TFormatData::V, 3 | (5 << 6) | 32, 0.312},
                      TReadingCase{35, 1, true, -8191, TFormatData::mV, 3 | (1 << 6), -5000.0},
                      TReadingCase{0, 7, true, 0x18001, TFormatData::Code, 7 << 6, -32767.0},
                      TReadingCase{31, 0, false, 8191, TFormatData::V, 31 | 32, 10.0}));

TEST_F(L791Stream, AReadingIsRefusedForRangesAboveSevenWhileTheStreamRunsOrWhenTheRequestFails)
{
    // Range 8 is refused before any request is sent.
    EXPECT_EQ(adc.ADCASyncSensor(0, 8, false), 0.0);
    EXPECT_TRUE(dev.Async.empty());
    Table({0});
    adc.SetADCMeasuringCount(10);
    // While the stream runs no request is sent either.
    EXPECT_EQ(adc.ADCASyncSensor(0, 1, false), 0.0);
    EXPECT_TRUE(dev.Async.empty());
    adc.StopADCStream();
    dev.Fail[TFakeL791Device::opIoAsync] = true;
    dev.AsyncSample = 100;
    EXPECT_EQ(adc.ADCASyncSensor(0, 1, false), 0.0);
    // The range refusal, the refusal during the stream and the failed request each reported
    // erADCAsync.
    EXPECT_EQ(side.Errors, (std::vector<int>{erADCAsync, erADCAsync, erADCAsync}));
    adc.SetLDev(nullptr, nullptr);
    // Without device interfaces the reading returns 0.0 and adds no error.
    EXPECT_EQ(adc.ADCASyncSensor(0, 1, false), 0.0);
    EXPECT_EQ(side.Errors.size(), 3u);
}

}  // namespace
