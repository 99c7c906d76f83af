// Overruns in real time: the simulated module runs far beyond its rate while the main thread
// stalls now and then, so the driver overwrites what was not read. Whatever is delivered must
// still be whole frames, in order, and the samples reported lost must be exactly those missing.
#include <memory>
#include <thread>

#include "StreamSupport.h"
#include "VexaE140.h"

using namespace vexa;
using namespace streamtest;

namespace {

constexpr int32_t kFullScale = 8000;
constexpr uint32_t kSpan = 2 * kFullScale + 1;  // codes of the counting pattern

}  // namespace

TEST(StreamOverrun, E140ForcedRatesAndStallsLoseOnlyWholeFramesAndCountThemExactly)
{
    for (const double khz : {1000.0, 5000.0, 20000.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(khz)) + " kHz");
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_force_adc_rate(0, khz), LCOMPSIM_OK);
        // Inputs 0 and 2 count every frame, input 1 once per kSpan frames: together they number
        // each frame up to kSpan^2, beyond any loss here.
        ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_signal(0, 1, LCOMPSIM_SIGNAL_COUNT, 0, kSpan, 0), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_signal(0, 2, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);

        auto vexa = std::make_unique<TVexaE140>(nullptr);
        vexa->SetSerNum("1D356895");
        ASSERT_TRUE(vexa->Connect());
        TE140ADCProperty& adc = *vexa->ADC();
        adc.SetControlTable("0;1;2;");
        adc.SetADCControlCount(3);
        adc.SetFormatData(TFormatData::Code);
        adc.SetCycle(true);

        TCollected got(3);
        bool torn = false;
        bool done = false;
        int stalls = 0;
        const auto end = SteadyClock::now() + std::chrono::milliseconds(1200);
        vexa->SetOnReadData([&](TObject*) {
            if (!got.Take({adc.ADCSensors[0], adc.ADCSensors[1], adc.ADCSensors[2]})) torn = true;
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
        Observed(std::to_string(static_cast<int>(khz)) + " kHz, 3 channels, " + std::to_string(stalls) +
                 " stalls of 100 ms: " + std::to_string(got.Frames()) + " frames delivered whole, " +
                 std::to_string(adc.LostSampleCount()) + " samples lost = " + std::to_string(missing) + " missing");
        vexa.reset();
        lcompsim_force_adc_rate(0, 0);
    }
    lcompsim_reset();
}
