// `vexa-measure acquire --timestamps` on the simulated E14-140 under the manual clock, the host
// clocks following the simulator's: the CSV's frame and t columns agree with the block info the
// session library handed out for the same run and with the simulator's true timeline, the summary
// gives the measured rate and t0, and a gap after an overrun shows as a jump in the frame column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "AcquireCommand.h"
#include "FrameWriter.h"
#include "HostClock.h"
#include "ManualSimulator.h"
#include "TableText.h"
#include "VexaE140.h"
#include "ToolErrors.h"

using namespace vexa;
using namespace vexa::measure;
using namespace measuretest;

namespace {

constexpr uint32_t E140Slot = 0;
// Default signals of the simulated module: X6 (input 5) counts, X4 (input 3) holds 1 V.
constexpr int64_t MonotonicBaseNs = 5'000'000'000;
constexpr int64_t RealtimeBaseNs = 1'700'000'000'000'000'000;

int64_t SimNs()
{
    return static_cast<int64_t>(lcompsim_now_us()) * 1000;
}

/// Records the block info of every block and passes the block on to the CSV writer.
class TInfoTee : public session::TBlockSink {
public:
    explicit TInfoTee(TFrameWriter& Writer) : FWriter(Writer) {}
    void Begin(const session::TStreamDescription& d) override
    {
        Description = d;
        FWriter.Begin(d);
    }
    void Block(const TBlockInfo& info, std::span<const int16_t> codes) override
    {
        Infos.push_back(info);
        FWriter.Block(info, codes);
    }
    void End(const session::TStreamSummary& s) override
    {
        Summary = s;
        FWriter.End(s);
    }

    session::TStreamDescription Description;
    std::vector<TBlockInfo> Infos;
    session::TStreamSummary Summary;

private:
    TFrameWriter& FWriter;
};

class MeasureTimestamps : public TManualSimulator {
protected:
    void SetUp() override
    {
        TManualSimulator::SetUp();
        SetHostClockSource([] { return THostTime{MonotonicBaseNs + SimNs(), RealtimeBaseNs + SimNs()}; });
    }
    void TearDown() override
    {
        SetHostClockSource({});
        TManualSimulator::TearDown();
    }

    void SetClockPpm(double ppm)
    {
        lcompsim_clock clock{};
        clock.ppm = ppm;
        ASSERT_EQ(lcompsim_set_clock(E140Slot, &clock), LCOMPSIM_OK);
    }

    TAcquireOptions Options()
    {
        TAcquireOptions o;
        o.Table = ParseControlTable("X6,X4");
        o.Unit = TFormatData::Code;
        o.RateKHz = 20.0;  // 10 000 frames a second
        o.CsvPath = Dir.File("t.csv");
        o.Timestamps = true;
        return o;
    }

    TScratchDir Dir;
};

TEST_F(MeasureTimestamps, FrameAndTimeColumnsAgreeWithTheBlockInfoAndTheTrueTimeline)
{
    constexpr double Ppm = 37.0;
    SetClockPpm(Ppm);
    // Timed periods of 1 s: the component delivers a block, and a new rate estimate, at each.
    TAcquireOptions o = Options();
    o.TimeMs = 1000;
    o.Cycle = 20;
    // The component's own block info, as it stands after each of its deliveries.
    std::vector<TBlockInfo> componentBlocks;
    BeforePump = [&](TVexaLComp& v) {
        const TBlockInfo& info = dynamic_cast<TVexaE140&>(v).ADC()->BlockInfo();
        if (info.Frames != 0 && (componentBlocks.empty() || componentBlocks.back().FirstFrame != info.FirstFrame))
            componentBlocks.push_back(info);
    };
    TFrameWriter writer;
    writer.OpenCsv(o.CsvPath, Out, -1, true);
    TInfoTee tee(writer);
    const TAcquireResult r = AcquireInto(o, Context, tee);
    ASSERT_TRUE(r.Failure.empty()) << r.Failure;
    ASSERT_EQ(r.LostSamples, 0u);

    const TCsv csv = ReadCsv(o.CsvPath);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    ASSERT_EQ(csv.Titles, (std::vector<std::string>{"frame", "t", "X6 ±10V [code]", "X4 ±10V [code]"}));
    ASSERT_EQ(csv.Rows.size(), r.Frames);
    ASSERT_GE(r.Frames, 200000u);  // 20 s of 10 000 frames a second

    lcompsim_adc_truth truth{};
    ASSERT_EQ(lcompsim_get_adc_truth(E140Slot, &truth), LCOMPSIM_OK);
    double frame0Ns = 0.0;
    ASSERT_EQ(lcompsim_adc_frame_time(E140Slot, 0, &frame0Ns), LCOMPSIM_OK);
    const double nominalHz = tee.Description.NominalFrameRateHz();
    ASSERT_DOUBLE_EQ(nominalHz, 10000.0);

    size_t row = 0;
    size_t estimated = 0;
    for (const TBlockInfo& info : tee.Infos) {
        ASSERT_EQ(info.FirstFrame, row) << "the blocks follow each other without a gap";
        const double rateHz = info.Rate.Valid ? info.Rate.RateHz : nominalHz;
        for (uint64_t k = 0; k < info.Frames; ++k, ++row) {
            const std::vector<double>& values = csv.Rows[row];
            ASSERT_EQ(values[0], static_cast<double>(info.FrameIndex(k))) << "row " << row;
            ASSERT_EQ(values[0], static_cast<double>(row)) << "row " << row;
            // The counting input tells which frame the row really is.
            ASSERT_EQ(values[2], CountCode(row)) << "row " << row;
            ASSERT_DOUBLE_EQ(values[1], static_cast<double>(row) / rateHz) << "row " << row;
            if (info.Rate.Valid) {
                // On the module's measured timeline: the true time since frame 0 within what the
                // estimate's uncertainty allows, and a frame (the host polls in step with the module
                // here, so a whole count dominates it).
                double frameNs = 0.0;
                ASSERT_EQ(lcompsim_adc_frame_time(E140Slot, row, &frameNs), LCOMPSIM_OK);
                const double seconds = (frameNs - frame0Ns) * 1e-9;
                ASSERT_NEAR(values[1], seconds, info.Rate.PpmUncertainty * 1e-6 * seconds + 1.0 / nominalHz)
                    << "row " << row << ", " << info.Rate.Ppm << " ± " << info.Rate.PpmUncertainty << " ppm";
                ++estimated;
            }
        }
    }
    EXPECT_EQ(row, csv.Rows.size());
    EXPECT_GT(estimated, csv.Rows.size() / 2) << "most rows are timed by a measured rate";

    // The component's blocks (all but the last, delivered in the final step) tile the frame
    // column, and every rate the CSV used is one the component gave.
    ASSERT_GE(componentBlocks.size(), 19u);
    uint64_t next = 0;
    for (const TBlockInfo& block : componentBlocks) {
        EXPECT_EQ(block.FirstFrame, next);
        EXPECT_TRUE(block.Gaps.empty());
        next = block.EndFrame();
    }
    EXPECT_LT(next, csv.Rows.size());
    // (The last rows were written in the final step, with the rate of the block not seen here.)
    for (const TBlockInfo& info : std::span(tee.Infos).first(tee.Infos.size() - 1)) {
        if (!info.Rate.Valid) continue;
        const bool given = std::any_of(componentBlocks.begin(), componentBlocks.end(), [&](const TBlockInfo& b) {
            return b.Rate.Valid && b.Rate.RateHz == info.Rate.RateHz && b.Rate.T0MonotonicNs == info.Rate.T0MonotonicNs;
        });
        ASSERT_TRUE(given) << "rows from frame " << info.FirstFrame << " used a rate the component never gave";
    }

    // The run's estimate, as the summary gives it.
    ASSERT_TRUE(r.Rate.Valid);
    EXPECT_NEAR(r.Rate.Ppm, Ppm, r.Rate.PpmUncertainty);
    EXPECT_LT(r.Rate.PpmUncertainty, 15.0) << "20 s of polls in step with the module";
    EXPECT_NEAR(static_cast<double>(r.Rate.T0MonotonicNs - MonotonicBaseNs), frame0Ns,
                r.Rate.T0UncertaintyNs + 1e9 / nominalHz);
    EXPECT_EQ(r.Rate.T0RealtimeNs - r.Rate.T0MonotonicNs, RealtimeBaseNs - MonotonicBaseNs);
    EXPECT_EQ(tee.Summary.Rate.RateHz, r.Rate.RateHz);
}

TEST_F(MeasureTimestamps, TheSummaryGivesTheMeasuredRateAndT0InUtc)
{
    SetClockPpm(-100.0);
    TAcquireOptions o = Options();
    o.TimeMs = 10000;
    ASSERT_EQ(RunAcquire(o, Context), ExitOk) << Err.str();
    const std::string out = Out.str();
    // "measured rate: 9998.9990 frames/s, -100.100 ± 16.000 ppm from 10000.0000"
    const size_t at = out.find("measured rate: ");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream line(out.substr(at + 15));
    double rateHz = 0.0, ppm = 0.0, uncertainty = 0.0, nominal = 0.0;
    std::string framesPerSecond, plusMinus, ppmFrom;
    line >> rateHz >> framesPerSecond >> ppm >> plusMinus >> uncertainty >> ppmFrom;
    line.ignore(6) >> nominal;
    ASSERT_EQ(framesPerSecond + plusMinus, "frames/s,±") << out;
    EXPECT_NEAR(ppm, -100.0, uncertainty + 0.001) << out;
    EXPECT_NEAR((rateHz / nominal - 1.0) * 1e6, ppm, 0.01) << out;
    EXPECT_EQ(nominal, 10000.0) << out;
    // The host's wall clock follows the simulator's: t0 is the time it took frame 0, in UTC.
    double frame0Ns = 0.0;
    ASSERT_EQ(lcompsim_adc_frame_time(E140Slot, 0, &frame0Ns), LCOMPSIM_OK);
    const std::string second = UtcText(RealtimeBaseNs + static_cast<int64_t>(frame0Ns)).substr(0, 19);
    EXPECT_NE(out.find("t0: " + second + "."), std::string::npos) << second << "\n" << out;

    // Too short for an estimate: said so.
    Out.str("");
    o.TimeMs = 0;
    o.Frames = 10;
    ASSERT_EQ(RunAcquire(o, Context), ExitOk) << Err.str();
    EXPECT_NE(Out.str().find("measured rate: none"), std::string::npos) << Out.str();
}

TEST(MeasureUtcText, NanosecondsSinceTheEpochInIso8601)
{
    struct Case {
        int64_t Ns;
        const char* Text;
    };
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000000Z"}, Case{-1, "1969-12-31T23:59:59.999999Z"},
                          Case{1'700'000'000'123'456'789, "2023-11-14T22:13:20.123456Z"},
                          Case{951'782'400'000'001'000, "2000-02-29T00:00:00.000001Z"}})
        EXPECT_EQ(UtcText(c.Ns), c.Text) << c.Ns;
}

TEST_F(MeasureTimestamps, AGapAfterAnOverrunIsAJumpInTheFrameColumn)
{
    // 200 kHz over two channels; the ring holds 2^22 samples (21 s). A host stalled for 25 s
    // loses what the module wrote over it.
    TAcquireOptions o = Options();
    o.RateKHz = 200.0;
    o.Frames = 60000;
    BeforePump = [this](TVexaLComp&) {
        if (Pumps == 100) {
            ASSERT_EQ(lcompsim_advance_us(25'000'000), LCOMPSIM_OK);
            Clock->AdvanceMs(25'000.0);
        }
    };
    ASSERT_EQ(RunAcquire(o, Context), ExitOk) << Err.str();
    const TCsv csv = ReadCsv(o.CsvPath);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    ASSERT_EQ(csv.Rows.size(), 60000u);
    const size_t at = Out.str().find("lost samples: ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t lost = std::stoull(Out.str().substr(at + 14));
    ASSERT_GT(lost, 0u);
    ASSERT_EQ(lost % 2, 0u);
    uint64_t jumps = 0;
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        const double frame = csv.Rows[f][0];
        // Every row is the frame its index says: the counting input agrees.
        ASSERT_EQ(csv.Rows[f][2], CountCode(static_cast<uint64_t>(frame))) << "row " << f;
        if (f == 0) {
            ASSERT_EQ(frame, 0.0);
        } else if (frame != csv.Rows[f - 1][0] + 1) {
            ++jumps;
            EXPECT_EQ(frame - csv.Rows[f - 1][0] - 1, static_cast<double>(lost / 2)) << "row " << f;
        }
    }
    EXPECT_EQ(jumps, 1u);
}

}  // namespace
