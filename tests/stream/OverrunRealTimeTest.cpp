// Overruns in real time: the simulated module runs far beyond its rate while the main thread
// stalls now and then, so the driver overwrites what was not read. Whatever is delivered must
// still be whole frames, in order, the samples reported lost must be exactly those missing, and
// the block info must name every delivered frame by the number the module gave it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <unistd.h>

#include "StreamSupport.h"
#include "VexaE140.h"

using namespace vexa;
using namespace streamtest;

namespace {

constexpr int32_t kFullScale = 8000;
constexpr uint32_t kSpan = 2 * kFullScale + 1;  // codes of the counting pattern

std::vector<int16_t> ReadCodes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> codes(bytes.size() / sizeof(int16_t));
    std::memcpy(codes.data(), bytes.data(), codes.size() * sizeof(int16_t));
    return codes;
}

// The simulated E14-140 at a forced rate, connected, with a table of inputs 0, 1, 2 in codes.
// Inputs 0 and 2 count every frame, input 1 once per kSpan frames: together they number each frame
// up to kSpan^2, beyond any loss here, and a frame is whole when inputs 0 and 2 agree.
std::unique_ptr<TVexaE140> ConnectNumberingModule(double khz)
{
    SetMainThread();
    EXPECT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_force_adc_rate(0, khz), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_set_signal(0, 1, LCOMPSIM_SIGNAL_COUNT, 0, kSpan, 0), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_set_signal(0, 2, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    auto vexa = std::make_unique<TVexaE140>(nullptr);
    vexa->SetSerNum("1D356895");
    if (!vexa->Connect()) return nullptr;
    TE140ADCProperty& adc = *vexa->ADC();
    adc.SetControlTable("0;1;2;");
    adc.SetADCControlCount(3);
    adc.SetFormatData(TFormatData::Code);
    return vexa;
}

/// The frame number the counting inputs give the delivered frame i.
uint64_t FrameNumber(const TCollected& got, size_t i)
{
    return uint64_t{CountOf(got.Channels[1][i], kFullScale)} * kSpan + CountOf(got.Channels[0][i], kFullScale);
}

/// The block info names every delivered frame by the number the module gave it: the first frames
/// jump by exactly the frames lost before a block, a loss inside a block is a gap at its place,
/// and the losses described add up to LostSampleCount.
void ExpectFramesNamed(const TCollected& got, const std::vector<TBlockInfo>& infos, uint64_t lostSamples)
{
    ASSERT_EQ(infos.size(), got.BlockFrames.size());
    size_t i = 0;
    uint64_t next = 0;
    uint64_t described = 0;
    size_t wrong = 0;
    size_t before = 0;
    size_t inside = 0;
    for (size_t b = 0; b < infos.size(); ++b) {
        const TBlockInfo& info = infos[b];
        EXPECT_EQ(info.Frames, got.BlockFrames[b]);
        EXPECT_EQ(info.FirstFrame, next + info.LostSamplesBefore / 3) << "block " << b;
        described += info.LostSamplesBefore;
        for (const TBlockGap& gap : info.Gaps) described += 3 * gap.LostFrames;
        for (uint64_t k = 0; k < info.Frames; ++k, ++i)
            if (info.FrameIndex(k) != FrameNumber(got, i) && wrong++ < 5)
                ADD_FAILURE() << "block " << b << ", frame " << k << ": named " << info.FrameIndex(k)
                              << ", the module numbered it " << FrameNumber(got, i);
        next = info.EndFrame();
        before += info.LostSamplesBefore != 0;
        inside += info.Gaps.size();
    }
    EXPECT_EQ(described, lostSamples);
    Observed("block info: " + std::to_string(before) + " losses before a block, " + std::to_string(inside) +
             " inside one, every frame named as the module numbered it");
}

}  // namespace

TEST(StreamOverrun, E140ForcedRatesAndStallsLoseOnlyWholeFramesAndCountThemExactly)
{
    for (const double khz : {1000.0, 5000.0, 20000.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(khz)) + " kHz");
        auto vexa = ConnectNumberingModule(khz);
        ASSERT_TRUE(vexa);
        TE140ADCProperty& adc = *vexa->ADC();
        adc.SetCycle(true);

        TCollected got(3);
        std::vector<TBlockInfo> infos;
        bool torn = false;
        bool done = false;
        int stalls = 0;
        const auto end = SteadyClock::now() + std::chrono::milliseconds(1200);
        vexa->SetOnReadData([&](TObject*) {
            if (!got.Take({adc.ADCSensors[0], adc.ADCSensors[1], adc.ADCSensors[2]})) torn = true;
            infos.push_back(adc.BlockInfo());
            if (SteadyClock::now() > end) {
                done = true;  // scanning stays suspended: every loss so far lies before a delivered frame
                return;
            }
            // A main thread busy elsewhere: a modal box, a slow redraw.
            if (got.BlockFrames.size() % 10 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ++stalls;
            }
            adc.SetStopScanADCData(false);
        });
        adc.SetADCMeasuringCount(1000);
        ASSERT_TRUE(PumpUntil([&] { return done; }, 30000));
        adc.StopADCStream();
        vexa->SetOnReadData(nullptr);

        EXPECT_FALSE(torn);
        ASSERT_GT(got.Frames(), 0u);
        uint64_t previous = 0;
        bool first = true;
        size_t broken = 0;
        for (size_t i = 0; i < got.Frames(); ++i) {
            const uint32_t lo = CountOf(got.Channels[0][i], kFullScale);
            const uint64_t f = uint64_t{CountOf(got.Channels[1][i], kFullScale)} * kSpan + lo;
            const bool whole = got.Channels[2][i] == got.Channels[0][i];
            const bool ordered = first || f > previous;
            if ((!whole || !ordered) && broken++ < 5)
                ADD_FAILURE() << "delivered frame " << i << ": " << got.Channels[0][i] << ' ' << got.Channels[1][i]
                              << ' ' << got.Channels[2][i] << (whole ? "" : " (torn)")
                              << (ordered ? "" : " (out of order)");
            previous = f;
            first = false;
        }
        const uint64_t missing = 3 * (previous + 1 - got.Frames());
        EXPECT_EQ(adc.LostSampleCount(), missing);
        ExpectFramesNamed(got, infos, adc.LostSampleCount());
        Observed(std::to_string(static_cast<int>(khz)) + " kHz, 3 channels, " + std::to_string(stalls) +
                 " stalls of 100 ms: " + std::to_string(got.Frames()) + " frames delivered whole, " +
                 std::to_string(adc.LostSampleCount()) + " samples lost = " + std::to_string(missing) + " missing");
        vexa.reset();
        lcompsim_force_adc_rate(0, 0);
    }
    lcompsim_reset();
}

// A timed measurement recorded to a file while the main thread stalls: the file must hold exactly
// the frames the lists delivered, since a user replays it as the same measurement.
TEST(StreamOverrun, E140RecordingUnderOverrunStoresExactlyTheDeliveredFrames)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vexa-overrun-" + std::to_string(::getpid()) + ".dat");
    auto vexa = ConnectNumberingModule(5000.0);
    ASSERT_TRUE(vexa);
    TE140ADCProperty& adc = *vexa->ADC();
    adc.SetMeasureFileName(file.string());
    adc.SetFlagStoreMeasureToFile(true);
    TCollected got(3);
    std::vector<TBlockInfo> infos;
    bool torn = false;
    bool done = false;
    vexa->SetOnReadData([&](TObject*) {
        torn = !got.Take({adc.ADCSensors[0], adc.ADCSensors[1], adc.ADCSensors[2]});
        infos.push_back(adc.BlockInfo());
        done = true;
    });
    adc.SetADCMeasuringTime(600);
    // A main thread that is busy elsewhere now and then, while the module runs 25 times its rate:
    // each stall outlasts the ring even when a sanitizer slows the simulated module down.
    int stalls = 0;
    const auto end = SteadyClock::now() + std::chrono::seconds(30);
    while (!done && SteadyClock::now() < end) {
        for (int i = 0; i < 20 && !done; ++i) vexa::WaitAndCheckSynchronize(1);
        if (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++stalls;
        }
    }
    ASSERT_TRUE(done);
    adc.StopADCStream();
    const uint64_t lost = adc.LostSampleCount();
    vexa.reset();  // closes the file
    lcompsim_force_adc_rate(0, 0);

    EXPECT_FALSE(torn);
    ASSERT_GT(got.Frames(), 0u);
    EXPECT_GT(lost, 0u) << "no overrun: the test proves nothing";
    // One timed delivery over several stalls: its losses are gaps inside it.
    ExpectFramesNamed(got, infos, lost);
    const std::vector<int16_t> codes = ReadCodes(file);
    std::filesystem::remove(file);
    ASSERT_EQ(codes.size(), 3 * got.Frames());
    size_t differing = 0;
    for (size_t i = 0; i < got.Frames(); ++i)
        for (size_t c = 0; c < 3; ++c)
            if (codes[3 * i + c] != got.Channels[c][i] && differing++ < 5)
                ADD_FAILURE() << "frame " << i << " channel " << c << ": file " << codes[3 * i + c] << ", delivered "
                              << got.Channels[c][i];
    for (size_t i = 0; i < got.Frames(); ++i)
        if (got.Channels[2][i] != got.Channels[0][i] && differing++ < 5) ADD_FAILURE() << "frame " << i << " torn";
    Observed("recorded at 5000 kHz, " + std::to_string(stalls) + " stalls of 100 ms: " + std::to_string(got.Frames()) +
             " frames in the lists and the file, " + std::to_string(lost) + " samples lost");
    lcompsim_reset();
}
