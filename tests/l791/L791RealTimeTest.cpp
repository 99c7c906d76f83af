// The board component in real time: its own supervision thread paces the steps, which this
// thread runs as the program's main loop would; the simulated board runs on the real-time clock.
// Bounds are generous deadlines only; what was seen is printed as "[observed]" lines.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "L791TestSupport.h"

using namespace vexa;
using namespace l791test;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Runs the L-791 component against the simulated board on the real-time clock. The component's
// thread queues supervision steps, and PumpUntil runs them on this thread until a condition holds
// or a deadline passes. The single test streams a mean of a counting input alongside a
// digital-input entry, first as one block and then in Cycle mode with the handler re-arming each
// block. It checks that the means stay in sequence and that every digital word equals the written
// output word. kDin flags the digital-input entry, and Avg places the averaging exponent.
constexpr uint32_t kDin = 1u << 24;
constexpr uint32_t Avg(uint32_t n) { return n << 9; }
// Pattern written to the outputs; the digital-input entry reads the enabled outputs, so every
// digital word must equal it.
constexpr uint16_t kOutputWord = 0xA5C3;

// "0x" plus four hex digits and the terminator fill seven of the eight bytes.
std::string Hex(uint16_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

void Observed(const std::string& what)
{
    std::printf("[observed] %s\n", what.c_str());
    std::fflush(stdout);
}

// SetUp resets the simulation before creating the component. TearDown destroys the component
// first, so that the balance of opens and closes can be checked on every slot before the next
// reset.
class L791RealTime : public testing::Test {
protected:
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        Vexa = std::make_unique<TVexaL791>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Vexa->SetOnError([this](TObject*, int code) { Errors.push_back(code); });
        // Steps counts each supervision step, as reported through OnAlgoritm.
        Vexa->SetOnAlgoritm([this](TObject*) { ++Steps; });
    }

    void TearDown() override
    {
        Vexa.reset();
        ExpectAllSlotsBalanced();
        lcompsim_reset();
    }

    /// Runs the queued supervision steps until `done` holds; false when the deadline passes.
    static bool PumpUntil(const std::function<bool()>& done, int deadlineMs)
    {
        // The condition is checked before each wait of up to 10 ms, so a condition that already
        // holds returns at once without running a step.
        const auto end = SteadyClock::now() + std::chrono::milliseconds(deadlineMs);
        while (!done()) {
            if (SteadyClock::now() > end) return false;
            WaitAndCheckSynchronize(10);
        }
        return true;
    }

    std::unique_ptr<TVexaL791> Vexa;
    std::vector<int> Errors;
    int Steps = 0;
};

// One block's share of each entry.
struct TBlock {
    // Means from the averaged entry, 125 per block of 1000 frames.
    std::vector<double> Averaged;
    // Words from the digital-input entry, one per frame.
    std::vector<uint16_t> Digital;
};

std::string Join(const std::vector<double>& v, size_t n)
{
    std::string s;
    // At most n values, each cut to an int.
    for (size_t i = 0; i < v.size() && i < n; ++i) s += (i ? ", " : "") + std::to_string(static_cast<int>(v[i]));
    return s;
}

}  // namespace

// At 20 kHz over two entries the board makes 10000 frames a second. A 1000-frame block gives 125
// means and 1000 digital words, 1125 words in all, about 100 ms.
TEST_F(L791RealTime, AnAveragedAndADigitalInputEntryStreamWithoutLossBlockAfterBlock)
{
    Vexa->SetSerNum(kBoardSerial);
    ASSERT_TRUE(Vexa->Connect());
    ASSERT_EQ(lcompsim_set_signal(kBoardSlot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    for (int line = 0; line < 16; ++line) Vexa->SetDIGOutput(line, ((kOutputWord >> line) & 1u) != 0);
    Vexa->WriteDigOutput();

    TL791ADCProperty& adc = *Vexa->ADC();
    adc.SetControlTableArray(0, 0 | Avg(3));  // input 0, one mean per 8 frames
    adc.SetControlTableArray(1, kDin);        // the digital inputs, every frame
    adc.SetADCControlCount(2);
    adc.SetFormatData(TFormatData::Code);
    adc.SetFrequency(20);  // 10000 frames per second, 11250 words per second
    constexpr uint32_t kFrames = 1000;
    constexpr int kCycleBlocks = 5;

    std::vector<TBlock> blocks;
    bool resume = false;
    // Copies each block. When resume is set, SetStopScanADCData(false) hands the block back so the
    // Cycle stream goes on.
    Vexa->SetOnReadData([&](TObject*) {
        blocks.push_back({adc.ADCSensors[0], adc.DINSensors});
        if (resume) adc.SetStopScanADCData(false);
    });

    // One block outside Cycle mode: delivered once, then the stream stops.
    const auto t0 = SteadyClock::now();
    adc.SetADCMeasuringCount(kFrames);
    ASSERT_TRUE(Errors.empty());
    ASSERT_TRUE(adc.StreamReadDigInput());
    ASSERT_TRUE(PumpUntil([&] { return !blocks.empty(); }, 10000));
    const double singleMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    // Outside Cycle mode the stream stops by itself after the one block.
    EXPECT_TRUE(PumpUntil([&] { return Vexa->StatusVexa() == 0; }, 10000));
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Averaged.size(), kFrames / 8);
    EXPECT_EQ(blocks[0].Digital.size(), kFrames);
    for (size_t j = 0; j < blocks[0].Averaged.size(); ++j)
        ASSERT_EQ(blocks[0].Averaged[j], 8.0 * static_cast<double>(j) + 3.0) << j;
    EXPECT_EQ(blocks[0].Digital, std::vector<uint16_t>(kFrames, kOutputWord));
    Observed("single block of " + std::to_string(kFrames) + " frames at 20 kHz: " +
             std::to_string(blocks[0].Averaged.size()) + " averaged words (" + Join(blocks[0].Averaged, 4) +
             ", ... " + std::to_string(static_cast<int>(blocks[0].Averaged.back())) + "), " +
             std::to_string(blocks[0].Digital.size()) + " digital-input words, all " + Hex(kOutputWord) +
             "; delivered after " + std::to_string(static_cast<int>(singleMs)) + " ms");

    // Cycle mode: the handler hands each block back at once; the means run on without a gap.
    blocks.clear();
    resume = true;
    adc.SetCycle(true);
    const int stepsBefore = Steps;
    const auto t1 = SteadyClock::now();
    adc.SetADCMeasuringCount(kFrames);
    ASSERT_TRUE(PumpUntil([&] { return blocks.size() >= kCycleBlocks; }, 30000));
    const double cycleMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - t1).count();
    // Cleared before stopping, so a block delivered late is not handed back.
    resume = false;
    adc.StopADCStream();
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_TRUE(Errors.empty());

    std::vector<double> means;
    size_t digital = 0;
    bool digitalIntact = true;
    for (const TBlock& b : blocks) {
        // Every block has the same size: 125 + 1000 words.
        EXPECT_EQ(b.Averaged.size() + b.Digital.size(), kFrames / 8 + kFrames);
        means.insert(means.end(), b.Averaged.begin(), b.Averaged.end());
        digital += b.Digital.size();
        for (const uint16_t w : b.Digital) digitalIntact = digitalIntact && w == kOutputWord;
    }
    size_t gaps = 0;
    // Means are checked against their index across block boundaries, so a lost or repeated block
    // shows up as gaps.
    for (size_t i = 0; i < means.size(); ++i) gaps += means[i] != 8.0 * static_cast<double>(i) + 3.0;
    EXPECT_EQ(gaps, 0u);
    EXPECT_TRUE(digitalIntact);
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    Observed(std::to_string(blocks.size()) + " Cycle blocks: " + std::to_string(means.size()) + " averaged words (" +
             Join(means, 3) + ", ... " + std::to_string(static_cast<int>(means.back())) + ", " +
             std::to_string(gaps) + " out of sequence), " + std::to_string(digital) +
             " digital-input words (all " + Hex(kOutputWord) + ": " + (digitalIntact ? "yes" : "no") +
             "), lost " + std::to_string(adc.LostSampleCount()) + ", " + std::to_string(Steps - stepsBefore) +
             " steps in " + std::to_string(static_cast<int>(cycleMs)) + " ms");
}
