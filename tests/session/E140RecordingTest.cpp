// A 16-channel recording of the simulated E14-140 at 200 kHz through the component, with the
// counting pattern on every input: every frame once and in order in the file, nothing lost, the
// time map near the nominal rate, and the file within 1 % of the codes' own size.
//
// The ordinary test runs 60 s of signal on the simulator's manual clock (a few seconds of wall
// time); the `long` ones record in real time for 60 s and for 10 minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "E140Feed.h"
#include "HostClock.h"
#include "Hdf5Reading.h"
#include "SessionTestSupport.h"
#include "Thread.h"
#include "lcomp_sim.h"

using namespace vexa;
using namespace vexatest;

namespace {

constexpr uint32_t kChannels = 16;
constexpr double kRateKHz = 200.0;
/// 100 ms blocks: a block's row (112 bytes) is 0.3 % of its 40 KB of codes.
constexpr uint32_t kBlockFrames = 1250;

/// The simulator's counting pattern: the k-th sample of an input reads ((k + 8000) mod 16001) - 8000.
int16_t PatternCode(uint64_t k) { return static_cast<int16_t>(static_cast<int64_t>((k + 8000) % 16001) - 8000); }

class E140Recording : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        for (uint32_t input = 0; input < 32; ++input)
            ASSERT_EQ(lcompsim_set_signal(0, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    }
    void TearDown() override
    {
        SetHostClockSource({});
        lcompsim_reset();
        ScratchDir::TearDown();
    }

    /// Records `seconds` of signal; on the manual clock in 10 ms steps, otherwise in real time
    /// with the component's own supervision.
    void Record(const std::string& path, double seconds, bool manual)
    {
        std::unique_ptr<TManualClock> clock;
        if (manual) {
            ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
            clock = std::make_unique<TManualClock>();
            SetHostClockSource([] {
                const auto ns = static_cast<int64_t>(lcompsim_now_us()) * 1000;
                return THostTime{3'000'000'000'000 + ns, 1'700'000'000'000'000'000 + ns};
            });
        }
        TVexaE140 vexa(nullptr);
        vexa.SetSerNum("1D356895");
        ASSERT_TRUE(vexa.Connect());
        auto& adc = *vexa.ADC();
        std::string table;
        for (uint32_t c = 0; c < kChannels; ++c) table += std::to_string(c) + ";";
        adc.SetControlTable(table);
        adc.SetADCControlCount(kChannels);
        adc.SetFrequency(kRateKHz);
        adc.SetCycle(true);
        adc.SetFormatData(TFormatData::Code);

        THdf5Recorder recorder(path);
        const size_t module = recorder.AddModule(TE140Feed::Identity(vexa), TE140Feed::Settings(vexa));
        recorder.Start();
        TE140Feed feed(vexa, recorder, module);
        adc.SetADCMeasuringCount(kBlockFrames);
        if (manual) {
            for (int step = 0; step < std::lround(seconds * 100); ++step) {
                ASSERT_EQ(lcompsim_advance_us(10'000), LCOMPSIM_OK);
                clock->AdvanceMs(10.0);
                vexa.CtrlVexa(nullptr);
            }
        } else {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end) WaitAndCheckSynchronize(10);
        }
        Lost = adc.LostSampleCount();
        adc.StopADCStream();
        recorder.Close();
        Blocks = feed.Blocks;
        Frames = feed.Frames;
    }

    /// Every frame once and in order, nothing lost, and the file's size.
    void ExpectWholeRecording(const std::string& path, double seconds)
    {
        EXPECT_EQ(Lost, 0u);
        THdf5Reading file(path);
        const TRecordedModule& m = file.Module(0);
        EXPECT_EQ(m.Identity.Serial, "1D356895");
        EXPECT_EQ(m.Frames, Frames);
        EXPECT_GE(static_cast<double>(m.Frames), 0.9 * seconds * kRateKHz * 1000 / kChannels);
        EXPECT_TRUE(file.Gaps(0).empty());
        EXPECT_EQ(m.Blocks.size(), Blocks);
        for (const TBlockRow& b : m.Blocks) ASSERT_EQ(b.Flags & (BlockFlags::GapBefore | BlockFlags::Overrun), 0u);
        // In slices, so that a long recording is not read at once.
        for (uint64_t first = 0; first < m.Frames; first += 100'000) {
            const uint64_t count = std::min<uint64_t>(100'000, m.Frames - first);
            const std::vector<int16_t> codes = file.Codes16(0, first, count);
            for (uint64_t f = 0; f < count; ++f)
                for (uint32_t c = 0; c < kChannels; ++c)
                    ASSERT_EQ(codes[f * kChannels + c], PatternCode(first + f)) << "frame " << first + f << " channel " << c;
        }
        ASSERT_TRUE(m.TimeMap.Valid);
        EXPECT_NEAR(m.TimeMap.RateHz, m.Settings.NominalRateHz, m.Settings.NominalRateHz * 1e-3);

        const double codesBytes = static_cast<double>(m.Frames) * kChannels * sizeof(int16_t);
        const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));
        RecordProperty("codes_bytes", std::to_string(static_cast<uint64_t>(codesBytes)));
        RecordProperty("file_bytes", std::to_string(static_cast<uint64_t>(fileBytes)));
        EXPECT_LE(fileBytes, codesBytes * 1.01) << "the file is " << fileBytes / codesBytes << " times its codes";
    }

    uint64_t Lost = 0;
    uint64_t Blocks = 0;
    uint64_t Frames = 0;
};

TEST_F(E140Recording, SixtySecondsOnTheManualClock)
{
    const std::string path = File("e140.h5");
    Record(path, 60.0, true);
    ExpectWholeRecording(path, 60.0);
}

TEST_F(E140Recording, LongSixtySecondsInRealTime)
{
    const std::string path = File("e140.h5");
    Record(path, 60.0, false);
    ExpectWholeRecording(path, 60.0);
}

TEST_F(E140Recording, LongTenMinutesInRealTime)
{
    const std::string path = File("e140.h5");
    Record(path, 600.0, false);
    ExpectWholeRecording(path, 600.0);
}

}  // namespace
