// vexa-measure's commands run in-process on the simulated E14-140 under the manual clock: the
// values that reach the CSV, blocks and cycles, synchronisation, the raw file and its replay,
// a stop request, the DAC and the digital lines.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "AcquireCommand.h"
#include "CommandLine.h"
#include "CsvWriter.h"
#include "DacCommand.h"
#include "DioCommand.h"
#include "ManualSimulator.h"
#include "ReplayCommand.h"
#include "TableText.h"
#include "ToolErrors.h"
#include "FileSizeLimit.h"

using namespace vexa;
using namespace vexa::measure;
using namespace measuretest;

namespace {

// Default signals of the simulated module: X4 (input 3) holds 1 V, X6 (input 5) counts.
constexpr uint32_t CountingInput = 5;
constexpr uint32_t DcInput = 3;
// A 1 V DC level on the ±10 V range is 1 × 8000 / 10 = 800 codes, the value the tests expect from
// X4.
constexpr double DcVolts = 1.0;

// Fixture for the per-command tests; Options and DcValue give the settings and the expected values
// that most tests start from.
class MeasureAcquireOnSimulator : public TManualSimulator {
protected:
    // Defaults to 100 kHz and a CSV in the scratch directory; tests override the rate, length,
    // paths and sync as they need.
    TAcquireOptions Options(const std::string& table, TFormatData unit)
    {
        TAcquireOptions o;
        o.Table = ParseControlTable(table);
        o.Unit = unit;
        o.RateKHz = 100.0;
        o.CsvPath = Dir.File("m.csv");
        return o;
    }

    // Expected value of a DC input on range code r in the unit, through the identity calibration.
    static double DcValue(double volts, uint32_t word, TFormatData unit)
    {
        // The expected code is volts × 8000 / range, rounded; the unit value is that code times
        // range / 8000. For 1 V on the 2.5 V range this gives 3200 codes, 1000 mV or 1.0 V.
        const double range = E140VoltageList[ControlWordRange(word)];
        const double code = std::round(volts * 8000.0 / range);
        switch (unit) {
        case TFormatData::Code: return code;
        case TFormatData::mV: return code * (range / 8000.0 * 1000.0);
        case TFormatData::V: return code * (range / 8000.0);
        }
        // Only reached for a unit outside the three cases.
        return 0.0;
    }

    TScratchDir Dir;
};

// Repeated for each unit, with the simulator reset each time, so a column's title and values are
// checked in code, mV and V.
TEST_F(MeasureAcquireOnSimulator, TheCsvHoldsTheFramesAndValuesOfKnownSignals)
{
    for (const TFormatData unit : {TFormatData::Code, TFormatData::mV, TFormatData::V}) {
        SCOPED_TRACE(UnitName(unit));
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        // Counting input first, then the DC input on two ranges, then the counting input again:
        // one list feeds two columns.
        TAcquireOptions o = Options("X6:10,X4:10,X4:2.5,X6:10", unit);
        o.Frames = 1000;
        Out.str("");
        ASSERT_EQ(RunAcquire(o, Context), ExitOk) << Err.str();
        const TCsv csv = ReadCsv(o.CsvPath);
        ASSERT_TRUE(csv.WellFormed) << csv.Problem;
        // One title per table entry: the counting input takes columns 0 and 3.
        ASSERT_EQ(csv.Titles.size(), 4u);
        EXPECT_EQ(csv.Titles[0], "X6 ±10V [" + UnitName(unit) + "]");
        EXPECT_EQ(csv.Titles[2], "X4 ±2.5V [" + UnitName(unit) + "]");
        ASSERT_EQ(csv.Rows.size(), o.Frames);
        // In code units one count is 1. Otherwise DcValue of 1 V on word 0 divided by its 800
        // codes gives one code's worth in the unit, for example 10 / 8000 V in volts.
        const double perCode = unit == TFormatData::Code ? 1.0 : DcValue(1.0, 0, unit) / 800.0;
        for (size_t f = 0; f < csv.Rows.size(); ++f) {
            // The counting input's samples alternate between its two positions.
            ASSERT_DOUBLE_EQ(csv.Rows[f][0], CountCode(2 * f) * perCode) << "frame " << f;
            ASSERT_DOUBLE_EQ(csv.Rows[f][3], CountCode(2 * f + 1) * perCode) << "frame " << f;
            // The same 1 V on the ±10 V and ±2.5 V ranges gives 800 and 3200 codes in the two DC
            // columns.
            ASSERT_DOUBLE_EQ(csv.Rows[f][1], DcValue(DcVolts, o.Table[1], unit)) << "frame " << f;
            ASSERT_DOUBLE_EQ(csv.Rows[f][2], DcValue(DcVolts, o.Table[2], unit)) << "frame " << f;
        }
        EXPECT_NE(Out.str().find("frames: 1000\n"), std::string::npos) << Out.str();
        EXPECT_NE(Out.str().find("lost samples: 0\n"), std::string::npos) << Out.str();
    }
}

// Three blocks of 150 frames must form one unbroken count of 450 frames, and the input stream must
// be idle afterwards.
TEST_F(MeasureAcquireOnSimulator, CycleBlocksFollowEachOtherWithoutAGap)
{
    TAcquireOptions o = Options("X6,X4", TFormatData::Code);
    o.Frames = 150;
    o.Cycle = 3;
    TCollectedFrames data(o.Table.size());
    const TAcquireResult r = Acquire(o, Context, data);
    EXPECT_FALSE(r.Interrupted);
    EXPECT_TRUE(r.Failure.empty()) << r.Failure;
    EXPECT_EQ(r.LostSamples, 0u);
    EXPECT_EQ(r.Frames, o.Frames * o.Cycle);
    ASSERT_EQ(data.Count(), o.Frames * o.Cycle);
    for (size_t f = 0; f < data.Count(); ++f) ASSERT_EQ(data.At(f, 0), CountCode(f)) << "frame " << f;
    EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_IDLE);
}

// Two entries × (2^23 + 1) frames give 2^24 + 2 samples, just past 2^24, so the run cannot be held
// whole and must be streamed.
TEST_F(MeasureAcquireOnSimulator, AMeasurementLongerThanTheRingStreamsEveryFrameOnceAndStopsOnTheCount)
{
    // 2^24 samples and more: once refused by the driver, now Cycle blocks written as they come.
    TAcquireOptions o = Options("X6,X4", TFormatData::Code);
    o.RateKHz = 200.0;
    o.Frames = (uint64_t{1} << 23) + 1;
    TCollectedFrames data(o.Table.size());
    const TAcquireResult r = Acquire(o, Context, data);
    EXPECT_TRUE(r.Failure.empty()) << r.Failure;
    EXPECT_EQ(r.LostSamples, 0u);
    EXPECT_EQ(r.Frames, o.Frames);
    ASSERT_EQ(data.Count(), o.Frames);
    for (size_t f = 0; f < data.Count(); ++f) {
        ASSERT_EQ(data.At(f, 0), CountCode(f)) << "frame " << f;
        ASSERT_EQ(data.At(f, 1), 800.0) << "frame " << f;
    }
    // Handed over step by step, not held until the end.
    EXPECT_GT(data.Blocks, 1000u);
    EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_IDLE);
}

// The run should end on the first whole 32-frame block past its time. At 10 kHz for 50 ms the due
// count is 500 frames per cycle, so the count must be a multiple of 32 from 500 up to 563 for one
// cycle, and from 1000 up to 1127 for two.
TEST_F(MeasureAcquireOnSimulator, ATimedMeasurementEndsOnAWholeBlockAfterItsTime)
{
    for (const uint32_t cycle : {1u, 2u}) {
        SCOPED_TRACE(cycle);
        TAcquireOptions o = Options("X6", TFormatData::Code);
        o.RateKHz = 10.0;
        o.TimeMs = 50;
        o.Cycle = cycle;
        TCollectedFrames data(o.Table.size());
        const TAcquireResult r = Acquire(o, Context, data);
        EXPECT_TRUE(r.Failure.empty()) << r.Failure;
        EXPECT_EQ(r.LostSamples, 0u);
        const size_t due = static_cast<size_t>(o.TimeMs * *o.RateKHz) * cycle;
        EXPECT_EQ(data.Count(), r.Frames);
        EXPECT_EQ(data.Count() % 32, 0u);
        EXPECT_GE(data.Count(), due);
        EXPECT_LT(data.Count(), due + 2 * 32 * cycle);
        for (size_t f = 0; f < data.Count(); ++f) ASSERT_EQ(data.At(f, 0), CountCode(f)) << "frame " << f;
    }
}

// BeforePump runs before each pump: for the first 20 pumps the stream must still wait, at pump 20
// the pulse is fired, and the run then has to go on past it.
TEST_F(MeasureAcquireOnSimulator, TtlStartWaitsForThePulse)
{
    TAcquireOptions o = Options("X6", TFormatData::Code);
    o.Sync = TSyncMode::Ttl;
    o.Frames = 200;
    BeforePump = [this](TVexaLComp&) {
        if (Pumps < 20) {
            EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_WAITING) << "pump " << Pumps;
        } else if (Pumps == 20) {
            ASSERT_EQ(lcompsim_fire_ttl(0), LCOMPSIM_OK);
        }
    };
    TCollectedFrames data(o.Table.size());
    const TAcquireResult r = Acquire(o, Context, data);
    EXPECT_TRUE(r.Failure.empty()) << r.Failure;
    EXPECT_GT(Pumps, 20);
    ASSERT_EQ(data.Count(), o.Frames);
    // Nothing was sampled before the pulse: the count starts at the beginning.
    for (size_t f = 0; f < data.Count(); ++f) ASSERT_EQ(data.At(f, 0), CountCode(f));
    EXPECT_NE(Err.str().find("waiting for the trigger: a TTL start pulse"), std::string::npos) << Err.str();
}

// For each analog mode the input is held on one side of 1 V and then moved, and the stream must
// start exactly one pump after the step that satisfies the mode.
TEST_F(MeasureAcquireOnSimulator, EachAnalogModeStartsWhenTheSyncChannelDoesWhatItWaitsFor)
{
    // X1 (input 0) carries a DC level changed at given pumps; the threshold is 1 V on its 2.5 V
    // range. Level modes start as soon as the level is on their side, transition modes only when
    // it crosses from the other side.
    struct Step {
        int Pump;
        double Volts;
    };
    struct Case {
        TSyncMode Mode;
        const char* Says;
        std::vector<Step> Levels;
        int TriggerPump;
    };
    // TriggerPump is the pump at which the step that should fire is set; a value of 0 means the
    // first level already satisfies a level mode.
    const std::vector<Case> cases = {
        {TSyncMode::AnalogAbove, "at or above", {{0, 0.5}, {10, 1.5}}, 10},
        {TSyncMode::AnalogAbove, "at or above", {{0, 1.5}}, 0},
        {TSyncMode::AnalogBelow, "at or below", {{0, 1.5}, {10, 0.5}}, 10},
        {TSyncMode::AnalogBelow, "at or below", {{0, 0.5}}, 0},
        {TSyncMode::AnalogRise, "rising through", {{0, 1.5}, {10, 0.5}, {20, 1.5}}, 20},
        {TSyncMode::AnalogFall, "falling through", {{0, 0.5}, {10, 1.5}, {20, 0.5}}, 20},
    };
    // A long measurement, and one so short that the step that brings its first samples ends it.
    for (const Case& c : cases) {
        // With 10 frames, the step that brings the first samples also completes the measurement.
        for (const uint64_t frames : {uint64_t{100}, uint64_t{10}}) {
            SCOPED_TRACE(std::string(c.Says) + " triggered at pump " + std::to_string(c.TriggerPump) + ", " +
                         std::to_string(frames) + " frames");
            ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
            ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
            // The fixture is shared across every iteration, so the pump count and the error text
            // are cleared each time.
            Pumps = 0;
            Err.str("");
            TAcquireOptions o = Options("X6,X1:2.5", TFormatData::Code);
            o.Sync = c.Mode;
            // The sync channel is the table's second entry, which lets the fired level be checked
            // in that column.
            o.SyncChannel = ParseChannelEntry("X1:2.5", "--sync-channel");
            o.ThresholdMv = 1000;
            o.Frames = frames;
            double level = 0.0;
            // The level is captured by reference, so after Acquire it holds the last level set,
            // the one that fired the trigger.
            BeforePump = [&](TVexaLComp&) {
                for (const Step& step : c.Levels)
                    if (step.Pump == Pumps) {
                        level = step.Volts;
                        ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_DC, 0, 0, level), LCOMPSIM_OK);
                    }
                // The levels take effect in the pump after which they are set.
                if (Pumps <= c.TriggerPump) {
                    // Still waiting up to and including TriggerPump, started at TriggerPump + 1.
                    EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_WAITING) << "pump " << Pumps;
                } else if (Pumps == c.TriggerPump + 1) {
                    EXPECT_NE(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_WAITING) << "pump " << Pumps;
                }
            };
            TCollectedFrames data(o.Table.size());
            const TAcquireResult r = Acquire(o, Context, data);
            EXPECT_TRUE(r.Failure.empty()) << r.Failure;
            ASSERT_EQ(data.Count(), o.Frames);
            // Every frame was sampled after the trigger, at the level that fired it.
            for (double v : data.Column(1)) ASSERT_EQ(v, DcValue(level, o.Table[1], TFormatData::Code));
            EXPECT_NE(Err.str().find(std::string("waiting for the trigger: X1:2.5 ") + c.Says + " 1000 mV"),
                      std::string::npos)
                << Err.str();
            // Said once, whenever the trigger fired.
            const std::string err = Err.str();
            const std::string line = "vexa-measure: triggered\n";
            const size_t said = err.find(line);
            ASSERT_NE(said, std::string::npos) << err;
            // A second search starting after the first match must find nothing.
            EXPECT_EQ(err.find(line, said + line.size()), std::string::npos) << err;
        }
    }
}

// Acquire writes a raw file next to the CSV; a replay of the raw file with the same table, unit
// and printed calibration must produce the same CSV byte for byte.
TEST_F(MeasureAcquireOnSimulator, RawFileThenReplayGivesTheSameCsv)
{
    struct Case {
        const char* Name;
        const char* Devices;  // VEXA_SIM_DEVICES
        TFormatData Unit;
        bool Timed;
    };
    // The calibrated case runs a module with coefficients of its own; the timed case ends on time
    // instead of on a frame count.
    for (const Case c : {Case{"Volts", nullptr, TFormatData::V, false},
                         Case{"Calibrated", "0:E140,koefadc=3/-2/1.5/0/1.01/0.98/1.002/1", TFormatData::mV, false},
                         Case{"Timed", nullptr, TFormatData::V, true}}) {
        SCOPED_TRACE(c.Name);
        if (c.Devices != nullptr) {
            ASSERT_EQ(setenv("VEXA_SIM_DEVICES", c.Devices, 1), 0);
        }
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        unsetenv("VEXA_SIM_DEVICES");
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        TAcquireOptions o = Options("X1-Y1:10,X2:2.5,X6,X1-Y1:0.625", c.Unit);
        if (c.Timed) {
            o.RateKHz = 20.0;
            o.TimeMs = 40;
        } else {
            o.Frames = 777;
        }
        o.RawPath = Dir.File("m.raw");
        Out.str("");
        ASSERT_EQ(RunAcquire(o, Context), ExitOk) << Err.str();
        const TCsv acquired = ReadCsv(o.CsvPath);
        ASSERT_TRUE(acquired.WellFormed) << acquired.Problem;
        ASSERT_GT(acquired.Rows.size(), 0u);
        // Two bytes per sample: 777 frames × 4 entries × 2 = 6216 bytes.
        EXPECT_EQ(std::filesystem::file_size(o.RawPath), acquired.Rows.size() * o.Table.size() * 2);
        // The coefficients are taken back from the summary line; 13 is the length of "calibration:
        // ".
        const size_t k = Out.str().find("calibration: ");
        ASSERT_NE(k, std::string::npos);
        std::vector<float> koef;
        for (const std::string& field : SplitFields(Out.str().substr(k + 13, Out.str().find('\n', k) - k - 13)))
            koef.push_back(std::stof(field));

        // Table, unit and coefficients are the same as at acquisition, so only the raw codes
        // separate the two CSVs.
        TReplayOptions ro;
        ro.File = o.RawPath;
        ro.Table = o.Table;
        ro.Unit = c.Unit;
        ro.Koef = koef;
        ro.CsvPath = Dir.File("replayed.csv");
        ASSERT_EQ(RunReplay(ro, Context), ExitOk);
        EXPECT_EQ(ReadFile(ro.CsvPath), ReadFile(o.CsvPath));
        if (c.Devices != nullptr) {
            // Without the module's calibration the replay differs: the coefficients matter.
            ro.Koef.clear();
            ASSERT_EQ(RunReplay(ro, Context), ExitOk);
            EXPECT_NE(ReadFile(ro.CsvPath), ReadFile(o.CsvPath));
        }
    }
}

// A stop after 37 pumps must leave only whole frames in both files, and the raw file's replay must
// reproduce the CSV.
TEST_F(MeasureAcquireOnSimulator, AStopRequestWritesTheCompleteFramesMeasuredSoFar)
{
    TAcquireOptions o = Options("X6,X4,X6", TFormatData::Code);
    o.RateKHz = 10.0;
    o.TimeMs = 60000;
    o.RawPath = Dir.File("m.raw");
    StopAfterPumps = 37;
    ASSERT_EQ(RunAcquire(o, Context), ExitInterrupted);
    EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_IDLE);
    const TCsv csv = ReadCsv(o.CsvPath);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    // 37 ms at 10 kHz: 370 samples of 3-sample frames, the last one incomplete.
    ASSERT_EQ(csv.Rows.size(), 370u / 3u);
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        // Entries 0 and 2 are both X6, so each frame takes two consecutive counts.
        ASSERT_EQ(csv.Rows[f][0], CountCode(2 * f));
        ASSERT_EQ(csv.Rows[f][2], CountCode(2 * f + 1));
    }
    EXPECT_NE(Err.str().find(std::to_string(csv.Rows.size()) + " complete frames written"), std::string::npos)
        << Err.str();
    // The raw file holds the same complete frames; its replay gives the same CSV.
    EXPECT_EQ(std::filesystem::file_size(o.RawPath), 370u / 3u * 3u * 2);
    StopAfterPumps = -1;
    // Empty coefficients here, as the default module used for this run was not given any.
    TReplayOptions ro{o.RawPath, o.Table, o.Unit, {}, Dir.File("replayed.csv")};
    ASSERT_EQ(RunReplay(ro, Context), ExitOk);
    EXPECT_EQ(ReadFile(ro.CsvPath), ReadFile(o.CsvPath));
}

TEST_F(MeasureAcquireOnSimulator, ModulesAreFoundBySerialSlotOrAsTheFirstE140)
{
    // A second E14-140 is plugged at slot 5 with its own serial and slot 0 is emptied, so only the
    // slot-5 module is left.
    lcompsim_device d{};
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 5, &d), LCOMPSIM_OK);
    std::snprintf(d.serial, sizeof d.serial, "%s", "1D000005");
    ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);

    TAcquireOptions o = Options("X4", TFormatData::Code);
    o.Frames = 10;
    TCollectedFrames ignored(1);
    EXPECT_NE(Acquire(o, Context, ignored).Module.find("1D000005 (slot 5)"), std::string::npos);
    // The serial is given in lower case and is still found.
    o.Module.Serial = "1d000005";
    EXPECT_NE(Acquire(o, Context, ignored).Module.find("(slot 5)"), std::string::npos);
    o.Module = {};
    o.Module.Slot = 5;
    EXPECT_NE(Acquire(o, Context, ignored).Module.find("1D000005"), std::string::npos);

    struct Case {
        TModuleChoice Choice;
        const char* Message;
    };
    // The serial belongs to no plugged module, and slot 0 was emptied above; each choice must
    // throw with its exact message.
    for (const Case& c : {Case{{std::string("1D356895"), std::nullopt}, "no E14-140 module with serial number 1D356895 found"},
                          Case{{std::nullopt, 0}, "no E14-140 module at slot 0"}}) {
        o.Module = c.Choice;
        try {
            Acquire(o, Context, ignored);
            ADD_FAILURE() << "no failure for " << c.Message;
        } catch (const TToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // With slot 5 unplugged as well, no module is left at all.
    ASSERT_EQ(lcompsim_unplug(5), LCOMPSIM_OK);
    o.Module = {};
    try {
        Acquire(o, Context, ignored);
        ADD_FAILURE() << "no failure without a module";
    } catch (const TToolError& e) {
        EXPECT_EQ(std::string(e.what()), "no E14-140 module found");
    }
}

TEST_F(MeasureAcquireOnSimulator, ARefusedSetUpIsReportedWithTheComponentsTextAndLeavesTheFilesAlone)
{
    // The next FillDAQparameters call is refused, and the thrown text must contain the component's
    // own text for erInitParam.
    ASSERT_EQ(lcompsim_fail_next("FillDAQparameters", 0, 1), LCOMPSIM_OK);
    TAcquireOptions o = Options("X4", TFormatData::Code);
    o.Frames = 10;
    TCollectedFrames ignored(1);
    try {
        Acquire(o, Context, ignored);
        ADD_FAILURE() << "the refused set-up went unnoticed";
    } catch (const TToolError& e) {
        EXPECT_NE(std::string(e.what()).find(TVexa::TextError(erInitParam)), std::string::npos) << e.what();
    }
    // Refused after the outputs were opened: the existing CSV keeps its contents, the raw file
    // that was not there is not left behind.
    { std::ofstream(o.CsvPath) << "precious\n"; }
    o.RawPath = Dir.File("m.raw");
    ASSERT_EQ(lcompsim_fail_next("FillDAQparameters", 0, 1), LCOMPSIM_OK);
    EXPECT_THROW(RunAcquire(o, Context), TToolError);
    EXPECT_EQ(ReadFile(o.CsvPath), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(o.RawPath));
}


TEST_F(MeasureAcquireOnSimulator, AnOutputThatFailsEndsTheMeasurementAndTheSummaryCountsWhatWasWritten)
{
    // 64 KiB, well below the 500 kB of CSV and 200 kB of raw file that 50000 frames would need.
    constexpr rlim_t LimitBytes = 64 << 10;
    for (const bool csv : {true, false}) {
        SCOPED_TRACE(csv ? "CSV" : "raw file");
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Out.str("");
        Err.str("");
        TAcquireOptions o = Options("X6,X4", TFormatData::Code);
        o.Frames = 50000;  // 500 kB of CSV, 200 kB of raw file
        if (!csv) {
            o.CsvPath.clear();
            o.RawPath = Dir.File("m.raw");
        }
        const std::string file = csv ? o.CsvPath : o.RawPath;
        int code = -1;
        {
            // The limit object exists only around the run.
            const TFileSizeLimit limit(LimitBytes);
            code = RunAcquire(o, Context);
        }
        EXPECT_EQ(code, ExitFailure);
        EXPECT_NE(Err.str().find("vexa-measure: cannot write " + file + ": File too large\n"), std::string::npos)
            << Err.str();
        EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_IDLE);
        // The summary counts each frame written once, in "frames" and in every channel's count.
        const long long written = SummaryFrames(Out.str());
        EXPECT_GT(written, 0) << Out.str();
        EXPECT_LT(written, static_cast<long long>(o.Frames)) << Out.str();
        for (const char* title : {"X6 ±10V [code]", "X4 ±10V [code]"}) {
            const std::vector<std::string> stats = StatsFields(Out.str(), title);
            ASSERT_EQ(stats.size(), 5u) << Out.str();
            EXPECT_EQ(stats[0], std::to_string(written)) << title;
        }
        // And the file holds those frames, in order.
        const std::string text = ReadFile(file);
        // The writes fill the file exactly to the limit before failing.
        EXPECT_EQ(text.size(), LimitBytes);
        std::vector<double> counting;
        if (csv) {
            std::istringstream lines(text);
            std::string line;
            // The first line holds the titles.
            std::getline(lines, line);
            while (counting.size() < static_cast<size_t>(written) && std::getline(lines, line)) {
                // A line that ends at end of file had no newline, meaning the limit cut it, and it
                // must not have been counted.
                ASSERT_FALSE(lines.eof()) << "a counted frame was cut: " << line;
                counting.push_back(std::stod(line));
                ASSERT_EQ(line.substr(line.find(',')), ",800") << line;
            }
        } else {
            // 4 bytes per frame, two 16-bit codes; the counting input first, then X4 at 800.
            ASSERT_GE(text.size(), static_cast<size_t>(written) * 4);
            for (long long f = 0; f < written; ++f) {
                int16_t pair[2];
                std::memcpy(pair, text.data() + f * 4, sizeof pair);
                counting.push_back(pair[0]);
                ASSERT_EQ(pair[1], 800) << f;
            }
        }
        ASSERT_EQ(counting.size(), static_cast<size_t>(written));
        for (size_t f = 0; f < counting.size(); ++f) ASSERT_EQ(counting[f], CountCode(f)) << "frame " << f;
    }
}

TEST_F(MeasureAcquireOnSimulator, ARecordingThatCannotBeWrittenEndsTheMeasurementWithTheFileAndTheOsError)
{
    TAcquireOptions o = Options("X6,X4", TFormatData::Code);
    // 200000 frames × 2 entries × 2 bytes; the 64 KiB limit cuts the recording long before the
    // end.
    o.Frames = 200000;  // 800 kB of codes
    o.CsvPath.clear();
    o.H5Path = Dir.File("m.h5");
    int code = -1;
    {
        const TFileSizeLimit limit(64 << 10);
        code = RunAcquire(o, Context);
    }
    EXPECT_EQ(code, ExitFailure);
    EXPECT_NE(Err.str().find("vexa-measure: cannot write " + o.H5Path + ": File too large\n"), std::string::npos)
        << Err.str();
    EXPECT_EQ(lcompsim_stream_state(0, 1), LCOMPSIM_STREAM_IDLE);
    // Said once, as the command's own message: HDF5 prints nothing of its own.
    EXPECT_EQ(Err.str().find("HDF5-DIAG"), std::string::npos) << Err.str();
}

// The module is unplugged at pump 30 of a minute-long run, which must fail with the disconnection
// message. The CSV must keep the counted frames from before it, from the start and in order.
TEST_F(MeasureAcquireOnSimulator, AnUnpluggedModuleEndsTheMeasurementWithWhatCameBefore)
{
    TAcquireOptions o = Options("X6", TFormatData::Code);
    o.RateKHz = 10.0;
    o.TimeMs = 60000;
    BeforePump = [this](TVexaLComp&) {
        if (Pumps == 30) {
            ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
        }
    };
    // Past the connection check's 500 ms the component notices the loss.
    EXPECT_EQ(RunAcquire(o, Context), ExitFailure);
    EXPECT_NE(Err.str().find("the module was disconnected"), std::string::npos) << Err.str();
    const TCsv csv = ReadCsv(o.CsvPath);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    EXPECT_GT(csv.Rows.size(), 0u);
    for (size_t f = 0; f < csv.Rows.size(); ++f) ASSERT_EQ(csv.Rows[f][0], CountCode(f));
}

class MeasureDacOnSimulator : public TManualSimulator {
protected:
    // Reads what the simulator drives on the output, in volts; the code is not used.
    static double OutputVolts(uint32_t channel)
    {
        int32_t code = 0;
        double volts = 0.0;
        EXPECT_EQ(lcompsim_dac_output(0, channel, &code, &volts), LCOMPSIM_OK);
        return volts;
    }
};

// The second run asks for millivolts, so -250 and 4000 must come out as -0.25 V and 4.0 V.
TEST_F(MeasureDacOnSimulator, BothOutputsSetOnce)
{
    TDacOptions o;
    o.Out0 = 1.5;
    o.Out1 = -2.0;
    ASSERT_EQ(RunDac(o, Context), ExitOk);
    EXPECT_NEAR(OutputVolts(0), 1.5, 1e-3);
    EXPECT_NEAR(OutputVolts(1), -2.0, 1e-3);
    o.Unit = TFormatData::mV;
    o.Out0 = -250;
    o.Out1 = 4000;
    ASSERT_EQ(RunDac(o, Context), ExitOk);
    EXPECT_NEAR(OutputVolts(0), -0.25, 1e-3);
    EXPECT_NEAR(OutputVolts(1), 4.0, 1e-3);
}

TEST_F(MeasureDacOnSimulator, AModuleWithoutDacRefusesWithTheComponentsText)
{
    lcompsim_device d{};
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &d), LCOMPSIM_OK);
    // The replacement slot-0 module has no DAC, and both a single setting and a stream must be
    // refused with the component's erNotSupported text.
    d.dac_fitted = 0;
    ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
    TDacOptions once;
    TDacOptions stream;
    stream.Stream = true;
    stream.Amplitude = 1;
    stream.FrequencyHz = 10;
    for (const TDacOptions& o : {once, stream}) {
        try {
            RunDac(o, Context);
            ADD_FAILURE() << "no failure without a DAC";
        } catch (const TToolError& e) {
            EXPECT_NE(std::string(e.what()).find(TVexa::TextError(erNotSupported)), std::string::npos) << e.what();
        }
    }
}

TEST_F(MeasureDacOnSimulator, AStreamPlaysTheWaveformContinuouslyUntilStopped)
{
    struct Case {
        TWaveKind Wave;
        unsigned Channels;
    };
    // Channels is a bit mask: 3 plays both outputs, 1 only output 0, 2 only output 1.
    for (const Case c : {Case{TWaveKind::Sine, 3}, Case{TWaveKind::Triangle, 1}, Case{TWaveKind::Square, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.Wave));
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        TDacOptions o;
        o.Stream = true;
        o.Wave = c.Wave;
        o.Amplitude = 2.0;
        o.Offset = 0.5;
        // A period that does not divide the ring buffer: stale steps would play the wrong phase.
        o.FrequencyHz = 30.0;
        o.Channels = c.Channels;
        // 200 kHz words, the two channels alternating: 100 kHz frames.
        const TWaveform expected(c.Wave, o.Amplitude, o.Offset, o.FrequencyHz, 100000.0);
        uint64_t start = 0;
        int checked = 0;
        Pumps = 0;
        StopAfterPumps = 500;  // 500 ms: the 164 ms ring buffer is played three times over
        BeforePump = [&](TVexaLComp&) {
            const uint64_t now = lcompsim_now_us();
            // The first pump only fixes the time the others are measured from.
            if (Pumps == 0) {
                start = now;
                return;
            }
            // The frame being played; the square wave is compared away from its edges.
            const uint64_t frame = (now - start) / 10;
            // The fraction of a period reached at that frame; for 30 Hz, frame 50000 is at 15
            // periods, phase 0.
            const double phase = std::fmod(o.FrequencyHz * static_cast<double>(frame) / 100000.0, 1.0);
            // The square wave is skipped within 0.01 of a period of its edges, where a small
            // timing offset would flip its value.
            if (c.Wave == TWaveKind::Square && (std::fabs(phase - 0.5) < 0.01 || phase < 0.01 || phase > 0.99)) return;
            // The steepest slope of the wave, 2π·f·A, times 40 µs, plus 2 mV: for 30 Hz and 2 V
            // that is about 0.0171 V.
            const double tolerance = 2.0 * std::numbers::pi * o.FrequencyHz * o.Amplitude * 2 * 10e-6 * 2 + 2e-3;
            for (uint32_t ch = 0; ch < 2; ++ch) {
                // An output the mask does not select must stay at 0 V.
                const double want = (c.Channels & (1u << ch)) != 0 ? expected.Sample(frame) : 0.0;
                ASSERT_NEAR(OutputVolts(ch), want, tolerance) << "channel " << ch << " at " << now - start << " us";
            }
            ++checked;
        };
        ASSERT_EQ(RunDac(o, Context), ExitOk) << Err.str();
        // About 499 pumps follow the first; more than 400 must have been checked after the square
        // wave's edges were skipped.
        EXPECT_GT(checked, 400);
        // When the stream stops, the output stream must be idle and both outputs back at 0 V.
        EXPECT_EQ(lcompsim_stream_state(0, 2), LCOMPSIM_STREAM_IDLE);
        EXPECT_NEAR(OutputVolts(0), 0.0, 1e-3);
        EXPECT_NEAR(OutputVolts(1), 0.0, 1e-3);
    }
}

TEST_F(MeasureDacOnSimulator, AStreamWithADurationStopsByItself)
{
    TDacOptions o;
    o.Stream = true;
    o.Amplitude = 1.0;
    o.FrequencyHz = 100.0;
    o.DurationMs = 40;
    ASSERT_EQ(RunDac(o, Context), ExitOk);
    // One pump per millisecond, as the 370 samples after 37 pumps at 10 kHz show above, so 40 ms
    // ends after 40 or 41 pumps.
    EXPECT_GE(Pumps, 40);
    EXPECT_LE(Pumps, 41);
}

TEST_F(MeasureDacOnSimulator, DigitalOutputsWrittenAndInputsRead)
{
    TDioOptions o;
    o.Write = 0xA5C3;
    ASSERT_EQ(RunDio(o, Context), ExitOk);
    uint16_t word = 0;
    int32_t enabled = 0;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0xA5C3);
    // The outputs were enabled while the command ran: they drove the inputs it read.
    EXPECT_NE(Out.str().find("inputs:  " + DigitalWordText(0xA5C3)), std::string::npos) << Out.str();

    // The reset clears the outputs written above, so the inputs read next come only from
    // lcompsim_set_dio_inputs.
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_dio_inputs(0, 0x00F0), LCOMPSIM_OK);
    Out.str("");
    ASSERT_EQ(RunDio(TDioOptions{}, Context), ExitOk);
    EXPECT_NE(Out.str().find("inputs:  " + DigitalWordText(0x00F0)), std::string::npos) << Out.str();
    // With nothing to write, the command reports only its inputs.
    EXPECT_EQ(Out.str().find("outputs:"), std::string::npos);
}

}  // namespace
