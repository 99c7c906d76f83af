/*
 * Parses E14-140 control tables and entries from two forms and renders words back to text. A word
 * holds the input in bits 0-5 (0-15 are X1..X16, 16-31 are Y1..Y16, 32-47 are the pairs
 * X1-Y1..X16-Y16) and the index into E140VoltageList in bits 6-7. The numeric form is words
 * separated by ';', each checked by CheckedWord. The readable form is entries such as "X4-Y4:V"
 * separated by ',', built by ReadableWord. InputName, RangeText and the title helpers invert that
 * layout for summaries and CSV headers.
 */
#include "TableText.h"

#include <algorithm>
#include <cctype>

#include "ADCModel.h"
#include "ArgList.h"
#include "ControlTable.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

constexpr uint32_t InputsPerGroup = 16;
// Bits an E14-140 control word uses: input and differential flag (0-5), range code (6-7).
constexpr uint32_t E140WordBits = 0xFF;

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
    // Accepts one or two digits after the letter, so "X05" counts as X5 while "X016" is refused.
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
        // For example, "x3" becomes 2 and "Y1" becomes 16.
        if (n != 0) return letter == 'X' ? n - 1 : InputsPerGroup + n - 1;
    } else {
        const auto [l1, n1] = SingleInput(std::string_view(upper).substr(0, dash));
        const auto [l2, n2] = SingleInput(std::string_view(upper).substr(dash + 1));
        // Only X before Y with the same number forms a pair: "X4-Y4" gives 32 + 3 = 35, while
        // "Y4-X4" or "X4-Y5" fall through to the error.
        if (l1 == 'X' && l2 == 'Y' && n1 != 0 && n1 == n2) return 2 * InputsPerGroup + n1 - 1;
    }
    throw TUsageError("'" + std::string(entry) + "': unknown input '" + name +
                      "' (inputs are X1..X16, Y1..Y16 and X1-Y1..X16-Y16)");
}

std::string RangeList()
{
    std::string list;
    for (double v : E140VoltageList) list += (list.empty() ? "" : ", ") + NumberText(v);
    return list;
}

uint32_t RangeBits(const std::string& text, std::string_view entry)
{
    double volts = -1.0;
    try {
        // A parse failure leaves volts at -1, which matches no listed range, so text such as "abc"
        // gets the same error as an unknown voltage.
        volts = ParseNumber(text, "range", 0.0, 1e9);
    } catch (const TUsageError&) {
        // Not a number: reported below together with the ranges there are.
    }
    for (size_t r = 0; r < E140VoltageList.size(); ++r)
        if (volts == E140VoltageList[r]) return static_cast<uint32_t>(r) << 6;
    throw TUsageError("'" + std::string(entry) + "': unknown range '" + text + "' (ranges are " + RangeList() +
                      " volts)");
}

uint32_t CheckedWord(uint64_t word, std::string_view entry)
{
    // Any bit above bit 7 is refused before the model is asked, so 256 fails here; the model check
    // decides the rest.
    if ((word & ~uint64_t{E140WordBits}) != 0 || !ControlWordInModel(static_cast<uint32_t>(word), E140ADCModel))
        throw TUsageError("'" + std::string(entry) +
                          "' is not an E14-140 control word (input and differential flag in bits 0-5, "
                          "differential pairs 0-15 only, range code 0-3 in bits 6-7)");
    return static_cast<uint32_t>(word);
}

uint32_t ReadableWord(std::string_view entry)
{
    const std::string text = Trimmed(entry);
    if (text.empty()) throw TUsageError("empty entry");
    const size_t colon = text.find(':');
    const std::string input = Trimmed(text.substr(0, colon));
    uint32_t word = InputBits(input, text);
    // Without a colon, the range bits stay 0, which selects the first range in E140VoltageList.
    if (colon != std::string::npos) word |= RangeBits(Trimmed(text.substr(colon + 1)), text);
    return word;
}

}  // namespace

std::vector<uint32_t> ParseControlTable(std::string_view Text)
{
    const std::string text = Trimmed(Text);
    if (text.empty()) throw TUsageError("--table: the control table is empty");
    std::vector<uint32_t> table;
    // A ';' or a lone all-digit word selects the numeric form: "35" is one control word, while
    // "X1" is read as an entry. "1,2" is also read as entries and fails as an unknown input.
    const bool textForm = text.find(';') != std::string::npos || AllDigits(text);
    const char separator = textForm ? ';' : ',';
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find(separator);
        const std::string field = Trimmed(rest.substr(0, end));
        // A trailing separator just ends the loop, but an empty field between separators is parsed
        // and refused.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (textForm) {
            if (!AllDigits(field))
                throw TUsageError("--table: '" + field + "' is not a control word (text form: words separated by ';')");
            try {
                table.push_back(CheckedWord(ParseUnsigned(field, "--table", 0, UINT32_MAX), field));
            } catch (const TUsageError& e) {
                const std::string message = e.what();
                // Messages that already start with "--table" are kept as they are; others, such as
                // CheckedWord's, get the prefix.
                throw TUsageError(message.rfind("--table", 0) == 0 ? message : "--table: " + message);
            }
        } else {
            try {
                table.push_back(ReadableWord(field));
            } catch (const TUsageError& e) {
                throw TUsageError(std::string("--table: ") + e.what());
            }
        }
        // Checked after every entry, so an over-long table fails at the first entry past
        // TableLength.
        if (table.size() > E140ADCModel.TableLength)
            throw TUsageError("--table: more than " + std::to_string(E140ADCModel.TableLength) + " logical channels");
    }
    return table;
}

uint32_t ParseChannelEntry(std::string_view Text, std::string_view What)
{
    const std::string text = Trimmed(Text);
    try {
        // Uses the same two forms as a table, for one entry: all digits means a control word,
        // anything else a readable entry. Errors are prefixed with What.
        if (AllDigits(text)) return CheckedWord(ParseUnsigned(text, "control word", 0, UINT32_MAX), text);
        return ReadableWord(text);
    } catch (const TUsageError& e) {
        throw TUsageError(std::string(What) + ": " + e.what());
    }
}

std::string InputName(uint32_t Word)
{
    // Only bits 0-5 count. Indexes 48-63 have no input name and print as "?" followed by the
    // index, e.g. "?50".
    const uint32_t index = Word & 63u;
    const std::string n = std::to_string(index % InputsPerGroup + 1);
    if (index < InputsPerGroup) return "X" + n;
    if (index < 2 * InputsPerGroup) return "Y" + n;
    if (index < 3 * InputsPerGroup) return "X" + n + "-Y" + n;
    return "?" + std::to_string(index);
}

std::string RangeText(uint32_t Word)
{
    const uint16_t r = ControlWordRange(Word);
    return r < E140VoltageList.size() ? NumberText(E140VoltageList[r]) : "?";
}

std::string ReadableEntry(uint32_t Word)
{
    return InputName(Word) + ":" + RangeText(Word);
}

std::string ReadableTable(const std::vector<uint32_t>& Table)
{
    std::string text;
    for (uint32_t w : Table) text += (text.empty() ? "" : ",") + ReadableEntry(w);
    return text;
}

std::string ColumnTitle(uint32_t Word, TFormatData Unit)
{
    return InputName(Word) + " ±" + RangeText(Word) + "V [" + UnitName(Unit) + "]";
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
    return "?";
}

TFormatData ParseUnit(std::string_view Text)
{
    // Case-insensitive: "v", "Mv" and "CODE" are all accepted.
    const std::string upper = Upper(std::string(Text));
    if (upper == "V") return TFormatData::V;
    if (upper == "MV") return TFormatData::mV;
    if (upper == "CODE") return TFormatData::Code;
    throw TUsageError("--unit: '" + std::string(Text) + "' is not a unit (V, mV or code)");
}

}  // namespace vexa::measure
