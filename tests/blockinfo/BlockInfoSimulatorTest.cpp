// The block info of both module components on the simulated modules, under the simulator's
// manual clock with the host clocks following it: in every mode each block's first frame names
// the frames its lists hold (the counting pattern numbers them), blocks follow one another
// without a gap, the host time is that of the step that read the block, the rate is measured on
// the module's own clock only, and a replay has neither host time nor rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "DateTime.h"
#include "HostClock.h"
#include "Thread.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

// The host clocks as the simulator's time: CLOCK_MONOTONIC_RAW some time after boot, and a date.
constexpr int64_t kMonotonicBaseNs = 3'000'000'000'000;
constexpr int64_t kRealtimeBaseNs = 1'700'000'000'000'000'000;
int64_t SimNs() { return static_cast<int64_t>(lcompsim_now_us()) * 1000; }

struct TDevice {
    const char* Serial;
    uint32_t Slot;
    int32_t FullScale;
};
constexpr TDevice kE140{"1D356895", 0, 8000};
constexpr TDevice kL791{"6A2B40917C", 1, 8191};

double CountingCode(uint64_t n, int32_t fullScale)
{
    const uint64_t span = 2 * static_cast<uint64_t>(fullScale) + 1;
    return static_cast<double>(static_cast<int64_t>((n + static_cast<uint64_t>(fullScale)) % span) - fullScale);
}

/// Position in the counting pattern of a code (the pattern runs 0 .. full, -full .. -1).
uint64_t CountOf(double code, int32_t fullScale)
{
    const auto c = static_cast<int64_t>(code);
    return static_cast<uint64_t>(c >= 0 ? c : c + 2 * int64_t{fullScale} + 1);
}

/// One OnReadData as the handler saw it.
struct TDelivery {
    TBlockInfo Info;
    std::vector<std::vector<double>> Lists;  ///< the table's lists, in table order
    int64_t SimNsAtHandler = 0;
};

struct TMode {
    const char* Name;
    bool Cycle;
    uint32_t BlockFrames;  ///< 0: timed
    uint32_t TimeMs;
};

const TMode kModes[] = {
    {"by count", false, 3000, 0},        {"Cycle, blocks of 1", true, 1, 0},  {"Cycle, blocks of 7", true, 7, 0},
    {"Cycle, blocks of 1000", true, 1000, 0}, {"by time", false, 0, 120},    {"Cycle by time", true, 0, 50},
};

// Public: the mode tables run through free functions, for both module types.
class BlockInfoOnSimulator : public testing::Test {
public:
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<TManualClock>();
        SetHostClockSource([] { return THostTime{kMonotonicBaseNs + SimNs(), kRealtimeBaseNs + SimNs()}; });
        for (const TDevice& d : {kE140, kL791})
            for (uint32_t input = 0; input < 32; ++input)
                ASSERT_EQ(lcompsim_set_signal(d.Slot, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    }

    void TearDown() override
    {
        SetHostClockSource({});
        Clock.reset();
        lcompsim_reset();
    }

    /// Both clocks move on by `us`, then the supervision step runs as the thread would run it.
    template <class TModule>
    void Step(TModule& vexa, uint64_t us)
    {
        ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK);
        Clock->AdvanceMs(static_cast<double>(us) / 1000.0);
        vexa.CtrlVexa(nullptr);
    }

    template <class TModule>
    std::unique_ptr<TModule> Connect(const TDevice& device)
    {
        auto vexa = std::make_unique<TModule>(nullptr);
        vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
        vexa->SetSerNum(device.Serial);
        EXPECT_TRUE(vexa->Connect());
        return vexa;
    }

    /// Runs one measurement in 1 ms steps until `done` deliveries or `maxMs` have passed, taking
    /// every delivery and handing it back in Cycle mode.
    template <class TModule>
    std::vector<TDelivery> Measure(TModule& vexa, const TMode& mode, size_t done, int maxMs)
    {
        auto& adc = *vexa.ADC();
        std::vector<TDelivery> got;
        vexa.SetOnReadData([&](TObject*) {
            TDelivery& d = got.emplace_back();
            d.Info = adc.BlockInfo();
            d.SimNsAtHandler = SimNs();
            for (uint32_t i = 0; i < adc.ADCControlCount(); ++i)
                d.Lists.push_back(adc.ADCSensors[adc.PhysicalChannel(static_cast<int>(i))]);
            if (mode.Cycle) adc.SetStopScanADCData(false);
        });
        if (mode.TimeMs != 0)
            adc.SetADCMeasuringTime(mode.TimeMs);
        else
            adc.SetADCMeasuringCount(mode.BlockFrames);
        for (int ms = 0; ms < maxMs && got.size() < done; ++ms) Step(vexa, 1000);
        adc.StopADCStream();
        vexa.SetOnReadData(nullptr);
        return got;
    }

    std::unique_ptr<TManualClock> Clock;
    std::vector<int> Errors;
};

/// What every delivery of a stream promises: its lists hold Frames frames, and the counting
/// pattern on every input says that the i-th of them is frame FrameIndex(i); the blocks follow one
/// another without a gap; the host time is that of the step in which OnReadData ran.
void ExpectFramesNamedAndContinuous(const std::vector<TDelivery>& got, int32_t fullScale)
{
    uint64_t next = 0;
    for (size_t b = 0; b < got.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const TBlockInfo& info = got[b].Info;
        EXPECT_EQ(info.FirstFrame, next);
        EXPECT_EQ(info.LostSamplesBefore, 0u);
        EXPECT_TRUE(info.Gaps.empty());
        EXPECT_TRUE(info.HostTimeValid);
        EXPECT_EQ(info.HostMonotonicRawNs, kMonotonicBaseNs + got[b].SimNsAtHandler);
        EXPECT_EQ(info.HostRealtimeNs, kRealtimeBaseNs + got[b].SimNsAtHandler);
        for (const std::vector<double>& list : got[b].Lists) {
            ASSERT_EQ(list.size(), info.Frames);
            for (uint64_t i = 0; i < list.size(); ++i)
                if (list[i] != CountingCode(info.FrameIndex(i), fullScale)) {
                    ADD_FAILURE() << "frame " << i << " reads " << list[i] << ", frame " << info.FrameIndex(i)
                                  << " would read " << CountingCode(info.FrameIndex(i), fullScale);
                    return;
                }
        }
        next = info.EndFrame();
    }
}

template <class TModule>
void EveryMode(BlockInfoOnSimulator& test, const TDevice& device, double rateKHz)
{
    auto vexa = test.template Connect<TModule>(device);
    ASSERT_TRUE(vexa->Connect());
    auto& adc = *vexa->ADC();
    adc.SetFormatData(TFormatData::Code);
    for (const uint32_t channels : {1u, 3u}) {
        for (const TMode& mode : kModes) {
            SCOPED_TRACE(std::string(mode.Name) + ", " + std::to_string(channels) + " channels");
            for (uint32_t i = 0; i < channels; ++i) adc.SetControlTableArray(static_cast<int>(i), i);
            adc.SetADCControlCount(channels);
            adc.SetFrequency(rateKHz);
            adc.SetCycle(mode.Cycle);
            const size_t deliveries = mode.Cycle ? 12 : 1;
            const std::vector<TDelivery> got = test.Measure(*vexa, mode, deliveries, 3000);
            // One step may deliver many short blocks.
            if (mode.Cycle)
                ASSERT_GE(got.size(), deliveries);
            else
                ASSERT_EQ(got.size(), 1u);
            ExpectFramesNamedAndContinuous(got, device.FullScale);
            // Nothing measured by count alone runs long enough for a fit; the timed runs do.
            const TRateEstimate& rate = got.back().Info.Rate;
            const double nominal = 1000.0 / (adc.MeasurementPeriod() * channels);
            EXPECT_DOUBLE_EQ(rate.NominalRateHz, nominal);
            if (got.back().Info.EndFrame() >= static_cast<uint64_t>(nominal * 0.05)) {
                ASSERT_TRUE(rate.Valid);
                lcompsim_adc_truth truth{};
                ASSERT_EQ(lcompsim_get_adc_truth(device.Slot, &truth), LCOMPSIM_OK);
                EXPECT_EQ(truth.ppm, 0.0) << "the simulator's crystal is exact by default";
                EXPECT_LE(std::fabs(rate.Ppm), std::max(rate.PpmUncertainty, 1e-3));
                const double t0Error =
                    static_cast<double>(rate.T0MonotonicNs - kMonotonicBaseNs) - truth.first_sample_ns;
                EXPECT_LE(std::fabs(t0Error), rate.T0UncertaintyNs);
                EXPECT_LE(std::fabs(t0Error), 50e3);
                EXPECT_EQ(rate.T0RealtimeNs - rate.T0MonotonicNs, kRealtimeBaseNs - kMonotonicBaseNs);
            }
        }
    }
    EXPECT_TRUE(test.Errors.empty());
}

}  // namespace

TEST_F(BlockInfoOnSimulator, E140EveryModeNamesItsFramesWithoutAGap) { EveryMode<TVexaE140>(*this, kE140, 30.0); }

TEST_F(BlockInfoOnSimulator, L791EveryModeNamesItsFramesWithoutAGap) { EveryMode<TVexaL791>(*this, kL791, 60.0); }

// With averaged entries the L-791 delivers fewer words than frames: frames still follow from the
// words, so blocks keep their place, and the plain entry's first value in a block is the block's
// first frame, or the next one when the block begins with the averaged entry's word.
TEST_F(BlockInfoOnSimulator, L791AveragedEntriesKeepTheFramesInPlace)
{
    auto vexa = Connect<TVexaL791>(kL791);
    auto& adc = *vexa->ADC();
    adc.SetFormatData(TFormatData::Code);
    adc.SetControlTableArray(0, 0);
    adc.SetControlTableArray(1, 1u | (2u << 9));  // input 1, one word per 4 frames
    adc.SetADCControlCount(2);
    adc.SetFrequency(40.0);
    adc.SetCycle(true);
    const TMode mode{"Cycle, blocks of 5", true, 5, 0};
    const std::vector<TDelivery> got = Measure(*vexa, mode, 200, 2000);
    ASSERT_EQ(got.size(), 200u);
    uint64_t next = 0;
    for (size_t b = 0; b < got.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const TBlockInfo& info = got[b].Info;
        EXPECT_EQ(info.FirstFrame, next);
        ASSERT_FALSE(got[b].Lists[0].empty());
        const uint64_t first = CountOf(got[b].Lists[0].front(), kL791.FullScale);
        const bool splitFrame = info.FirstFrame % 4 == 3;  // the averaged word closes frames 3, 7, ...
        EXPECT_TRUE(first == info.FirstFrame || (splitFrame && first == info.FirstFrame + 1))
            << "first plain value is frame " << first << ", the block starts at " << info.FirstFrame;
        next = info.EndFrame();
    }
    // 200 blocks of 5 frames ask for 1000 plain words: the frames they span say how far the stream got.
    EXPECT_GE(next + 1, 1000u);
    EXPECT_TRUE(got.back().Info.Rate.Valid);
    EXPECT_LE(std::fabs(got.back().Info.Rate.Ppm), std::max(got.back().Info.Rate.PpmUncertainty, 1e-3));
}

// Frame 0 is the first frame after the trigger, and t0 says when that was.
TEST_F(BlockInfoOnSimulator, E140TriggeredStreamCountsFromTheTrigger)
{
    auto vexa = Connect<TVexaE140>(kE140);
    auto& adc = *vexa->ADC();
    adc.SetFormatData(TFormatData::Code);
    adc.SetControlTable("0;");
    adc.SetADCControlCount(1);
    adc.SetFrequency(50.0);
    adc.SetCycle(true);
    adc.SetSynchroParam(TE140SynchroParam{E140TTLStartSync});
    std::vector<TBlockInfo> got;
    vexa->SetOnReadData([&](TObject*) {
        got.push_back(adc.BlockInfo());
        adc.SetStopScanADCData(false);
    });
    adc.SetADCMeasuringCount(500);
    for (int ms = 0; ms < 37; ++ms) Step(*vexa, 1000);
    ASSERT_TRUE(got.empty()) << "nothing before the trigger";
    ASSERT_EQ(lcompsim_advance_us(333), LCOMPSIM_OK);
    const int64_t triggerNs = SimNs();
    ASSERT_EQ(lcompsim_fire_ttl(kE140.Slot), LCOMPSIM_OK);
    for (int ms = 0; ms < 1000; ++ms) Step(*vexa, 1000);
    adc.StopADCStream();
    vexa->SetOnReadData(nullptr);
    ASSERT_GE(got.size(), 90u);
    EXPECT_EQ(got.front().FirstFrame, 0u);
    const TRateEstimate& rate = got.back().Rate;
    ASSERT_TRUE(rate.Valid);
    lcompsim_adc_truth truth{};
    ASSERT_EQ(lcompsim_get_adc_truth(kE140.Slot, &truth), LCOMPSIM_OK);
    EXPECT_GE(truth.first_sample_ns, static_cast<double>(triggerNs)) << "the run begins at the pulse";
    const double t0Error = static_cast<double>(rate.T0MonotonicNs - kMonotonicBaseNs) - truth.first_sample_ns;
    EXPECT_LE(std::fabs(t0Error), rate.T0UncertaintyNs);
    EXPECT_LE(std::fabs(t0Error), 50e3);
}

// On an external clock the module's rate is the clock's: frames are counted and dated, no rate.
TEST_F(BlockInfoOnSimulator, E140ExternalClockHasFramesButNoRate)
{
    auto vexa = Connect<TVexaE140>(kE140);
    auto& adc = *vexa->ADC();
    adc.SetFormatData(TFormatData::Code);
    adc.SetControlTable("0;1;");
    adc.SetADCControlCount(2);
    adc.SetCycle(true);
    adc.SetSynchroParam(TE140SynchroParam{E140NoSync, E140ExtClock});
    std::vector<TBlockInfo> got;
    vexa->SetOnReadData([&](TObject*) {
        got.push_back(adc.BlockInfo());
        adc.SetStopScanADCData(false);
    });
    adc.SetADCMeasuringCount(50);
    for (int ms = 0; ms < 200; ++ms) {
        ASSERT_EQ(lcompsim_ext_clock(kE140.Slot, 40), LCOMPSIM_OK);
        Step(*vexa, 1000);
    }
    adc.StopADCStream();
    vexa->SetOnReadData(nullptr);
    ASSERT_GE(got.size(), 70u);
    for (size_t b = 0; b < got.size(); ++b) {
        EXPECT_EQ(got[b].FirstFrame, 50 * b);
        EXPECT_TRUE(got[b].HostTimeValid);
        EXPECT_FALSE(got[b].Rate.Valid);
        EXPECT_EQ(got[b].Rate.NominalRateHz, 0.0);
    }
}

// A replay delivers the file as one block: frames from 0, no host time, no rate.
TEST_F(BlockInfoOnSimulator, ReplayIsOneBlockWithoutHostTimeOrRate)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vexa-blockinfo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct TCase {
        const TDevice& Device;
        bool L791;
    };
    for (const TCase& c : {TCase{kE140, false}, TCase{kL791, true}}) {
        SCOPED_TRACE(c.Device.Serial);
        const auto replay = [&](auto& vexa) {
            auto& adc = *vexa.ADC();
            adc.SetFormatData(TFormatData::Code);
            adc.SetControlTable("0;1;");
            adc.SetADCControlCount(2);
            adc.SetCycle(false);
            adc.SetMeasureFileName((dir / "m.dat").string());
            adc.SetFlagStoreMeasureToFile(true);
            const std::vector<TDelivery> live = Measure(vexa, TMode{"by count", false, 1234, 0}, 1, 2000);
            ASSERT_EQ(live.size(), 1u);
            ASSERT_TRUE(live.front().Info.HostTimeValid);
            std::vector<TBlockInfo> got;
            vexa.SetOnReadData([&](TObject*) { got.push_back(adc.BlockInfo()); });
            adc.SetFlagReStoreMeasureFromFile(true);
            Step(vexa, 1000);
            vexa.SetOnReadData(nullptr);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].FirstFrame, 0u);
            EXPECT_EQ(got[0].Frames, 1234u);
            EXPECT_EQ(got[0].LostSamplesBefore, 0u);
            EXPECT_FALSE(got[0].HostTimeValid);
            EXPECT_FALSE(got[0].Rate.Valid);
            EXPECT_EQ(adc.ADCSensors[0].size(), 1234u);
        };
        if (c.L791) {
            auto vexa = Connect<TVexaL791>(c.Device);
            replay(*vexa);
        } else {
            auto vexa = Connect<TVexaE140>(c.Device);
            replay(*vexa);
        }
    }
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(Errors.empty());
}
