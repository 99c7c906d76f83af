#include "ArgList.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "ToolErrors.h"

namespace vexa::measure {

TArgList::TArgList(const std::vector<std::string>& Words, const std::set<std::string>& ValueOptions,
                   const std::set<std::string>& Flags)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < Words.size(); ++i) {
        const std::string& word = Words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-' || word == "-") {
            FPositionals.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word.rfind("--", 0) != 0) {
            // A negative number is a value, never an option.
            if (word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.')) {
                FPositionals.push_back(word);
                continue;
            }
            if (word == "-h") {
                FFlags.insert("help");
                continue;
            }
            throw TUsageError("unknown option " + word);
        }
        const size_t eq = word.find('=');
        const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (Flags.count(name) != 0) {
            if (eq != std::string::npos) throw TUsageError("option --" + name + " takes no value");
            if (!FFlags.insert(name).second) throw TUsageError("option --" + name + " given twice");
            continue;
        }
        if (ValueOptions.count(name) == 0) throw TUsageError("unknown option --" + name);
        std::string value;
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
        } else {
            if (i + 1 >= Words.size()) throw TUsageError("option --" + name + " needs a value");
            value = Words[++i];
        }
        if (!FValues.emplace(name, value).second) throw TUsageError("option --" + name + " given twice");
    }
}

bool TArgList::Has(const std::string& Name) const
{
    return FFlags.count(Name) != 0 || FValues.count(Name) != 0;
}

std::optional<std::string> TArgList::Value(const std::string& Name) const
{
    const auto it = FValues.find(Name);
    if (it == FValues.end()) return std::nullopt;
    return it->second;
}

uint64_t ParseUnsigned(std::string_view Text, std::string_view What, uint64_t Min, uint64_t Max)
{
    std::string_view digits = Text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value < Min || value > Max)
        throw TUsageError(std::string(What) + ": '" + std::string(Text) + "' is not a whole number from " +
                          std::to_string(Min) + " to " + std::to_string(Max));
    return value;
}

int64_t ParseSigned(std::string_view Text, std::string_view What, int64_t Min, int64_t Max)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc{} || end != Text.data() + Text.size() || value < Min || value > Max)
        throw TUsageError(std::string(What) + ": '" + std::string(Text) + "' is not a whole number from " +
                          std::to_string(Min) + " to " + std::to_string(Max));
    return value;
}

double ParseNumber(std::string_view Text, std::string_view What, double Min, double Max)
{
    std::string_view t = Text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(value) || value < Min ||
        value > Max)
        throw TUsageError(std::string(What) + ": '" + std::string(Text) + "' is not a number from " +
                          NumberText(Min) + " to " + NumberText(Max));
    return value;
}

std::string NumberText(double Value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

std::string NumberText(float Value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

}  // namespace vexa::measure
