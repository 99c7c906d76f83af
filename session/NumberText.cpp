/*
 * Parses setting text into bounded unsigned, signed or floating values, and formats doubles and
 * floats back as text. Each parser needs the whole text to be one number within [Min, Max];
 * otherwise it throws TBadSetting naming the setting, the text as given and the range.
 */
#include "NumberText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "SessionErrors.h"

namespace vexa::session {

uint64_t ParseUnsigned(std::string_view Text, std::string_view What, uint64_t Min, uint64_t Max)
{
    std::string_view digits = Text;
    int base = 10;
    // A "0x"/"0X" prefix switches to base 16 only when digits follow it, so "0x1F" gives 31, while
    // a bare "0x" stays decimal and fails on its trailing 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Overflow past uint64_t comes back as an error code, and trailing characters such as "12abc"
    // leave end short, so both are rejected here.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value < Min || value > Max)
        throw TBadSetting(std::string(What) + ": '" + std::string(Text) + "' is not a whole number from " +
                          std::to_string(Min) + " to " + std::to_string(Max));
    return value;
}

int64_t ParseSigned(std::string_view Text, std::string_view What, int64_t Min, int64_t Max)
{
    int64_t value = 0;
    // from_chars takes a leading minus but no plus sign.
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc{} || end != Text.data() + Text.size() || value < Min || value > Max)
        throw TBadSetting(std::string(What) + ": '" + std::string(Text) + "' is not a whole number from " +
                          std::to_string(Min) + " to " + std::to_string(Max));
    return value;
}

double ParseNumber(std::string_view Text, std::string_view What, double Min, double Max)
{
    std::string_view t = Text;
    // Only one '+' is dropped, since from_chars takes none: "+2.5" gives 2.5, "++1" fails.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // from_chars reads "inf" and "nan", so isfinite rejects them here.
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(value) || value < Min ||
        value > Max)
        throw TBadSetting(std::string(What) + ": '" + std::string(Text) + "' is not a number from " +
                          NumberText(Min) + " to " + NumberText(Max));
    return value;
}

std::string NumberText(double Value)
{
    char buffer[32];
    // With no precision given, to_chars writes the shortest text that reads back to the same
    // value, e.g. 0.1 gives "0.1".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

std::string NumberText(float Value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

}  // namespace vexa::session
