// The control-table text reader on arbitrary text: the pure reader and the ADC property of both
// devices. Structure is compared with a plain reading of the rules (fields end at ';', a trailing
// fragment without ';' is never consumed, reading stops when the text is used up); strictly
// decimal fields must give their value, and writing a table then reading it back must give it
// again.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ControlTable.h"
#include "E140ADCProperty.h"
#include "FuzzSupport.h"
#include "L791ADCProperty.h"

using namespace vexa;

namespace {

constexpr uint32_t kTableLength = 128;

/// Value of a field that is plainly an optional sign and decimal digits within 32 bits; nullopt
/// for any other field (whose value the reader's own number rules decide).
std::optional<uint32_t> StrictDecimal(std::string_view f)
{
    size_t i = 0;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
    if (i == f.size() || f.size() - i > 10) return std::nullopt;
    int64_t v = 0;
    for (; i < f.size(); ++i) {
        if (f[i] < '0' || f[i] > '9') return std::nullopt;
        v = v * 10 + (f[i] - '0');
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

/// Which entries the text writes and the strict value of each, by the rules alone.
struct TExpected {
    std::vector<bool> Written = std::vector<bool>(kTableLength, false);
    std::vector<std::optional<uint32_t>> Value = std::vector<std::optional<uint32_t>>(kTableLength);
};
TExpected Expect(std::string_view text)
{
    TExpected e;
    std::string_view rest = text;
    for (uint32_t i = 0; i < kTableLength; ++i) {
        const size_t semicolon = rest.find(';');
        const std::string_view field = semicolon == std::string_view::npos ? std::string_view() : rest.substr(0, semicolon);
        e.Written[i] = true;
        e.Value[i] = field.empty() ? std::optional<uint32_t>(0u) : StrictDecimal(field);
        if (semicolon != std::string_view::npos) rest.remove_prefix(semicolon + 1);
        if (rest.empty()) break;
    }
    return e;
}

void CheckReader(std::string_view text)
{
    const TControlTableArray initial = DefaultControlTable(kTableLength);
    TControlTableArray table = initial;
    ControlTableFromText(text, table);
    const TExpected e = Expect(text);
    for (uint32_t i = 0; i < kTableLength; ++i) {
        if (!e.Written[i])
            FUZZ_CHECK(table[i] == initial[i]);
        else if (e.Value[i])
            FUZZ_CHECK(table[i] == *e.Value[i]);
    }

    // Written with a count, read into a fresh table: the same words, except those above the
    // signed 32-bit range, which are not valid numbers and read as 0.
    const uint32_t count = text.empty() ? 0 : static_cast<uint8_t>(text[0]) % (kTableLength + 1);
    const std::string written = ControlTableToText(table, count);
    TControlTableArray back = initial;
    ControlTableFromText(written, back);
    for (uint32_t i = 0; i < count; ++i)
        FUZZ_CHECK(back[i] == (table[i] <= uint32_t{std::numeric_limits<int32_t>::max()} ? table[i] : 0u));
    for (uint32_t i = count == 0 ? 1 : count; i < kTableLength; ++i) FUZZ_CHECK(back[i] == initial[i]);
}

template <class TADC>
void CheckProperty(TADC& adc, std::string_view text)
{
    const uint32_t countBefore = adc.ADCControlCount();
    const bool modifiedBefore = adc.ModifyADCParam();
    adc.SetControlTable(std::string(text));
    // The reader changes neither the count nor the modified flag.
    FUZZ_CHECK(adc.ADCControlCount() == countBefore);
    FUZZ_CHECK(adc.ModifyADCParam() == modifiedBefore);
    TControlTableArray table = DefaultControlTable(kTableLength);
    for (int i = 0; i < adc.ControlTableLength(); ++i) table[static_cast<size_t>(i)] = adc.ControlTableArray(i);
    FUZZ_CHECK(adc.ControlTable() == ControlTableToText(table, countBefore));
    // Counts beyond the table too: its text must stop at the table's end.
    adc.SetADCControlCount(text.empty() ? 0 : static_cast<uint8_t>(text.back()));
    // Out-of-range indexes read as 0 and write nothing.
    FUZZ_CHECK(adc.ControlTableArray(-1) == 0 && adc.ControlTableArray(static_cast<int>(kTableLength)) == 0);
    adc.SetControlTableArray(static_cast<int>(kTableLength), 7);
    adc.SetControlTableArray(-1, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TE140ADCProperty e140;
    static TL791ADCProperty l791;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckReader(text);
    CheckProperty(e140, text);
    CheckProperty(l791, text);
    return 0;
}
