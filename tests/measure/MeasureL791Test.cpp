// vexa-measure's commands on the simulated L-791 (slot 1, serial 6A2B40917C) in-process under the
// manual clock: list, acquire by slot and serial, its raw records replayed to the values measured
// live, the DAC set once, the digital lines; what the L-791 refuses is said before anything runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DioCommand.h"
#include "L791Scan.h"
#include "ManualSimulator.h"
#include "TableText.h"
#include "ToolErrors.h"
#include "VexaL791.h"

using namespace vexa;
using namespace vexa::measure;
using namespace measuretest;

namespace {

// The L-791's place in the simulator's default set, matching "(slot 1)" in the acquire output.
constexpr uint32_t L791Slot = 1;
const std::string L791Serial = "6A2B40917C";

// The k-th conversion of an L-791 table entry whose input counts.
double L791CountCode(uint64_t k)
{
    // The code cycles through 0..8191, then wraps to -8191 with period 16383: k=0 gives
    // 8191%16383-8191=0, k=8191 gives 8191, k=8192 gives 0-8191=-8191.
    return static_cast<double>(static_cast<int64_t>((k + 8191) % 16383) - 8191);
}

class MeasureL791OnSimulator : public TManualSimulator {
protected:
    // Clears both streams first, so each assertion sees only this command's output; returns
    // RunCommandLine's exit code.
    int Run(std::vector<std::string> words)
    {
        Out.str("");
        Err.str("");
        return RunCommandLine(words, Context);
    }

    TScratchDir Dir;
};

TEST_F(MeasureL791OnSimulator, ListShowsTheL791AtItsSlot)
{
    ASSERT_EQ(Run({"list"}), ExitOk) << Err.str();
    // Tab-separated fields: kind, serial, name and slot.
    EXPECT_NE(Out.str().find("L791\t" + L791Serial + "\tL791\t1\n"), std::string::npos) << Out.str();
}

TEST_F(MeasureL791OnSimulator, AcquireBySlotOrSerialWritesEveryFrameOfTheCountingEntries)
{
    // Input 0 counts its conversions and input 2 holds 2.5 V; the table reads them as X1 and X3.
    ASSERT_EQ(lcompsim_set_signal(L791Slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(L791Slot, 2, LCOMPSIM_SIGNAL_DC, 0, 0, 2.5), LCOMPSIM_OK);
    struct Case {
        std::vector<std::string> Choice;
        std::string Rate;
    };
    // One case chooses the module by slot at 400 kHz, the other by serial at 200 kHz; both
    // overwrite the same CSV.
    for (const Case& c : {Case{{"--slot", "1"}, "400"}, Case{{"--serial", L791Serial}, "200"}}) {
        SCOPED_TRACE(c.Choice[1] + " at " + c.Rate + " kHz");
        std::vector<std::string> words{"acquire", "--kind", "l791", "--table", "X1,X3:5", "--frames", "30000",
                                       "--rate", c.Rate, "--unit", "code", "--csv", Dir.File("l.csv")};
        words.insert(words.end(), c.Choice.begin(), c.Choice.end());
        ASSERT_EQ(Run(words), ExitOk) << Err.str();
        EXPECT_NE(Out.str().find("module: L791 №" + L791Serial + " (slot 1)"), std::string::npos) << Out.str();
        EXPECT_NE(Out.str().find("rate: " + c.Rate + " kHz"), std::string::npos) << Out.str();
        EXPECT_NE(Out.str().find("table: X1:10,X3:5 (2 logical channels)"), std::string::npos) << Out.str();
        const TCsv csv = ReadCsv(Dir.File("l.csv"));
        ASSERT_TRUE(csv.WellFormed) << csv.Problem;
        ASSERT_EQ(csv.Titles, (std::vector<std::string>{"X1 ±10V [code]", "X3 ±5V [code]"}));
        // 30000 frames run past the count's period of 16383, so the wrap to -8191 is checked as
        // well.
        ASSERT_EQ(csv.Rows.size(), 30000u);
        for (size_t f = 0; f < csv.Rows.size(); ++f) {
            ASSERT_EQ(csv.Rows[f][0], L791CountCode(f)) << "frame " << f;
            ASSERT_NEAR(csv.Rows[f][1], 8191.0 / 2, 0.5) << "frame " << f;  // 2.5 V on the 5 V range
        }
    }
}

TEST_F(MeasureL791OnSimulator, ARawRecordingHoldsTheL791RecordsAndReplaysToTheLiveValues)
{
    ASSERT_EQ(lcompsim_set_signal(L791Slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(L791Slot, 1, LCOMPSIM_SIGNAL_SINE, 3.0, 1000.0, 0.0), LCOMPSIM_OK);
    const std::string table = "X1:10,X2:5,X1-Y1:1.25";
    const std::string live = Dir.File("live.csv"), raw = Dir.File("m.raw"), replayed = Dir.File("replayed.csv");
    ASSERT_EQ(Run({"acquire", "--kind", "l791", "--table", table, "--frames", "5000", "--rate", "400", "--csv", live,
                   "--raw", raw}),
              ExitOk)
        << Err.str();
    // 4-byte records: the code, then the table position of the word's entry.
    const std::string bytes = ReadFile(raw);
    // One record per table entry per frame: 5000 frames × 3 entries × the record size.
    ASSERT_EQ(bytes.size(), 5000u * 3 * sizeof(TL791MeasureRec));
    for (size_t i = 0; i < bytes.size() / sizeof(TL791MeasureRec); ++i) {
        TL791MeasureRec rec{};
        std::memcpy(&rec, bytes.data() + i * sizeof rec, sizeof rec);
        // Record i belongs to table position i%3 and frame i/3; only position 0 counts, so only
        // its data is checked against the count.
        ASSERT_EQ(rec.NumChannel, i % 3) << "record " << i;
        if (i % 3 == 0) {
            ASSERT_EQ(rec.Data, L791CountCode(i / 3)) << "record " << i;
        }
    }
    ASSERT_EQ(Run({"replay", raw, "--kind", "l791", "--table", table, "--csv", replayed}), ExitOk) << Err.str();
    // Replaying must reproduce the live CSV byte for byte, without a warning.
    EXPECT_EQ(ReadFile(replayed), ReadFile(live));
    EXPECT_EQ(Err.str().find("warning"), std::string::npos) << Err.str();

    // The component replays the file as its own measurement file: the same values again.
    TVexaL791 vexa(nullptr);
    vexa.SetSerNum(L791Serial);
    ASSERT_TRUE(vexa.Connect());
    TL791ADCProperty& adc = *vexa.ADC();
    adc.SetControlTable("0;65;224;");  // X1:10, X2:5, X1-Y1:1.25
    adc.SetADCControlCount(3);
    adc.SetFormatData(TFormatData::V);
    adc.SetMeasureFileName(raw);
    bool replayedByComponent = false;
    vexa.SetOnReadData([&](TObject*) { replayedByComponent = true; });
    // The replay happens during supervision steps: up to 100 pumps, each moving both clocks on 1
    // ms and running one CtrlVexa, until OnReadData reports that it is done.
    adc.SetFlagReStoreMeasureFromFile(true);
    for (int i = 0; i < 100 && !replayedByComponent; ++i) Context.Pump(vexa);
    ASSERT_TRUE(replayedByComponent);
    const TCsv csv = ReadCsv(live);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    // The two single-ended entries land in ADCSensors[0] and [1], the differential one in
    // ADCDiffSensors[0]; each must hold one value per CSV row.
    ASSERT_EQ(adc.ADCSensors[0].size(), csv.Rows.size());
    ASSERT_EQ(adc.ADCSensors[1].size(), csv.Rows.size());
    ASSERT_EQ(adc.ADCDiffSensors[0].size(), csv.Rows.size());
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        ASSERT_DOUBLE_EQ(adc.ADCSensors[0][f], csv.Rows[f][0]) << "frame " << f;
        ASSERT_DOUBLE_EQ(adc.ADCSensors[1][f], csv.Rows[f][1]) << "frame " << f;
        ASSERT_DOUBLE_EQ(adc.ADCDiffSensors[0][f], csv.Rows[f][2]) << "frame " << f;
    }
}

TEST_F(MeasureL791OnSimulator, ADigitalInputEntryIsAColumnOfInputWords)
{
    // The digital inputs hold this word for the whole run, so the DIN column must show it
    // unchanged in every frame.
    ASSERT_EQ(lcompsim_set_dio_inputs(L791Slot, 0xBEEF), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(L791Slot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    const std::string live = Dir.File("live.csv"), raw = Dir.File("m.raw"), replayed = Dir.File("replayed.csv");
    ASSERT_EQ(Run({"acquire", "--kind", "l791", "--table", "X1,DIN", "--frames", "3000", "--unit", "mV", "--csv", live,
                   "--raw", raw}),
              ExitOk)
        << Err.str();
    const TCsv csv = ReadCsv(live);
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    ASSERT_EQ(csv.Titles, (std::vector<std::string>{"X1 ±10V [mV]", "DIN [word]"}));
    ASSERT_EQ(csv.Rows.size(), 3000u);
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        // Codes scale to millivolts on the 10 V range as code × 10000 / 8191; for example, code
        // 8191 gives 10000 mV.
        ASSERT_NEAR(csv.Rows[f][0], L791CountCode(f) * 10000.0 / 8191.0, 1e-9) << "frame " << f;
        ASSERT_EQ(csv.Rows[f][1], 0xBEEF) << "frame " << f;
    }
    ASSERT_EQ(Run({"replay", raw, "--kind", "l791", "--table", "X1,DIN", "--unit", "mV", "--csv", replayed}), ExitOk)
        << Err.str();
    EXPECT_EQ(ReadFile(replayed), ReadFile(live));
    // The DIN column holds a raw input word, so replay must not judge it against a code's full
    // scale.
    EXPECT_EQ(Err.str().find("beyond the full scale"), std::string::npos) << "an input word is no code: " << Err.str();
}

TEST_F(MeasureL791OnSimulator, AnL791RecordingReadAsAnotherTableIsWarnedAbout)
{
    const std::string raw = Dir.File("m.raw");
    // 100 frames of two entries give 200 records; read as three per frame, that is 66 full frames
    // and 2 left over, hence the incomplete frame of 2 samples, and both problems are only
    // warnings.
    ASSERT_EQ(Run({"acquire", "--kind", "l791", "--table", "X1,X2", "--frames", "100", "--raw", raw}), ExitOk) << Err.str();
    ASSERT_EQ(Run({"replay", raw, "--kind", "l791", "--table", "X1,X2,X3"}), ExitOk) << Err.str();
    EXPECT_NE(Err.str().find("records name another table position than their place in the file"), std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("incomplete frame (2 samples)"), std::string::npos) << Err.str();
}

TEST_F(MeasureL791OnSimulator, DacSetOnceAndTheDigitalLines)
{
    // The outputs are set once; the simulator's output voltages must then be within 10 mV of those
    // asked for.
    ASSERT_EQ(Run({"dac", "--kind", "l791", "--out0", "1.5", "--out1", "-2"}), ExitOk) << Err.str();
    for (const auto& [channel, volts] : {std::pair{0u, 1.5}, std::pair{1u, -2.0}}) {
        int32_t code = 0;
        double out = 0.0;
        ASSERT_EQ(lcompsim_dac_output(L791Slot, channel, &code, &out), LCOMPSIM_OK);
        EXPECT_NEAR(out, volts, 1e-2) << "channel " << channel;
    }
    EXPECT_NE(Out.str().find("outputs set on L791 №" + L791Serial), std::string::npos) << Out.str();

    // The simulator must hold the word written, and the output must echo it in DigitalWordText's
    // form.
    ASSERT_EQ(Run({"dio", "--kind", "l791", "--write", "0xA5C3"}), ExitOk) << Err.str();
    uint16_t word = 0;
    int32_t enabled = 0;
    ASSERT_EQ(lcompsim_dio_outputs(L791Slot, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0xA5C3);
    EXPECT_NE(Out.str().find("outputs: " + DigitalWordText(0xA5C3)), std::string::npos) << Out.str();

    ASSERT_EQ(lcompsim_set_dio_inputs(L791Slot, 0x0F0F), LCOMPSIM_OK);
    // Reads the inputs of the module at slot 1; "inputs:" is followed by two spaces.
    ASSERT_EQ(Run({"dio", "--kind", "l791", "--slot", "1"}), ExitOk) << Err.str();
    EXPECT_NE(Out.str().find("inputs:  " + DigitalWordText(0x0F0F)), std::string::npos) << Out.str();
}

TEST_F(MeasureL791OnSimulator, WhatTheL791CannotDoIsABadArgument)
{
    struct Case {
        std::vector<std::string> Words;
        std::string Says;
    };
    // Each case is malformed for its kind: 400 kHz is accepted above but 401 is refused, "/8"
    // leaves frames without a value, and eight coefficients are given where sixteen are asked for.
    const std::vector<Case> cases = {
        {{"acquire", "--kind", "l791", "--table", "X1", "--frames", "10", "--sync", "analog"}, "no analog synchronisation"},
        {{"acquire", "--kind", "l791", "--table", "X1", "--frames", "10", "--rate", "401"}, "--rate"},
        {{"acquire", "--kind", "l791", "--table", "X1:10/8", "--frames", "10"}, "'X1:10/8' gives no value in every frame"},
        {{"acquire", "--kind", "e140", "--table", "X1:5", "--frames", "10"}, "unknown range '5'"},
        {{"acquire", "--kind", "l792", "--table", "X1", "--frames", "10"}, "--kind: 'l792' is not a module kind"},
        {{"dac", "--kind", "l791", "--wave", "sine", "--amplitude", "1", "--frequency", "10"}, "E14-140 only"},
        {{"replay", "x.raw", "--kind", "l791", "--table", "X1", "--koef", "0,0,0,0,1,1,1,1"}, "--koef: give 16 numbers"},
        {{"acquire", "--kind", "l791", "--table", "X1", "--frames", "10", "--timestamps"}, "--timestamps: give --csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Says);
        EXPECT_EQ(Run(c.Words), ExitUsage);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
        // After each refused command the simulator reports the L-791's stream idle, so nothing
        // started.
        EXPECT_EQ(lcompsim_stream_state(L791Slot, 1), LCOMPSIM_STREAM_IDLE);
    }
}

TEST_F(MeasureL791OnSimulator, NoL791AtTheSlotOrSerialAsked)
{
    // Well-formed arguments naming no L-791 give ExitFailure, not ExitUsage.
    ASSERT_EQ(Run({"dio", "--kind", "l791", "--slot", "0"}), ExitFailure);
    EXPECT_NE(Err.str().find("no L-791 module at slot 0"), std::string::npos) << Err.str();
    ASSERT_EQ(Run({"dio", "--kind", "l791", "--serial", "1D356895"}), ExitFailure);
    EXPECT_NE(Err.str().find("no L-791 module with serial number 1D356895 found"), std::string::npos) << Err.str();
}

}  // namespace
