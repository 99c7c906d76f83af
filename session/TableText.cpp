/*
 * Parses control tables from text and prints control words back as text. A table is written either
 * as decimal words separated by ';' or as readable entries separated by ',', such as "X3",
 * "X2-Y2:<range>" or "DIN/8". ReadableWord builds a word from an entry: the input name gives bits
 * 0-5, the range in volts gives its range code, "/N" gives the averaging exponent and DIN sets bit
 * 24. Numeric words go through CheckedWord against the family's bit mask and ADC model.
 * ReadableEntry and ColumnTitle print words back in the readable form, and every refusal is a
 * TBadSetting prefixed with the option or the caller's What.
 */
#include "TableText.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "ADCModel.h"
#include "NumberText.h"
#include "ControlTable.h"
#include "SessionErrors.h"

namespace vexa::session {
namespace {

constexpr uint32_t InputsPerGroup = 16;
// Bits an E14-140 control word uses: input and differential flag (0-5), range code (6-7).
constexpr uint32_t E140WordBits = 0xFF;
// Bits an L-791 control word uses: input and differential flag (0-5), range code (6-8),
// averaging exponent (9-13), digital-input entry (24).
constexpr uint32_t L791WordBits = 0x1003FFF;
constexpr uint32_t DinBit = uint32_t{1} << 24;
constexpr uint32_t AveragingShift = 9;
constexpr uint32_t MaxAveragingExponent = 31;
constexpr const char* DinName = "DIN";

std::span<const double> RangesOf(TFamily family)
{
    // A range code is an index into this list of volts.
    return ModelOf(family).VoltageList;
}

std::string Trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "X<n>" or "Y<n>" with n in 1..16: the letter and n, or n = 0 when the text is not one.
std::pair<char, uint32_t> SingleInput(std::string_view s)
{
    // The number after the letter has one or two digits: "X7" gives ('X', 7), while "X17" fails
    // the range check below and "X123" fails the length check.
    if (s.size() < 2 || (s[0] != 'X' && s[0] != 'Y') || !AllDigits(s.substr(1)) || s.size() > 3) return {0, 0};
    uint32_t n = 0;
    for (char c : s.substr(1)) n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n < 1 || n > InputsPerGroup) return {0, 0};
    return {s[0], n};
}

// Bits 0-5 of the word for a dialog input name; throws when the name is none.
uint32_t InputBits(const std::string& name, std::string_view entry)
{
    const std::string upper = Upper(name);
    const size_t dash = upper.find('-');
    if (dash == std::string::npos) {
        const auto [letter, n] = SingleInput(upper);
        // X1..X16 give 0..15 and Y1..Y16 give 16..31, so "Y3" gives 18.
        if (n != 0) return letter == 'X' ? n - 1 : InputsPerGroup + n - 1;
    } else {
        const auto [l1, n1] = SingleInput(std::string_view(upper).substr(0, dash));
        const auto [l2, n2] = SingleInput(std::string_view(upper).substr(dash + 1));
        // Only a pair with the same number counts, giving 32..47: "X2-Y2" gives 33, while "X2-Y3"
        // and "Y1-X1" are refused.
        if (l1 == 'X' && l2 == 'Y' && n1 != 0 && n1 == n2) return 2 * InputsPerGroup + n1 - 1;
    }
    throw TBadSetting("'" + std::string(entry) + "': unknown input '" + name +
                      "' (inputs are X1..X16, Y1..Y16 and X1-Y1..X16-Y16)");
}

std::string RangeList(TFamily family)
{
    std::string list;
    for (double v : RangesOf(family)) list += (list.empty() ? "" : ", ") + NumberText(v);
    return list;
}

uint32_t RangeBits(const std::string& text, std::string_view entry, TFamily family)
{
    double volts = -1.0;
    // When the text is not a number, volts stays -1 and the text ends in the unknown-range message
    // listing the known ranges.
    try {
        volts = ParseNumber(text, "range", 0.0, 1e9);
    } catch (const TBadSetting&) {
        // Not a number: reported below together with the ranges there are.
    }
    const std::span<const double> ranges = RangesOf(family);
    for (size_t r = 0; r < ranges.size(); ++r)
        if (volts == ranges[r]) return static_cast<uint32_t>(r) << 6;
    throw TBadSetting("'" + std::string(entry) + "': unknown range '" + text + "' (ranges are " + RangeList(family) +
                      " volts)");
}

uint32_t CheckedWord(uint64_t word, std::string_view entry, TFamily family)
{
    if (family == TFamily::E140) {
        // Bits outside 0-7 are rejected on the full 64-bit value, before any narrowing; the model
        // then rejects combinations it does not accept.
        if ((word & ~uint64_t{E140WordBits}) != 0 || !ControlWordInModel(static_cast<uint32_t>(word), E140ADCModel))
            throw TBadSetting("'" + std::string(entry) +
                              "' is not an E14-140 control word (input and differential flag in bits 0-5, "
                              "differential pairs 0-15 only, range code 0-3 in bits 6-7)");
        return static_cast<uint32_t>(word);
    }
    const uint32_t w = static_cast<uint32_t>(word);
    // A digital-input word skips the model check; only its mask is checked.
    if ((word & ~uint64_t{L791WordBits}) != 0 || (!ControlWordDIN(w) && !ControlWordInModel(w, L791ADCModel)))
        throw TBadSetting("'" + std::string(entry) +
                          "' is not an L-791 control word (input and differential flag in bits 0-5, differential "
                          "pairs 0-15 only, range code 0-7 in bits 6-8, averaging exponent in bits 9-13, "
                          "digital input in bit 24)");
    return w;
}

// "/N" of an L-791 entry: N frames averaged, a power of two.
uint32_t AveragingBits(const std::string& text, std::string_view entry)
{
    const uint64_t frames = ParseUnsigned(text, "averaging", 1, uint64_t{1} << MaxAveragingExponent);
    // frames & (frames - 1) is zero only for a power of two: 8 & 7 = 0 passes, while 6 & 5 = 4 is
    // refused.
    if ((frames & (frames - 1)) != 0)
        throw TBadSetting("'" + std::string(entry) + "': averaging over " + text +
                          " frames (give a power of two: 1, 2, 4, ... 2147483648)");
    uint32_t n = 0;
    while ((uint64_t{1} << n) < frames) ++n;
    return n << AveragingShift;
}

uint32_t ReadableWord(std::string_view entry, TFamily family)
{
    std::string text = Trimmed(entry);
    if (text.empty()) throw TBadSetting("empty entry");
    uint32_t word = 0;
    // The averaging suffix is split off first, so the input and range are parsed from the text
    // before the slash.
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        if (family != TFamily::L791) throw TBadSetting("'" + text + "': the E14-140 has no averaged entries");
        word |= AveragingBits(Trimmed(text.substr(slash + 1)), text);
        text = Trimmed(text.substr(0, slash));
    }
    const size_t colon = text.find(':');
    // Without a colon, substr takes the whole text as the input name.
    const std::string input = Trimmed(text.substr(0, colon));
    if (Upper(input) == DinName) {
        if (family != TFamily::L791) throw TBadSetting("'" + text + "': the E14-140 has no digital-input entries");
        if (colon != std::string::npos) throw TBadSetting("'" + text + "': a digital-input entry has no range");
        // The digital-input bit is combined with any averaging bits already set from the suffix.
        return word | DinBit;
    }
    word |= InputBits(input, text);
    // An entry without a range keeps range code 0.
    if (colon != std::string::npos) word |= RangeBits(Trimmed(text.substr(colon + 1)), text, family);
    return word;
}

}  // namespace

std::vector<uint32_t> ParseControlTable(std::string_view Text, TFamily Family)
{
    const std::string text = Trimmed(Text);
    if (text.empty()) throw TBadSetting("--table: the control table is empty");
    std::vector<uint32_t> table;
    // Text with a ';', or a single all-digit word, is the numeric form. So "5" is one word, while
    // "5,6" is read as entries and fails as an unknown input.
    const bool textForm = text.find(';') != std::string::npos || AllDigits(text);
    const char separator = textForm ? ';' : ',';
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find(separator);
        const std::string field = Trimmed(rest.substr(0, end));
        // A trailing separator leaves rest empty and ends the loop, so "1;2;" gives two words. An
        // empty field between separators, as in "1;;2", fails the digit check.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (textForm) {
            if (!AllDigits(field))
                throw TBadSetting("--table: '" + field + "' is not a control word (text form: words separated by ';')");
            try {
                table.push_back(CheckedWord(ParseUnsigned(field, "--table", 0, UINT32_MAX), field, Family));
            } catch (const TBadSetting& e) {
                const std::string message = e.what();
                // Messages from the ParseUnsigned call already start with "--table" and keep it;
                // others get the prefix once.
                throw TBadSetting(message.rfind("--table", 0) == 0 ? message : "--table: " + message);
            }
        } else {
            try {
                table.push_back(ReadableWord(field, Family));
            } catch (const TBadSetting& e) {
                throw TBadSetting(std::string("--table: ") + e.what());
            }
        }
        // Checked after each entry, so an overlong table is refused at its first extra entry.
        if (table.size() > ModelOf(Family).TableLength)
            throw TBadSetting("--table: more than " + std::to_string(ModelOf(Family).TableLength) + " logical channels");
    }
    return table;
}

uint32_t ParseChannelEntry(std::string_view Text, std::string_view What, TFamily Family)
{
    const std::string text = Trimmed(Text);
    try {
        // An all-digit entry is a control word; anything else is read as a readable entry.
        if (AllDigits(text)) return CheckedWord(ParseUnsigned(text, "control word", 0, UINT32_MAX), text, Family);
        return ReadableWord(text, Family);
    } catch (const TBadSetting& e) {
        throw TBadSetting(std::string(What) + ": " + e.what());
    }
}

std::string InputName(uint32_t Word)
{
    if (ControlWordDIN(Word)) return DinName;
    // Only the low six bits name the input; indexes 48-63 print as "?" with the index.
    const uint32_t index = Word & 63u;
    const std::string n = std::to_string(index % InputsPerGroup + 1);
    if (index < InputsPerGroup) return "X" + n;
    if (index < 2 * InputsPerGroup) return "Y" + n;
    if (index < 3 * InputsPerGroup) return "X" + n + "-Y" + n;
    return "?" + std::to_string(index);
}

std::string RangeText(uint32_t Word, TFamily Family)
{
    const uint16_t r = ControlWordRange(Word);
    const std::span<const double> ranges = RangesOf(Family);
    return r < ranges.size() ? NumberText(ranges[r]) : "?";
}

std::string AveragingText(uint32_t Word)
{
    const uint16_t n = ControlWordAveraging(Word);
    // Exponent 0 prints nothing and exponent 3 prints "/8", the form AveragingBits reads back.
    return n == 0 ? std::string() : "/" + std::to_string(uint64_t{1} << n);
}

std::string ReadableEntry(uint32_t Word, TFamily Family)
{
    // A digital-input entry is printed with no input or range, only its averaging.
    if (ControlWordDIN(Word)) return DinName + AveragingText(Word);
    return InputName(Word) + ":" + RangeText(Word, Family) + AveragingText(Word);
}

std::string ReadableTable(const std::vector<uint32_t>& Table, TFamily Family)
{
    std::string text;
    for (uint32_t w : Table) text += (text.empty() ? "" : ",") + ReadableEntry(w, Family);
    return text;
}

std::string ColumnTitle(uint32_t Word, TFormatData Unit, TFamily Family)
{
    // A digital-input entry holds the input word, whatever the unit.
    if (ControlWordDIN(Word)) return std::string(DinName) + AveragingText(Word) + " [word]";
    // Gives titles such as "X1 ±<range>V/4 [mV]", where the range comes from the word's range
    // code.
    return InputName(Word) + " ±" + RangeText(Word, Family) + "V" + AveragingText(Word) + " [" + UnitName(Unit) + "]";
}

std::string ChannelCountText(size_t Count)
{
    return std::to_string(Count) + (Count == 1 ? " logical channel" : " logical channels");
}

std::string UnitName(TFormatData Unit)
{
    switch (Unit) {
    case TFormatData::V: return "V";
    case TFormatData::mV: return "mV";
    case TFormatData::Code: return "code";
    }
    // Reached only for a value outside the listed units.
    return "?";
}

TFormatData ParseUnit(std::string_view Text)
{
    // Case is ignored, so "mv" and "MV" both mean millivolts.
    const std::string upper = Upper(std::string(Text));
    if (upper == "V") return TFormatData::V;
    if (upper == "MV") return TFormatData::mV;
    if (upper == "CODE") return TFormatData::Code;
    throw TBadSetting("--unit: '" + std::string(Text) + "' is not a unit (V, mV or code)");
}

}  // namespace vexa::session
