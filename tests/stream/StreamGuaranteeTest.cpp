// Every mode of measurement at the device's full rate, by block size and channel count: every
// sample once and in order (the counting pattern on every input), every frame whole, nothing
// lost, a timed measurement covering at least the time asked, and block info whose first frames
// follow one another without a gap.
#include <algorithm>
#include <cmath>
#include <memory>

#include "DateTime.h"
#include "StreamSupport.h"
#include "VexaE140.h"
#include "VexaL791.h"

using namespace vexa;
using namespace streamtest;

namespace {

struct TMode {
    const char* Name;
    bool Cycle;
    uint32_t BlockFrames;  ///< frames per block; 0 for a timed measurement
    uint32_t TimeMs;       ///< time of a timed measurement (per delivery in Cycle mode)
};

const TMode kModes[] = {
    {"by count", false, 20000, 0},     {"Cycle, blocks of 1", true, 1, 0},     {"Cycle, blocks of 10", true, 10, 0},
    {"Cycle, blocks of 32", true, 32, 0}, {"Cycle, blocks of 1000", true, 1000, 0}, {"by time", false, 0, 1000},
    {"Cycle by time", true, 0, 250},
};
const uint32_t kChannels[] = {1, 2, 16};

// A sanitizer slows every step several times over: an instrumented build keeps up with a quarter
// of the full rate, where it checks the same promises.
// Nor can it run tens of thousands of OnReadData handlers a second: blocks shorter than 32 frames
// are left to the optimised build there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kRateShare = 0.25;
constexpr uint32_t kShortestBlock = 32;
#else
constexpr double kRateShare = 1.0;
constexpr uint32_t kShortestBlock = 1;
#endif

// What one device offers the test: its component, the serial, the full scale of its codes and its
// highest rate.
struct TDevice {
    const char* Serial;
    int32_t FullScale;
    double RateKHz;
};

template <class TModule>
void RunMode(TModule& vexa, const TDevice& device, const TMode& mode, uint32_t channels)
{
    auto& adc = *vexa.ADC();
    for (uint32_t i = 0; i < channels; ++i) adc.SetControlTableArray(static_cast<int>(i), i);
    adc.SetADCControlCount(channels);
    adc.SetFormatData(TFormatData::Code);
    adc.SetFrequency(device.RateKHz * kRateShare);
    adc.SetCycle(mode.Cycle);

    TCollected got(channels);
    std::vector<TBlockInfo> infos;
    bool torn = false;
    bool done = false;
    size_t target = 0;
    std::vector<std::vector<double>> lists(channels);
    vexa.SetOnReadData([&](TObject*) {
        for (uint32_t c = 0; c < channels; ++c) lists[c] = adc.ADCSensors[c];
        if (!got.Take(lists)) torn = true;
        infos.push_back(adc.BlockInfo());
        if (!mode.Cycle || got.Frames() >= target) {
            done = true;
            return;
        }
        adc.SetStopScanADCData(false);
    });

    const auto t0 = SteadyClock::now();
    if (mode.TimeMs != 0)
        adc.SetADCMeasuringTime(mode.TimeMs);
    else
        adc.SetADCMeasuringCount(mode.BlockFrames);
    const double frameRate = adc.ADCParam().Rate * 1000.0 / channels;
    ASSERT_GT(frameRate, 0.0);
    // A Cycle run collects a quarter of a second of signal, or three deliveries by time.
    if (mode.Cycle) {
        if (mode.TimeMs != 0)
            target = static_cast<size_t>(std::ceil(frameRate * mode.TimeMs * 3 / 1000.0));
        else
            target = std::max<size_t>(mode.BlockFrames, static_cast<size_t>(frameRate / 4));
    }
    const bool finished = PumpUntil([&] { return done; }, 30000);
    adc.StopADCStream();
    vexa.SetOnReadData(nullptr);
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    ASSERT_TRUE(finished) << "no end after 30 s: " << got.Frames() << " frames";

    EXPECT_FALSE(torn) << "a delivery held unequal counts per channel";
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    // Every channel counts its own conversions: frame f reads the f-th code on every channel.
    for (uint32_t c = 0; c < channels; ++c) {
        const std::vector<double>& values = got.Channels[c];
        const auto bad = std::find_if(values.begin(), values.end(), [&, i = uint64_t{0}](double v) mutable {
            return v != CountingCode(i++, device.FullScale);
        });
        if (bad != values.end()) {
            const auto i = static_cast<uint64_t>(bad - values.begin());
            ADD_FAILURE() << "channel " << c << ", frame " << i << ": " << *bad << " instead of "
                          << CountingCode(i, device.FullScale);
        }
    }
    // Each block names its frames: the first follows the last of the block before, with nothing
    // lost in between, and the block holds the frames its lists hold.
    uint64_t next = 0;
    int64_t readAt = 0;
    for (size_t b = 0; b < infos.size() && !testing::Test::HasFailure(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        EXPECT_EQ(infos[b].FirstFrame, next);
        EXPECT_EQ(infos[b].Frames, got.BlockFrames[b]);
        EXPECT_EQ(infos[b].LostSamplesBefore, 0u);
        EXPECT_TRUE(infos[b].Gaps.empty());
        EXPECT_TRUE(infos[b].HostTimeValid);
        EXPECT_GE(infos[b].HostMonotonicRawNs, readAt);
        next = infos[b].EndFrame();
        readAt = infos[b].HostMonotonicRawNs;
    }
    if (mode.TimeMs == 0) {
        for (size_t n : got.BlockFrames) EXPECT_EQ(n, mode.BlockFrames);
        if (!mode.Cycle) {
            EXPECT_EQ(got.BlockFrames.size(), 1u);
        }
    } else {
        const auto asked = static_cast<size_t>(std::ceil(frameRate * mode.TimeMs / 1000.0));
        for (size_t n : got.BlockFrames) {
            EXPECT_GE(n, asked) << "a delivery covers less than " << mode.TimeMs << " ms";
            EXPECT_EQ(n % 32, 0u);
        }
    }
    Observed(std::string(device.Serial) + " " + mode.Name + ", " + std::to_string(channels) + " channels: " +
             std::to_string(got.Frames()) + " frames in " + std::to_string(got.BlockFrames.size()) +
             " deliveries, " + std::to_string(static_cast<int>(ms)) + " ms, lost " +
             std::to_string(adc.LostSampleCount()));
}

template <class TModule>
void RunTable(const TDevice& device, uint32_t slot)
{
    SetMainThread();
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    for (uint32_t input = 0; input < 32; ++input)
        ASSERT_EQ(lcompsim_set_signal(slot, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    auto vexa = std::make_unique<TModule>(nullptr);
    std::vector<int> errors;
    vexa->SetOnError([&](TObject*, int code) { errors.push_back(code); });
    vexa->SetSerNum(device.Serial);
    ASSERT_TRUE(vexa->Connect());
    for (const uint32_t channels : kChannels) {
        for (const TMode& mode : kModes) {
            if (mode.BlockFrames != 0 && mode.BlockFrames < kShortestBlock) continue;
            SCOPED_TRACE(std::string(mode.Name) + ", " + std::to_string(channels) + " channels");
            RunMode(*vexa, device, mode, channels);
        }
    }
    EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first " << errors.front();
    vexa.reset();
    lcompsim_reset();
}

}  // namespace

TEST(StreamGuarantee, E140EveryModeBlockSizeAndChannelCountAt200kHz)
{
    RunTable<TVexaE140>({"1D356895", 8000, 200.0}, 0);
}

TEST(StreamGuarantee, L791EveryModeBlockSizeAndChannelCountAt400kHz)
{
    RunTable<TVexaL791>({"6A2B40917C", 8191, 400.0}, 1);
}

namespace {

// A timed measurement longer than 2^24 samples, on both manual clocks so that 85 s of signal take
// a second or two: the lists take every sample in order, none is lost, the time is covered, and
// the lists stay where they were reserved at the start. Growing them would copy tens of millions
// of values in one step, which in real time stalls scanning for longer than the ring lasts.
// An unoptimised, instrumented build converts each sample tens of times slower: it measures an
// sixteenth of the time, where the lists would move nearly as often.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kLongShare = 0.0625;
#else
constexpr double kLongShare = 1.0;
#endif

template <class TModule>
void RunLongTimed(const TDevice& device, uint32_t slot, uint32_t fullTimeMs)
{
    const auto timeMs = static_cast<uint32_t>(fullTimeMs * kLongShare);
    SetMainThread();
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
    TManualClock clock;
    auto vexa = std::make_unique<TModule>(nullptr);
    std::vector<int> errors;
    vexa->SetOnError([&](TObject*, int code) { errors.push_back(code); });
    vexa->SetSerNum(device.Serial);
    ASSERT_TRUE(vexa->Connect());
    auto& adc = *vexa->ADC();
    adc.SetControlTableArray(0, 0);
    adc.SetADCControlCount(1);
    adc.SetFormatData(TFormatData::Code);
    adc.SetFrequency(device.RateKHz);
    adc.SetCycle(false);

    const std::vector<double>& list = adc.ADCSensors[0];
    size_t delivered = 0;
    size_t outOfOrder = 0;
    uint64_t firstBad = 0;
    bool done = false;
    vexa->SetOnReadData([&](TObject*) {
        delivered = list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] != CountingCode(i, device.FullScale) && outOfOrder++ == 0) firstBad = i;
        }
        done = true;
    });
    adc.SetADCMeasuringTime(timeMs);
    const double rateKHz = adc.ADCParam().Rate;
    ASSERT_GT(rateKHz, 0.0);

    // Steps of 50 ms of signal: a fraction of either device's default ring.
    constexpr uint64_t stepUs = 50'000;
    const uint64_t maxSteps = uint64_t{timeMs} * 1000 / stepUs * 2;
    const double* storage = nullptr;
    int moves = 0;
    for (uint64_t step = 0; step < maxSteps && !done; ++step) {
        clock.AdvanceMs(stepUs / 1000.0);
        ASSERT_EQ(lcompsim_advance_us(stepUs), LCOMPSIM_OK);
        vexa->CtrlVexa(nullptr);
        if (done || list.empty()) continue;
        if (storage != nullptr && list.data() != storage) ++moves;
        storage = list.data();
    }
    adc.StopADCStream();
    vexa->SetOnReadData(nullptr);

    ASSERT_TRUE(done) << "no end after twice the time: " << list.size() << " samples";
    const auto asked = static_cast<size_t>(std::ceil(rateKHz * timeMs));
    EXPECT_GT(asked, static_cast<size_t>(double(uint64_t{1} << 24) * kLongShare));
    EXPECT_GE(delivered, asked) << "the measurement covers less than " << timeMs << " ms";
    EXPECT_EQ(delivered % 32, 0u);
    EXPECT_EQ(outOfOrder, 0u) << "the first at sample " << firstBad;
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    EXPECT_EQ(moves, 0) << "the lists were moved while the ring filled";
    EXPECT_TRUE(errors.empty());
    Observed(std::string(device.Serial) + " timed " + std::to_string(timeMs) + " ms: " + std::to_string(delivered) +
             " samples, lost " + std::to_string(adc.LostSampleCount()) + ", lists moved " + std::to_string(moves) +
             " times");
    vexa.reset();
    lcompsim_reset();
}

}  // namespace

TEST(StreamGuarantee, TimedMeasurementPast2To24SamplesKeepsEverySampleInListsReservedAtTheStart)
{
    {
        SCOPED_TRACE("E14-140, 85 s at 200 kHz");
        RunLongTimed<TVexaE140>({"1D356895", 8000, 200.0}, 0, 85'000);
    }
    {
        SCOPED_TRACE("L-791, 43 s at 400 kHz");
        RunLongTimed<TVexaL791>({"6A2B40917C", 8191, 400.0}, 1, 43'000);
    }
}
