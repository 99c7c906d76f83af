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
#include "CodeConversion.h"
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

// Splits on runs of whitespace, so each test can write a command line as one string. No argument
// can hold a space this way, and an empty or all-blank line gives an empty vector.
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
    // In the text form, control words are separated by ';'. The last ';' may be left out, and
    // spaces around a number are ignored.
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
            // The low 6 bits hold the input, 0..47, and the bits from 6 up hold the range index.
            // For example, input 33 on range index 1 gives 33 | 64 = 97.
            const uint32_t word = input | (range << 6);
            SCOPED_TRACE(word);
            const std::string entry = ReadableEntry(word);
            EXPECT_EQ(ParseControlTable(entry), std::vector<uint32_t>{word});
            // A table with the same word twice reads back with both copies, so duplicates are kept
            // in order.
            EXPECT_EQ(ParseControlTable(ReadableTable({word, word})), (std::vector<uint32_t>{word, word}));
        }
    }
    EXPECT_EQ(InputName(0), "X1");
    EXPECT_EQ(InputName(16), "Y1");
    EXPECT_EQ(InputName(32), "X1-Y1");
    EXPECT_EQ(InputName(47), "X16-Y16");
    // A range of 10 is index 0, so X1-Y1:10 is 32 | 0 = 32. A range of 2.5 is index 1, so X2:2.5
    // is 1 | 64 = 65.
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
    // The word 48 is one past the last input with range 0, and 256 puts 4 into the range bits;
    // both are refused as not E14-140 words. The text 4294967296 does not fit a 32-bit word and is
    // refused as not a whole number.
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
    // 129 entries of "1;" go past the limit.
    std::string many;
    for (int i = 0; i < 129; ++i) many += "1;";
    EXPECT_NE(UsageMessage([&] { ParseControlTable(many); }).find("more than 128"), std::string::npos);
    // Dropping the last "1;" leaves exactly 128 entries, which is accepted, so the limit of 128 is
    // inclusive.
    many.resize(many.size() - 2);
    EXPECT_EQ(ParseControlTable(many).size(), 128u);
}

TEST(MeasureTableText, ColumnTitlesNameInputRangeAndUnit)
{
    // A title is the input name, then ± and the range in volts, then the unit in brackets.
    EXPECT_EQ(ColumnTitle(32, TFormatData::V), "X1-Y1 ±10V [V]");
    EXPECT_EQ(ColumnTitle(1 | (1u << 6), TFormatData::mV), "X2 ±2.5V [mV]");
    EXPECT_EQ(ColumnTitle(16 | (3u << 6), TFormatData::Code), "Y1 ±0.15625V [code]");
}

TEST(MeasureTableText, L791EntriesWithItsRangesAveragingAndDigitalInputs)
{
    struct Case {
        const char* Text;
        uint32_t Word;
        const char* Readable;
    };
    // Bit 24 marks the L-791's digital-input entry. It is written "DIN" and takes no input or
    // range.
    constexpr uint32_t Din = uint32_t{1} << 24;
    for (const Case& c : {Case{"X1:5", 1u << 6, "X1:5"}, Case{"y16:0.312", 31u | 5u << 6, "Y16:0.312"},
                          Case{"X2-Y2:0.078", 33u | 7u << 6, "X2-Y2:0.078"}, Case{"X3:1.25/8", 2u | 3u << 6 | 3u << 9, "X3:1.25/8"},
                          Case{"X4/1", 3u, "X4:10"}, Case{"din", Din, "DIN"}, Case{"DIN/2", Din | 1u << 9, "DIN/2"}}) {
        SCOPED_TRACE(c.Text);
        // An ASSERT inside the loop ends the whole test on the first case that parses wrongly, so
        // the round-trip checks never run on a bad word. On the L-791, range indices go up to 7,
        // as in 0.078 giving 7. The bits from 9 up hold the base-2 log of the averaging: /8 is 3
        // << 9 and /2 is 1 << 9.
        ASSERT_EQ(ParseControlTable(c.Text, session::TFamily::L791), std::vector<uint32_t>{c.Word});
        // "X4/1" has no averaging bits and reads back as "X4:10": the default range is always
        // written out, and /1 never is.
        EXPECT_EQ(ReadableEntry(c.Word, session::TFamily::L791), c.Readable);
        EXPECT_EQ(ParseControlTable(ReadableEntry(c.Word, session::TFamily::L791), session::TFamily::L791),
                  std::vector<uint32_t>{c.Word});
    }
    // The text form takes the L-791's words, bit 24 and the averaging bits included.
    EXPECT_EQ(ParseControlTable("448;16777728;", session::TFamily::L791), (std::vector<uint32_t>{448, Din | 512}));
    // A digital-input column is titled "[word]" even when volts are asked for, and it shows no
    // range.
    EXPECT_EQ(ColumnTitle(Din, TFormatData::V, session::TFamily::L791), "DIN [word]");
    // The averaging is shown after the range as "/8".
    EXPECT_EQ(ColumnTitle(2u | 3u << 6 | 3u << 9, TFormatData::mV, session::TFamily::L791), "X3 ±1.25V/8 [mV]");

    struct Bad {
        const char* Text;
        session::TFamily Family;
        const char* Says;
    };
    // Averaging must be a power of two, and DIN takes no range. The E14-140 refuses averaging, DIN
    // and L-791-only ranges such as 5. The word 512 sets an averaging bit, which the E14-140 does
    // not have; 16384 sets bit 14, which the L-791 does not use.
    for (const Bad& b : {Bad{"X1:10/3", session::TFamily::L791, "a power of two"},
                         Bad{"DIN:10", session::TFamily::L791, "has no range"},
                         Bad{"X1:2.5/2", session::TFamily::E140, "no averaged entries"},
                         Bad{"DIN", session::TFamily::E140, "no digital-input entries"},
                         Bad{"X1:5", session::TFamily::E140, "unknown range '5'"},
                         Bad{"16384", session::TFamily::L791, "is not an L-791 control word"},
                         Bad{"512", session::TFamily::E140, "is not an E14-140 control word"}}) {
        SCOPED_TRACE(b.Text);
        // ADD_FAILURE names the case explicitly when the bad table is accepted. A UsageMessage
        // check would instead report a failed find() on "".
        try {
            ParseControlTable(b.Text, b.Family);
            ADD_FAILURE() << "accepted";
        } catch (const TUsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.Says), std::string::npos) << e.what();
        }
    }
}

TEST(MeasureArgList, OptionsFlagsAndPositionals)
{
    // Names in the first list take a value, given either as "--table=X1" or as "--rate 10". Names
    // in the second list are flags. "-5" stays a positional while "-x" is refused, and after "--"
    // every word is a positional. Positionals keep their order.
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
    // Each case checks a different refusal: an unknown long or short option, a value-taking option
    // at the end with no value, an option given twice, and a flag given a value with '='.
    for (const Case c : {Case{"--bogus 1", "unknown option --bogus"}, Case{"--rate", "--rate needs a value"},
                         Case{"--rate 1 --rate 2", "--rate given twice"}, Case{"--help=1", "takes no value"},
                         Case{"-x", "unknown option -x"}}) {
        SCOPED_TRACE(c.Line);
        // The TArgList is a temporary built only for its constructor's checks; the usage error
        // comes from there.
        const std::string message = UsageMessage([&] { TArgList(Split(c.Line), {"rate"}, {"help"}); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }
}

TEST(MeasureArgList, NumbersWithinTheirLimits)
{
    // The limits are inclusive, so 0xFFFF passes for max 0xFFFF while 101 fails for max 100. Hex
    // needs digits after "0x", since "0x" alone is refused.
    EXPECT_EQ(ParseUnsigned("42", "n", 0, 100), 42u);
    EXPECT_EQ(ParseUnsigned("0xA5c3", "n", 0, 0xFFFF), 0xA5C3u);
    EXPECT_EQ(ParseSigned("-2000", "n", -2500, 2500), -2000);
    EXPECT_DOUBLE_EQ(ParseNumber("2.5", "n", 0, 10), 2.5);
    // ParseNumber takes a leading '+' and an exponent. It refuses nan, inf, a decimal comma and
    // values outside the limits.
    EXPECT_DOUBLE_EQ(ParseNumber("+1e1", "n", 0, 10), 10.0);
    for (const char* bad : {"", "abc", "1x", "101", "-1", "0x"})
        EXPECT_FALSE(UsageMessage([&] { ParseUnsigned(bad, "--n", 0, 100); }).empty()) << bad;
    for (const char* bad : {"", "nan", "inf", "1,5", "10.5", "-0.1"})
        EXPECT_FALSE(UsageMessage([&] { ParseNumber(bad, "--n", 0, 10); }).empty()) << bad;
    // The message begins with the option name, then the refused text in quotes.
    EXPECT_NE(UsageMessage([] { ParseUnsigned("7", "--slot", 8, 127); }).find("--slot: '7'"), std::string::npos);
}

TEST(MeasureAcquireArgs, AWellFormedCommandLine)
{
    const TAcquireOptions o = ParseAcquireArgs(
        Split("--table X1-Y1:10,X2:2.5 --frames 500 --rate 50 --sync analog --threshold -1500 --sync-channel X2:2.5 "
              "--unit mV --csv out.csv --serial 1D356895"));
    // The table parses as in the readable form: X1-Y1:10 gives 32 and X2:2.5 gives 65.
    EXPECT_EQ(o.Table, (std::vector<uint32_t>{32, 65}));
    EXPECT_EQ(o.Frames, 500u);
    // When --frames is given, TimeMs stays 0, so the two lengths are never both set.
    EXPECT_EQ(o.TimeMs, 0u);
    EXPECT_DOUBLE_EQ(*o.RateKHz, 50.0);
    EXPECT_EQ(o.Sync, TSyncMode::AnalogAbove);
    EXPECT_EQ(o.ThresholdMv, -1500);
    // --sync-channel is parsed as a table entry, so X2:2.5 gives the same word 65 as in the table.
    EXPECT_EQ(*o.SyncChannel, 65u);
    EXPECT_EQ(o.Unit, TFormatData::mV);
    // --cycle was not given, so Cycle is 1.
    EXPECT_EQ(o.Cycle, 1u);
    EXPECT_EQ(o.CsvPath, "out.csv");
    EXPECT_EQ(*o.Module.Serial, "1D356895");
    EXPECT_FALSE(o.Module.Slot);
}

TEST(MeasureAcquireArgs, SyncModesLengthsAndTheStandardOutput)
{
    struct Case {
        const char* Mode;
        TSyncMode Sync;
    };
    // "analog" is an alias for analog-above.
    for (const Case c : {Case{"none", TSyncMode::None}, Case{"analog", TSyncMode::AnalogAbove},
                         Case{"analog-above", TSyncMode::AnalogAbove}, Case{"analog-below", TSyncMode::AnalogBelow},
                         Case{"analog-rise", TSyncMode::AnalogRise}, Case{"analog-fall", TSyncMode::AnalogFall},
                         Case{"ttl", TSyncMode::Ttl}, Case{"ttl-frame", TSyncMode::TtlFrame}})
        EXPECT_EQ(ParseAcquireArgs(Split(std::string("--table X1 --frames 1 --sync ") + c.Mode)).Sync, c.Sync) << c.Mode;
    // A measurement is not bounded by the driver's ring or its 32-bit sample count.
    EXPECT_EQ(ParseAcquireArgs(Split("--table X1,X2 --frames 100000000")).Frames, 100000000u);
    // 3000000000 is above any 32-bit count and is still accepted together with --raw and --cycle.
    EXPECT_EQ(ParseAcquireArgs(Split("--table X1,X2 --frames 3000000000 --raw r.bin --cycle 3")).Frames, 3000000000u);
    // "-" is kept as the literal path; the tool treats it as the standard output.
    EXPECT_EQ(ParseAcquireArgs(Split("--table X1 --frames 1 --csv -")).CsvPath, "-");
}

TEST(MeasureAcquireArgs, BadCommandLinesSayWhatIsWrong)
{
    struct Case {
        const char* Line;
        const char* Fragment;
    };
    for (const Case c : {
             // Some cases look at more than one option. A threshold of 3000 mV is outside X1's
             // ±2.5 V range. X1-Y17 is no input. The same file cannot be named for --csv and
             // --raw. With two channels, 4611686018427387905 frames is refused. With --cycle 2,
             // even 4611686018427387904 frames is refused.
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
             Case{"--table X1 --frames 10 --threshold 100", "analog --sync modes only"},
             Case{"--table X1 --frames 10 --sync ttl --sync-channel X2", "analog --sync modes only"},
             Case{"--table X1:2.5 --frames 10 --sync analog --threshold 3000", "--threshold: '3000'"},
             Case{"--table X1 --frames 10 --sync analog --sync-channel X1-Y17", "--sync-channel:"},
             Case{"--table X1 --frames 10 --cycle 0", "--cycle: '0'"},
             Case{"--table X1 --frames 10 --csv m.x --raw m.x", "--csv and --raw name the same file"},
             Case{"--table X1 --frames 10 --raw -", "--raw: the raw file cannot go to the standard output"},
             Case{"--table 48 --frames 10", "--table: '48' is not an E14-140 control word"},
             Case{"--table X1 --frames 10 --serial A --slot 1", "not both"},
             Case{"--table X1 --frames 10 --slot 128", "--slot: '128'"},
             Case{"--table X1 --frames 10 extra", "unexpected argument 'extra'"},
             Case{"--table X1,X2 --frames 4611686018427387905", "--frames: '4611686018427387905'"},
             Case{"--table X1 --frames 4611686018427387904 --cycle 2", "more than 4611686018427387904 frames"},
         }) {
        SCOPED_TRACE(c.Line);
        const std::string message = UsageMessage([&] { ParseAcquireArgs(Split(c.Line)); });
        EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
    }
}

TEST(MeasureOtherArgs, ReplayDacAndDio)
{
    // The replay file is the positional. The table uses the text form, and --koef is a comma list
    // of numbers.
    const TReplayOptions r = ParseReplayArgs(Split("m.raw --table 32;1; --koef 0,1,0,0,1,0.5,1,1 --unit code"));
    EXPECT_EQ(r.File, "m.raw");
    EXPECT_EQ(r.Table, (std::vector<uint32_t>{32, 1}));
    EXPECT_EQ(r.Koef, (std::vector<float>{0, 1, 0, 0, 1, 0.5f, 1, 1}));
    EXPECT_EQ(r.Unit, TFormatData::Code);
    EXPECT_NE(UsageMessage([] { ParseReplayArgs(Split("--table X1")); }).find("raw measurement file"),
              std::string::npos);
    // --koef must have exactly 8 numbers; two are refused.
    EXPECT_NE(UsageMessage([] { ParseReplayArgs(Split("f --table X1 --koef 1,2")); }).find("give 8 numbers"),
              std::string::npos);

    // "--out1=-2" uses the '=' form to give a negative value.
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
    // The range check adds amplitude and offset: 4 + 2 = 6 V, which is beyond the ±5 V range.
    // --frequency 20000 is refused with --divider 8, and --channel 2 is refused.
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

    // --write takes hex up to 0xFFFF; 65536 is refused.
    EXPECT_EQ(*ParseDioArgs(Split("--write 0xA5C3")).Write, 0xA5C3);
    EXPECT_FALSE(ParseDioArgs({}).Write);
    EXPECT_NE(UsageMessage([] { ParseDioArgs(Split("--write 65536")); }).find("--write"), std::string::npos);
    // The text shows the word in hex, then in binary grouped by nibble.
    EXPECT_EQ(DigitalWordText(0xA5C3), "0xA5C3  1010 0101 1100 0011");
}

// Lists filled by hand as the ADC's scan fills them: raw codes in time order per list.
class MeasureHarvest : public ::testing::Test {
protected:
    // The fixture builds a fresh property for each test, so no lists carry over between tests. A
    // plain input's word indexes ADCSensors. A pair indexes ADCDiffSensors by word − 32, so word
    // 32 uses list 0.
    TE140ADCProperty Adc;
};

TEST_F(MeasureHarvest, AChannelAtSeveralPositionsIsSplitInFrameOrder)
{
    // X1 at positions 0 and 2, X1-Y1 at position 1: frame f gives X1 = 10f, 10f+1 and pair 0 = 100+f.
    const std::vector<uint32_t> table{0, 32, 0};
    for (int f = 0; f < 4; ++f) {
        Adc.ADCSensors[0].push_back(10.0 * f);
        Adc.ADCDiffSensors[0].push_back(100.0 + f);
        Adc.ADCSensors[0].push_back(10.0 * f + 1);
    }
    // HeldSamples counts the samples in every list the table uses: 8 from X1 and 4 from the pair.
    EXPECT_EQ(HeldSamples(Adc, table), 12u);
    // The leading −1 shows that HarvestFrames appends to the vector and does not clear it.
    std::vector<int16_t> codes{-1};
    EXPECT_EQ(HarvestFrames(Adc, table, codes), 4u);
    ASSERT_EQ(codes.size(), 13u);
    EXPECT_EQ(codes[0], -1);
    for (size_t f = 0; f < 4; ++f) {
        // Frame f is 3 codes laid out in table order after the leading −1, so X1's list is taken
        // alternately by positions 0 and 2.
        EXPECT_EQ(codes[1 + 3 * f], 10 * f);
        EXPECT_EQ(codes[2 + 3 * f], 100 + f);
        EXPECT_EQ(codes[3 + 3 * f], 10 * f + 1);
    }
    // The frames taken are gone from the lists.
    EXPECT_EQ(HeldSamples(Adc, table), 0u);
}

TEST_F(MeasureHarvest, AnIncompleteLastFrameStaysForTheNextHarvest)
{
    // X4 holds 3 samples and X5 holds 2, so only 2 full frames can be taken.
    const std::vector<uint32_t> table{3, 4};
    Adc.ADCSensors[3] = {1, 2, 3};
    Adc.ADCSensors[4] = {5, 6};
    std::vector<int16_t> codes;
    EXPECT_EQ(HarvestFrames(Adc, table, codes), 2u);
    // The third X4 sample stays in its list until X5 can complete its frame.
    EXPECT_EQ(Adc.ADCSensors[3], (std::vector<double>{3}));
    EXPECT_EQ(Adc.ADCSensors[4], (std::vector<double>{}));
    Adc.ADCSensors[4] = {8};
    // Once X5 gets one sample, the held X4 sample completes a frame. The codes from both harvests
    // sit together in table order.
    EXPECT_EQ(HarvestFrames(Adc, table, codes), 1u);
    EXPECT_EQ(codes, (std::vector<int16_t>{1, 5, 2, 6, 3, 8}));
}

TEST(MeasureCsv, HeaderThenOneLinePerFrameWithExactNumbers)
{
    const std::vector<uint32_t> table{32, 65};
    EXPECT_EQ(CsvHeader(table, TFormatData::V), "X1-Y1 ±10V [V],X2 ±2.5V [V]\n");
    // The calibration is not ideal, so the values are not short decimals. The test compares them
    // to the converter's result, not to written constants.
    const std::vector<float> koef{0.5f, -3.0f, 0, 0, 1.01f, 0.98f, 1, 1};
    const TCodeConverter converter(table, TFormatData::V, koef);
    // 7 codes in 2 columns make 3 full frames and one code left over.
    const std::vector<int16_t> codes{100, -7, 8000, 2415, -8000, 0, 5};
    std::string text;
    AppendCsvLines(text, codes, 2, converter);
    std::istringstream in(text);
    std::string line;
    size_t frames = 0;
    for (; std::getline(in, line); ++frames) {
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos);
        // Each number reads back as exactly the value converted.
        EXPECT_EQ(std::stod(line.substr(0, comma)), converter.Value(0, codes[2 * frames])) << line;
        EXPECT_EQ(std::stod(line.substr(comma + 1)), converter.Value(1, codes[2 * frames + 1])) << line;
    }
    EXPECT_EQ(frames, 3u) << "a trailing part of a frame is no line";
}

TEST(MeasureCsv, ValuesOfTheIdealCalibrationAreWrittenWithoutFloatNoise)
{
    // With offsets 0 and scales 1 a code c on range r is exactly c x range / 8000: a short
    // decimal, and the CSV must show it as such (0.7546875, not 0.7546875000000001).
    struct Case {
        // Example: code 2415 on range index 1, 2.5 V, gives 2415 × 2.5 / 8000 = 0.7546875 V, or
        // 754.6875 mV.
        uint32_t Word;
        TFormatData Unit;
        int16_t Code;
        const char* Text;
    };
    for (const Case c : {Case{0, TFormatData::V, 4000, "5"}, Case{1u << 6, TFormatData::V, 2415, "0.7546875"},
                         Case{1u << 6, TFormatData::mV, 2415, "754.6875"}, Case{0, TFormatData::V, -3, "-0.00375"},
                         Case{2u << 6, TFormatData::V, 7, "0.000546875"},
                         Case{3u << 6, TFormatData::mV, -8000, "-156.25"}, Case{0, TFormatData::V, 1, "0.00125"},
                         Case{0, TFormatData::Code, -8000, "-8000"}}) {
        // The koef list is empty, which gives the ideal calibration the test's first comment
        // describes.
        const TCodeConverter converter(std::vector<uint32_t>{c.Word}, c.Unit, {});
        std::string text;
        AppendCsvLines(text, std::vector<int16_t>{c.Code}, 1, converter);
        EXPECT_EQ(text, std::string(c.Text) + "\n") << c.Code << " on range code " << (c.Word >> 6);
    }
    // Every code of every range: range / 8000 is k x 1953125e-12 (k = 640, 160, 40, 10), so the
    // exact value is a decimal of at most 12 places: the value written is the double nearest to
    // it, whose shortest text is that decimal (or its exponent form).
    const auto exact = [](int64_t n) {
        // n counts units of 1e-12. Padding to 13 digits keeps at least one digit before the point.
        // For example, 2415 × 160 × 1953125 = 754687500000 becomes "0754687500000", then
        // "0.754687500000", then "0.7546875".
        const bool negative = n < 0;
        std::string digits = std::to_string(negative ? -n : n);
        if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
        std::string text = digits.substr(0, digits.size() - 12) + "." + digits.substr(digits.size() - 12);
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        return (negative ? "-" : "") + text;
    };
    const int64_t k[] = {640, 160, 40, 10};
    for (uint32_t r = 0; r < 4; ++r) {
        const TCodeConverter converter(std::vector<uint32_t>{r << 6}, TFormatData::V, {});
        for (int code = -8000; code <= 8000; ++code) {
            // The product is at most 8000 × 640 × 1953125 = 1e13, which fits an int64_t.
            const std::string want = exact(code * k[r] * 1953125);
            std::string text;
            AppendNumber(text, converter.Value(0, static_cast<int16_t>(code)));
            ASSERT_EQ(std::stod(text), std::stod(want)) << text << " for code " << code << " on range code " << r;
            // The written text may be no longer than the exact decimal, so it is the shortest
            // form. ASSERT stops the loop at the first bad code rather than flooding up to 64004
            // failures.
            ASSERT_LE(text.size(), want.size()) << text << " for code " << code << " on range code " << r;
        }
    }
}

TEST(MeasureStats, CountMeanMinMaxRms)
{
    // Rms is the root of the mean square, not of the variance: (9 + 16 + 9 + 16) / 4 = 12.5. The
    // mean is −2 / 4 = −0.5.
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

TEST(MeasureStats, AChannelWithoutValuesShowsDashesNotZeros)
{
    const std::vector<uint32_t> table{0, 1};
    const std::vector<TChannelStats> stats{ComputeStats({}), ComputeStats(std::vector<double>{2.0, -2.0})};
    std::ostringstream out;
    PrintStats(out, table, TFormatData::V, stats);
    std::istringstream in(out.str());
    std::string header, empty, full;
    std::getline(in, header);
    std::getline(in, empty);
    std::getline(in, full);
    // The first column holds the title "X1 ±10V [V]".
    EXPECT_EQ(empty.rfind("X1 ±10V [V]", 0), 0u) << empty;
    // The title takes 12 bytes, since ± is 2 bytes in UTF-8, so the search starts after it. No
    // nonzero digit may follow, which lets the count's 0 pass.
    EXPECT_EQ(empty.find_first_of("123456789", 12), std::string::npos) << empty;
    size_t dashes = 0;
    // "–" is a multi-byte UTF-8 dash. The four dashes stand for the statistics that an empty
    // channel lacks.
    for (size_t at = empty.find("–"); at != std::string::npos; at = empty.find("–", at + 1)) ++dashes;
    EXPECT_EQ(dashes, 4u) << empty;
    // For the values 2 and −2, the maximum is shown as 2 with a space on each side.
    EXPECT_NE(full.find(" 2 "), std::string::npos) << full;
    // Columns line up: the same display width on every line.
    const auto width = [](const std::string& s) {
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is code points,
        // so ± and – each add 1 to the width.
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    EXPECT_EQ(width(empty), width(header));
    EXPECT_EQ(width(full), width(header));
}

TEST(MeasureWaveforms, ShapesOverOnePeriod)
{
    struct Case {
        TWaveKind Kind;
        double Phase;
        double Value;
    };
    // Square is +1 for the first half period and −1 from 0.5 on. Triangle rises from 0 to 1 at
    // 0.25, falls to −1 at 0.75, and is −0.5 at 0.875.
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
