// acquire --h5 on the simulated E14-140 and L-791 under the manual clock: the recording read back
// through the session's reader holds the module's identity, table, calibration and every frame
// of the CSV and raw file of the same run, in order; its replay, needing nothing else, writes
// them again; info describes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Hdf5Reading.h"
#include "L791Scan.h"
#include "ManualSimulator.h"
#include "TableText.h"
#include "ToolErrors.h"

using namespace vexa;
using namespace vexa::measure;
using namespace measuretest;

namespace {

// Fixture that runs whole command lines in-process on the manual-clock simulator. Each test reads
// what a command printed from Out and Err and keeps its files in the scratch directory Dir.
class MeasureRecordingOnSimulator : public TManualSimulator {
protected:
    // Both streams are emptied first so that SummaryValue and the checks on Err see only this
    // command's text; the result is the command's exit code, compared with ExitOk and the other
    // exit codes.
    int Run(std::vector<std::string> words)
    {
        Out.str("");
        Err.str("");
        return RunCommandLine(words, Context);
    }

    // The value after "NAME: " on a line of the summary.
    std::string SummaryValue(const std::string& name) const
    {
        // The key starts with a newline, so a name matches only at the start of a line and never
        // on the very first line. With "...\nframes: 777\n" in Out, SummaryValue("frames") gives
        // "777".
        const std::string text = Out.str(), key = "\n" + name + ": ";
        const size_t at = text.find(key);
        // A name that is not in the summary gives an empty string, which then fails the callers'
        // equality checks.
        if (at == std::string::npos) return {};
        const size_t from = at + key.size();
        // If the value is on the last line with no newline after it, find returns npos and substr
        // clamps the length, so the rest of the text is returned.
        return text.substr(from, text.find('\n', from) - from);
    }

    TScratchDir Dir;
};

// Codes of a raw measurement file: 16-bit codes of the E14-140, the code of each L-791 record.
std::vector<int32_t> RawCodes(const std::string& bytes, session::TFamily family)
{
    // The E14-140 file is read as consecutive 16-bit codes and the L-791 file as whole
    // TL791MeasureRec records. A trailing odd byte or partial record is dropped by the loop
    // bounds.
    std::vector<int32_t> codes;
    if (family == session::TFamily::E140) {
        for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
            int16_t code = 0;
            // memcpy instead of a cast, so reading the code does not depend on the byte offset's
            // alignment.
            std::memcpy(&code, bytes.data() + i, 2);
            codes.push_back(code);
        }
    } else {
        for (size_t i = 0; i + sizeof(TL791MeasureRec) <= bytes.size(); i += sizeof(TL791MeasureRec)) {
            TL791MeasureRec rec{};
            std::memcpy(&rec, bytes.data() + i, sizeof rec);
            codes.push_back(rec.Data);
        }
    }
    return codes;
}

// For each case a single acquire writes the CSV, the raw file and the recording together. The
// recording is then checked against the other two, replayed on its own, and described by info.
TEST_F(MeasureRecordingOnSimulator, TheRecordingHoldsTheCsvsFramesAndReplaysToTheSameCsvAndRawFile)
{
    struct Case {
        const char* Name;
        const char* Devices;  // VEXA_SIM_DEVICES, or the default set
        session::TFamily Family;
        const char* Serial;
        std::vector<std::string> Args;  // table, length, rate, unit
    };
    // Every case passes "--table", which the checks on the control words and on info rely on; the
    // second case runs three cycles on a calibrated module in mV.
    const Case cases[] = {
        {"E14-140 in volts", nullptr, session::TFamily::E140, "1D356895",
         {"--table", "X1-Y1:10,X2:2.5,X6,X1-Y1:0.625", "--frames", "777", "--rate", "100"}},
        {"E14-140 calibrated, in mV, timed over several blocks", "0:E140,koefadc=3/-2/1.5/0/1.01/0.98/1.002/1",
         session::TFamily::E140, "1D356895",
         {"--table", "X6,X4:2.5", "--time", "40", "--cycle", "3", "--rate", "20", "--unit", "mV"}},
        {"L-791 with its digital-input entry", nullptr, session::TFamily::L791, "6A2B40917C",
         {"--kind", "l791", "--table", "X1:10,X2:5,X1-Y1:1.25,DIN", "--frames", "5000", "--rate", "400"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The device set is in the environment only around the reset and is removed right after,
        // so the cases after it start from the default set.
        if (c.Devices != nullptr) {
            ASSERT_EQ(setenv("VEXA_SIM_DEVICES", c.Devices, 1), 0);
        }
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        unsetenv("VEXA_SIM_DEVICES");
        // Under the manual clock the run advances only as the fixture pumps, which makes each case
        // repeatable.
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        const std::string csv = Dir.File("live.csv"), raw = Dir.File("live.raw"), h5 = Dir.File("run.h5");
        std::vector<std::string> words = {"acquire", "--timestamps", "--csv", csv, "--raw", raw, "--h5", h5};
        words.insert(words.end(), c.Args.begin(), c.Args.end());
        ASSERT_EQ(Run(words), ExitOk) << Err.str();
        EXPECT_EQ(SummaryValue("h5"), h5);
        // The calibration as the summary printed it, compared below with the recording's
        // coefficients joined the same way through NumberText.
        const std::string koefText = SummaryValue("calibration");
        const TCsv live = ReadCsv(csv);
        ASSERT_TRUE(live.WellFormed) << live.Problem;
        ASSERT_GT(live.Rows.size(), 0u);

        // Read back: what the module was, what it measured with, every frame in order.
        const THdf5Reading reading(h5);
        ASSERT_EQ(reading.ModuleCount(), 1u);
        const TRecordedModule& m = reading.Module(0);
        EXPECT_EQ(m.Identity.Serial, c.Serial);
        EXPECT_EQ(m.Identity.Kind, c.Family == session::TFamily::E140 ? TModuleKind::E140 : TModuleKind::L791);
        EXPECT_FALSE(m.Identity.Name.empty());
        // Every case has "--table" followed by its value, so table + 1 is always a valid element.
        const auto table = std::find(c.Args.begin(), c.Args.end(), "--table");
        EXPECT_EQ(m.Settings.ControlWords, ParseControlTable(*(table + 1), c.Family));
        std::string koef;
        for (float k : m.Settings.Calibration) koef += (koef.empty() ? "" : ",") + NumberText(k);
        EXPECT_EQ(koef, koefText);
        EXPECT_EQ(m.Settings.SyncMode, vexa::TSyncMode::None);
        EXPECT_GT(m.Settings.NominalRateHz, 0.0);
        // One recorded frame per CSV row; the loop below indexes both by the same frame number.
        ASSERT_EQ(m.Frames, live.Rows.size());
        EXPECT_TRUE(reading.Gaps(0).empty());
        const size_t channels = m.Channels();
        // The whole code vector, its length included, must match the raw file decoded by RawCodes
        // for the module's family.
        EXPECT_EQ(reading.Codes32(0, 0, m.Frames), RawCodes(ReadFile(raw), c.Family));
        const std::vector<uint64_t> indexes = reading.FrameIndexes(0, 0, m.Frames);
        const std::vector<double> volts = reading.Volts(0, 0, m.Frames);
        // The recording gives volts; cases run with "--unit mV" wrote millivolts to the CSV, so
        // the recorded value is scaled by 1000 before comparing.
        const double perVolt = std::find(c.Args.begin(), c.Args.end(), "mV") != c.Args.end() ? 1000.0 : 1.0;
        for (size_t f = 0; f < m.Frames; ++f) {
            // Column 0 is the frame index, column 1 comes from --timestamps and is not compared
            // here, and the channels follow from column 2.
            ASSERT_EQ(live.Rows[f].size(), channels + 2);
            ASSERT_EQ(static_cast<double>(indexes[f]), live.Rows[f][0]) << "frame " << f;
            for (size_t ch = 0; ch < channels; ++ch) {
                const double expected = live.Rows[f][ch + 2];
                // The tolerance is relative above 1 and absolute below it: an expected 2500 mV
                // allows 0.0025, an expected 0.3 V allows 1e-6.
                ASSERT_NEAR(volts[f * channels + ch] * perVolt, expected, 1e-6 * std::max(1.0, std::abs(expected)))
                    << "frame " << f << ", channel " << ch;
            }
        }

        // Replayed with nothing but the file: the same CSV, timestamps included, and raw file.
        const std::string again = Dir.File("replayed.csv"), againRaw = Dir.File("replayed.raw");
        // Only the recording is given, with no table or calibration, so everything the replay
        // needs has to come from the file.
        std::vector<std::string> replay = {"replay", h5, "--timestamps", "--csv", again, "--raw", againRaw};
        // The unit is not taken from the file here; the mV case asks for it again so that the text
        // matches byte for byte.
        if (perVolt != 1.0) replay.insert(replay.end(), {"--unit", "mV"});
        ASSERT_EQ(Run(replay), ExitOk) << Err.str();
        EXPECT_EQ(ReadFile(again), ReadFile(csv));
        EXPECT_EQ(ReadFile(againRaw), ReadFile(raw));
        EXPECT_EQ(SummaryValue("frames"), std::to_string(live.Rows.size()));
        EXPECT_EQ(Err.str().find("warning"), std::string::npos) << Err.str();

        // Described: the module, its frames and blocks, nothing lost.
        ASSERT_EQ(Run({"info", h5}), ExitOk) << Err.str();
        // Each line only has to appear somewhere in info's output, so the order of the lines is
        // not checked.
        for (const std::string& line : std::vector<std::string>
             {"format: vexa-recording version 1\n", "modules: 1\n", "module " + std::string(c.Serial) + ":\n",
              "  kind: " + std::string(c.Family == session::TFamily::E140 ? "E14-140" : "L-791") + "\n",
              "  table: " + ReadableTable(m.Settings.ControlWords, c.Family) + " (" + ChannelCountText(channels) + ")\n",
              "  calibration: " + koefText + "\n", "  sync: none\n",
              "  frames: " + std::to_string(m.Frames) + "\n", "  blocks: " + std::to_string(m.Blocks.size()) + "\n",
              "  gaps: 0 (0 frames missing)\n", "  lost samples: 0\n"})
            EXPECT_NE(Out.str().find(line), std::string::npos) << line << Out.str();
    }
}

// StopAfterPumps = 37 makes the stop signal fire after 37 pumps, and the 60000 ms length ensures
// that only the stop can end the run. The CSV and the recording must then agree frame for frame.
TEST_F(MeasureRecordingOnSimulator, AStopRequestLeavesARecordingOfTheCompleteFramesWritten)
{
    const std::string csv = Dir.File("m.csv"), h5 = Dir.File("m.h5");
    StopAfterPumps = 37;
    ASSERT_EQ(Run({"acquire", "--table", "X6,X4,X6", "--rate", "10", "--time", "60000", "--unit", "code", "--csv", csv,
                   "--h5", h5}),
              ExitInterrupted);
    // Set back to -1 so the value does not carry over beyond this run.
    StopAfterPumps = -1;
    const TCsv live = ReadCsv(csv);
    ASSERT_TRUE(live.WellFormed) << live.Problem;
    ASSERT_GT(live.Rows.size(), 0u);
    const THdf5Reading reading(h5);
    ASSERT_EQ(reading.Module(0).Frames, live.Rows.size());
    // With --unit code the CSV holds raw codes, so they compare exactly with the recording's
    // 16-bit codes for all three entries.
    const std::vector<int16_t> codes = reading.Codes16(0, 0, live.Rows.size());
    for (size_t f = 0; f < live.Rows.size(); ++f)
        for (size_t ch = 0; ch < 3; ++ch) ASSERT_EQ(codes[f * 3 + ch], live.Rows[f][ch]) << "frame " << f;
}

// 16 channels at 200 kHz recorded as vexa-measure does by default (the frames of every
// supervision step handed over as a block, rows joined under one rate fit): nothing lost, every
// frame once and in order in the file, and the file within 1 % of its codes' own size.
class MeasureRecordingSize : public MeasureRecordingOnSimulator {
protected:
    // Every input counts, so all 16 channels of a frame hold that frame's count. This lets the
    // whole file be checked without keeping the CSV.
    void RecordAndCheck(uint32_t seconds)
    {
        constexpr uint32_t Channels = 16;
        for (uint32_t input = 0; input < Channels; ++input)
            ASSERT_EQ(lcompsim_set_signal(0, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
        std::string table;
        // Builds "X1,X2,...,X16", one entry per input.
        for (uint32_t c = 1; c <= Channels; ++c) table += (table.empty() ? "X" : ",X") + std::to_string(c);
        const std::string h5 = Dir.File("sixteen.h5");
        ASSERT_EQ(Run({"acquire", "--table", table, "--rate", "200", "--time", std::to_string(seconds * 1000), "--h5", h5}),
                  ExitOk)
            << Err.str();
        EXPECT_EQ(SummaryValue("lost samples"), "0");

        const THdf5Reading reading(h5);
        const TRecordedModule& m = reading.Module(0);
        // 200 kHz shared by 16 channels gives 12500 frames per second, so a minute must hold at
        // least 750000 frames.
        const double frameRate = 200'000.0 / Channels;
        EXPECT_GE(static_cast<double>(m.Frames), seconds * frameRate);
        EXPECT_TRUE(reading.Gaps(0).empty());
        uint64_t rowFrames = 0;
        // Blocks must follow each other with no overlap or hole: each starts at the frame count so
        // far, both as FirstFrame and as its Row, and together they add up to m.Frames.
        for (const TBlockRow& b : m.Blocks) {
            ASSERT_EQ(b.FirstFrame, rowFrames) << "row " << b.Sequence;
            ASSERT_EQ(b.Row, rowFrames);
            rowFrames += b.Frames;
        }
        EXPECT_EQ(rowFrames, m.Frames);
        // The codes are read in chunks of at most 100000 frames to bound memory; 750000 frames
        // would give seven full chunks and one of 50000.
        for (uint64_t first = 0; first < m.Frames; first += 100'000) {
            const uint64_t count = std::min<uint64_t>(100'000, m.Frames - first);
            const std::vector<int16_t> codes = reading.Codes16(0, first, count);
            for (uint64_t f = 0; f < count; ++f)
                for (uint32_t c = 0; c < Channels; ++c)
                    ASSERT_EQ(codes[f * Channels + c], CountCode(first + f)) << "frame " << first + f << " channel " << c;
        }
        // Frames × 16 × 2 bytes: 750000 frames make 24000000 bytes of codes, so the file may be at
        // most 24240000 bytes.
        const double codesBytes = static_cast<double>(m.Frames) * Channels * sizeof(int16_t);
        const auto fileBytes = static_cast<double>(std::filesystem::file_size(h5));
        // Written into the test report so the row count and the overhead can be followed from run
        // to run.
        RecordProperty("rows", std::to_string(m.Blocks.size()));
        RecordProperty("file_over_codes", std::to_string(fileBytes / codesBytes));
        EXPECT_LE(fileBytes, 1.01 * codesBytes) << "the file is " << fileBytes / codesBytes << " times its codes, "
                                                 << m.Blocks.size() << " rows";
    }
};

TEST_F(MeasureRecordingSize, AMinuteOfSixteenChannelsAt200kHz) { RecordAndCheck(60); }

// The same checks over ten minutes, at least 7500000 frames.
TEST_F(MeasureRecordingSize, LongTenMinutesOfSixteenChannelsAt200kHz) { RecordAndCheck(600); }

}  // namespace
