// Command-line parsing of vexa-measure, the control table's two forms, the splitting of the
// ADC's lists into columns, CSV, statistics and waveforms: no device involved.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ADCModel.h"
#include "AcquireCommand.h"
#include "ArgList.h"
#include "CsvWriter.h"
#include "DacCommand.h"
#include "DioCommand.h"
#include "E140ADCProperty.h"
#include "Measurement.h"
#include "ReplayCommand.h"
#include "Statistics.h"
#include "TableText.h"
#include "ToolErrors.h"
#include "Waveform.h"

using namespace vexa;
using namespace vexa::measure;

namespace {

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The message of the usage error a call throws, or "" when it throws none.
template <class F>
std::string UsageMessage(F f)
{
    try {
        f();
    } catch (const TUsageError& e) {
        return e.what();
    }
    return {};
}

TEST(MeasureTableText, TextFormGivesTheWordsAndTheClosingSemicolonIsOptional)
{
    EXPECT_EQ(ParseControlTable("32;1;"), (std::vector<uint32_t>{32, 1}));
    EXPECT_EQ(ParseControlTable("32;1"), (std::vector<uint32_t>{32, 1}));
    EXPECT_EQ(ParseControlTable("7"), (std::vector<uint32_t>{7}));
    EXPECT_EQ(ParseControlTable(" 64 ; 197 ;"), (std::vector<uint32_t>{64, 197}));
}

TEST(MeasureTableText, ReadableFormNamesInputsAndRangesAsTheDialogDoes)
{
    // Every input and range the dialog offers reads back as the word it stands for.
    for (uint32_t input = 0; input < 48; ++input) {
        for (uint32_t range = 0; range < E140VoltageList.size(); ++range) {
            const uint32_t word = input | (range << 6);
            SCOPED_TRACE(word);
            const std::string entry = ReadableEntry(word);
            EXPECT_EQ(ParseControlTable(entry), std::vector<uint32_t>{word});
            EXPECT_EQ(ParseControlTable(ReadableTable({word, word})), (std::vector<uint32_t>{word, word}));
        }
    }
    EXPECT_EQ(InputName(0), "X1");
    EXPECT_EQ(InputName(16), "Y1");
    EXPECT_EQ(InputName(32), "X1-Y1");
    EXPECT_EQ(InputName(47), "X16-Y16");
    EXPECT_EQ(ParseControlTable("X1-Y1:10,X2:2.5"), (std::vector<uint32_t>{32, 1 | (1u << 6)}));
    // Range left out: 10 V; letter case and spaces do not matter.
    EXPECT_EQ(ParseControlTable("x3, y16:0.15625"), (std::vector<uint32_t>{2, 31 | (3u << 6)}));
}

TEST(MeasureTableText, BadTablesAreRefusedWithTheEntryNamed)
{
    struct Case {
        const char* Text;
        const char* Fragment;
    };
    for (const Case c : {Case{"", "empty"}, Case{"Z1", "unknown input 'Z1'"}, Case{"X17", "unknown input 'X17'"},
                         Case{"X0", "unknown input"}, Case{"X1-Y2", "unknown input 'X1-Y2'"},
                         Case{"X1:3", "unknown range '3'"}, Case{"X1:", "unknown range"},
                         Case{"X1,,X2", "empty entry"}, Case{"32;x;", "'x' is not a control word"},
                         Case{"32;;1;", "'' is not a control word"}, Case{"48;", "not an E14-140 control word"},
                         Case{"256;", "not an E14-140 control word"}, Case{"4294967296;", "not a whole number"},
                         Case{"-1;", "not a control word"}}) {
        SCOPED_TRACE(c.Text);
        const std::string message = UsageMessage([&] { ParseControlTable(c.Text); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }
    std::string many;
    for (int i = 0; i < 129; ++i) many += "1;";
    EXPECT_NE(UsageMessage([&] { ParseControlTable(many); }).find("more than 128"), std::string::npos);
    many.resize(many.size() - 2);
    EXPECT_EQ(ParseControlTable(many).size(), 128u);
}

TEST(MeasureTableText, ColumnTitlesNameInputRangeAndUnit)
{
    EXPECT_EQ(ColumnTitle(32, TFormatData::V), "X1-Y1 ±10V [V]");
    EXPECT_EQ(ColumnTitle(1 | (1u << 6), TFormatData::mV), "X2 ±2.5V [mV]");
    EXPECT_EQ(ColumnTitle(16 | (3u << 6), TFormatData::Code), "Y1 ±0.15625V [code]");
}

TEST(MeasureArgList, OptionsFlagsAndPositionals)
{
    const TArgList args(Split("FILE --table=X1 --rate 10 -5 --help -- --not-an-option"), {"table", "rate"}, {"help"});
    EXPECT_EQ(*args.Value("table"), "X1");
    EXPECT_EQ(*args.Value("rate"), "10");
    EXPECT_TRUE(args.Has("help"));
    EXPECT_FALSE(args.Has("csv"));
    EXPECT_EQ(args.Positionals(), (std::vector<std::string>{"FILE", "-5", "--not-an-option"}));

    struct Case {
        const char* Line;
        const char* Fragment;
    };
    for (const Case c : {Case{"--bogus 1", "unknown option --bogus"}, Case{"--rate", "--rate needs a value"},
                         Case{"--rate 1 --rate 2", "--rate given twice"}, Case{"--help=1", "takes no value"},
                         Case{"-x", "unknown option -x"}}) {
        SCOPED_TRACE(c.Line);
        const std::string message = UsageMessage([&] { TArgList(Split(c.Line), {"rate"}, {"help"}); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }
}

TEST(MeasureArgList, NumbersWithinTheirLimits)
{
    EXPECT_EQ(ParseUnsigned("42", "n", 0, 100), 42u);
    EXPECT_EQ(ParseUnsigned("0xA5c3", "n", 0, 0xFFFF), 0xA5C3u);
    EXPECT_EQ(ParseSigned("-2000", "n", -2500, 2500), -2000);
    EXPECT_DOUBLE_EQ(ParseNumber("2.5", "n", 0, 10), 2.5);
    EXPECT_DOUBLE_EQ(ParseNumber("+1e1", "n", 0, 10), 10.0);
    for (const char* bad : {"", "abc", "1x", "101", "-1", "0x"})
        EXPECT_FALSE(UsageMessage([&] { ParseUnsigned(bad, "--n", 0, 100); }).empty()) << bad;
    for (const char* bad : {"", "nan", "inf", "1,5", "10.5", "-0.1"})
        EXPECT_FALSE(UsageMessage([&] { ParseNumber(bad, "--n", 0, 10); }).empty()) << bad;
    EXPECT_NE(UsageMessage([] { ParseUnsigned("7", "--slot", 8, 127); }).find("--slot: '7'"), std::string::npos);
}

TEST(MeasureAcquireArgs, AWellFormedCommandLine)
{
    const TAcquireOptions o = ParseAcquireArgs(
        Split("--table X1-Y1:10,X2:2.5 --frames 500 --rate 50 --sync analog --threshold -1500 --sync-channel X2:2.5 "
              "--unit mV --csv out.csv --serial 1D356895"));
    EXPECT_EQ(o.Table, (std::vector<uint32_t>{32, 65}));
    EXPECT_EQ(o.Frames, 500u);
    EXPECT_EQ(o.TimeMs, 0u);
    EXPECT_DOUBLE_EQ(*o.RateKHz, 50.0);
    EXPECT_EQ(o.Sync, TSyncMode::Analog);
    EXPECT_EQ(o.ThresholdMv, -1500);
    EXPECT_EQ(*o.SyncChannel, 65u);
    EXPECT_EQ(o.Unit, TFormatData::mV);
    EXPECT_EQ(o.Cycle, 1u);
    EXPECT_EQ(o.CsvPath, "out.csv");
    EXPECT_EQ(*o.Module.Serial, "1D356895");
    EXPECT_FALSE(o.Module.Slot);
}

TEST(MeasureAcquireArgs, BadCommandLinesSayWhatIsWrong)
{
    struct Case {
        const char* Line;
        const char* Fragment;
    };
    for (const Case c : {
             Case{"--frames 10", "--table is required"},
             Case{"--table X1", "--frames N or --time MS"},
             Case{"--table X1 --frames 10 --time 10", "not both"},
             Case{"--table X1 --frames 0", "--frames: '0'"},
             Case{"--table X1 --time 0", "--time: '0'"},
             Case{"--table X1 --frames 10 --rate 0", "above 0"},
             Case{"--table X1 --frames 10 --rate 250", "--rate: '250'"},
             Case{"--table X1 --frames 10 --rate fast", "--rate: 'fast'"},
             Case{"--table X1 --frames 10 --unit kV", "--unit: 'kV'"},
             Case{"--table X1 --frames 10 --sync edge", "--sync: 'edge'"},
             Case{"--table X1 --frames 10 --threshold 100", "--sync analog only"},
             Case{"--table X1:2.5 --frames 10 --sync analog --threshold 3000", "--threshold: '3000'"},
             Case{"--table X1 --frames 10 --sync analog --sync-channel X1-Y17", "--sync-channel:"},
             Case{"--table X1 --frames 10 --cycle 0", "--cycle: '0'"},
             Case{"--table X1 --frames 10 --cycle 2 --raw r.bin", "--raw records a single block"},
             Case{"--table X1 --frames 10 --serial A --slot 1", "not both"},
             Case{"--table X1 --frames 10 --slot 128", "--slot: '128'"},
             Case{"--table X1 --frames 10 extra", "unexpected argument 'extra'"},
             Case{"--table X1,X2 --frames 1073741825", "--frames: '1073741825'"},
         }) {
        SCOPED_TRACE(c.Line);
        const std::string message = UsageMessage([&] { ParseAcquireArgs(Split(c.Line)); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }
}

TEST(MeasureOtherArgs, ReplayDacAndDio)
{
    const TReplayOptions r = ParseReplayArgs(Split("m.raw --table 32;1; --koef 0,1,0,0,1,0.5,1,1 --unit code"));
    EXPECT_EQ(r.File, "m.raw");
    EXPECT_EQ(r.Table, (std::vector<uint32_t>{32, 1}));
    EXPECT_EQ(r.Koef, (std::vector<float>{0, 1, 0, 0, 1, 0.5f, 1, 1}));
    EXPECT_EQ(r.Unit, TFormatData::Code);
    EXPECT_NE(UsageMessage([] { ParseReplayArgs(Split("--table X1")); }).find("raw measurement file"),
              std::string::npos);
    EXPECT_NE(UsageMessage([] { ParseReplayArgs(Split("f --table X1 --koef 1,2")); }).find("give 8 numbers"),
              std::string::npos);

    const TDacOptions once = ParseDacArgs(Split("--out0 1.5 --out1=-2"));
    EXPECT_FALSE(once.Stream);
    EXPECT_DOUBLE_EQ(once.Out0, 1.5);
    EXPECT_DOUBLE_EQ(once.Out1, -2.0);
    const TDacOptions wave =
        ParseDacArgs(Split("--wave triangle --amplitude 2 --frequency 100 --offset -1 --channel 1 --divider 4"));
    EXPECT_TRUE(wave.Stream);
    EXPECT_EQ(wave.Wave, TWaveKind::Triangle);
    EXPECT_EQ(wave.Channels, 2u);
    EXPECT_EQ(wave.Divider, 4u);
    struct Case {
        const char* Line;
        const char* Fragment;
    };
    for (const Case c : {Case{"", "--out0/--out1"}, Case{"--out0 6", "--out0: '6'"},
                         Case{"--out0 1 --wave sine", "not both"}, Case{"--wave sine --amplitude 1", "needs --wave"},
                         Case{"--wave saw --amplitude 1 --frequency 1", "--wave: 'saw'"},
                         Case{"--wave sine --amplitude 4 --offset 2 --frequency 1", "range of -5..5 V"},
                         Case{"--wave sine --amplitude 1 --frequency 20000 --divider 8", "--frequency: '20000'"},
                         Case{"--wave sine --amplitude 1 --frequency 10 --channel 2", "--channel: '2'"}}) {
        SCOPED_TRACE(c.Line);
        const std::string message = UsageMessage([&] { ParseDacArgs(Split(c.Line)); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }

    EXPECT_EQ(*ParseDioArgs(Split("--write 0xA5C3")).Write, 0xA5C3);
    EXPECT_FALSE(ParseDioArgs({}).Write);
    EXPECT_NE(UsageMessage([] { ParseDioArgs(Split("--write 65536")); }).find("--write"), std::string::npos);
    EXPECT_EQ(DigitalWordText(0xA5C3), "0xA5C3  1010 0101 1100 0011");
}

// Lists filled by hand as the ADC's scan fills them: values in time order per list.
class MeasureHarvest : public ::testing::Test {
protected:
    TE140ADCProperty Adc;
};

TEST_F(MeasureHarvest, AChannelAtSeveralPositionsIsSplitInFrameOrder)
{
    // X1 at positions 0 and 2, X1-Y1 at position 1: frame f gives X1 = 10f, 10f+1 and pair 0 = 100+f.
    TMeasurement m({0, 32, 0}, TFormatData::Code);
    for (int f = 0; f < 4; ++f) {
        Adc.ADCSensors[0].push_back(10.0 * f);
        Adc.ADCDiffSensors[0].push_back(100.0 + f);
        Adc.ADCSensors[0].push_back(10.0 * f + 1);
    }
    EXPECT_EQ(HeldSamples(Adc, m), 12u);
    EXPECT_EQ(HarvestFrames(Adc, m), 4u);
    ASSERT_EQ(m.Frames(), 4u);
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(m.Columns[0][f], 10.0 * f);
        EXPECT_EQ(m.Columns[1][f], 100.0 + f);
        EXPECT_EQ(m.Columns[2][f], 10.0 * f + 1);
    }
}

TEST_F(MeasureHarvest, AnIncompleteLastFrameIsLeftOutAndHarvestsAppend)
{
    TMeasurement m({3, 4}, TFormatData::V);
    Adc.ADCSensors[3] = {1, 2, 3};
    Adc.ADCSensors[4] = {5, 6};
    EXPECT_EQ(HarvestFrames(Adc, m), 2u);
    Adc.ADCSensors[3] = {7};
    Adc.ADCSensors[4] = {8};
    EXPECT_EQ(HarvestFrames(Adc, m), 1u);
    EXPECT_EQ(m.Columns[0], (std::vector<double>{1, 2, 7}));
    EXPECT_EQ(m.Columns[1], (std::vector<double>{5, 6, 8}));
}

TEST(MeasureCsv, HeaderThenOneLinePerFrameWithExactNumbers)
{
    TMeasurement m({32, 65}, TFormatData::V);
    m.Columns[0] = {0.1, -2.5, 1e-7};
    m.Columns[1] = {1.0 / 3.0, 4000, 0};
    std::ostringstream out;
    WriteCsv(out, m);
    std::istringstream in(out.str());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "X1-Y1 ±10V [V],X2 ±2.5V [V]");
    for (size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(std::getline(in, line));
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos);
        // Each number reads back as exactly the value measured.
        EXPECT_EQ(std::stod(line.substr(0, comma)), m.Columns[0][f]) << line;
        EXPECT_EQ(std::stod(line.substr(comma + 1)), m.Columns[1][f]) << line;
    }
    EXPECT_FALSE(std::getline(in, line));
}

TEST(MeasureStats, CountMeanMinMaxRms)
{
    const std::vector<double> v{3, -4, 3, -4};
    const TChannelStats s = ComputeStats(v);
    EXPECT_EQ(s.Count, 4u);
    EXPECT_DOUBLE_EQ(s.Mean, -0.5);
    EXPECT_EQ(s.Min, -4);
    EXPECT_EQ(s.Max, 3);
    EXPECT_DOUBLE_EQ(s.Rms, std::sqrt((9.0 + 16.0) / 2.0));
    const TChannelStats empty = ComputeStats({});
    EXPECT_EQ(empty.Count, 0u);
    EXPECT_EQ(empty.Rms, 0.0);
    // A long run of small values around a large offset keeps its mean.
    std::vector<double> many(1000000, 1e6);
    for (size_t i = 0; i < many.size(); ++i) many[i] += (i % 2 == 0) ? 0.001 : -0.001;
    EXPECT_NEAR(ComputeStats(many).Mean, 1e6, 1e-9);
}

TEST(MeasureWaveforms, ShapesOverOnePeriod)
{
    struct Case {
        TWaveKind Kind;
        double Phase;
        double Value;
    };
    for (const Case c : {Case{TWaveKind::Sine, 0.0, 0.0}, Case{TWaveKind::Sine, 0.25, 1.0},
                         Case{TWaveKind::Sine, 0.75, -1.0}, Case{TWaveKind::Square, 0.0, 1.0},
                         Case{TWaveKind::Square, 0.49, 1.0}, Case{TWaveKind::Square, 0.5, -1.0},
                         Case{TWaveKind::Triangle, 0.0, 0.0}, Case{TWaveKind::Triangle, 0.25, 1.0},
                         Case{TWaveKind::Triangle, 0.5, 0.0}, Case{TWaveKind::Triangle, 0.75, -1.0},
                         Case{TWaveKind::Triangle, 0.875, -0.5}}) {
        EXPECT_NEAR(TWaveform::Shape(c.Kind, c.Phase), c.Value, 1e-12)
            << static_cast<int>(c.Kind) << " at " << c.Phase;
    }
    // 1 kHz at 200 kHz: sample 50 is a quarter period on, sample 200 a whole one.
    const TWaveform w(TWaveKind::Sine, 2.0, 0.5, 1000.0, 200000.0);
    EXPECT_NEAR(w.Sample(50), 2.5, 1e-12);
    EXPECT_NEAR(w.Sample(200), 0.5, 1e-9);
    EXPECT_NEAR(w.Sample(150), -1.5, 1e-9);
}

}  // namespace
