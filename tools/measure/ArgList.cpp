#include "ArgList.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include <CLI/CLI.hpp>

#include "ToolErrors.h"

namespace vexa::measure {

TArgList::TArgList(const std::vector<std::string>& Words, const std::set<std::string>& ValueOptions,
                   const std::set<std::string>& Flags)
{
    CLI::App app;
    // Help is answered before parsing, with the command's own text.
    app.set_help_flag();
    app.allow_extras();
    // Every occurrence is kept so that an option given twice can be named.
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, int64_t> flags;
    for (const std::string& name : ValueOptions)
        app.add_option("--" + name, values[name])->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
    for (const std::string& name : Flags)
        app.add_flag((name == "help" ? "-h,--" : "--") + name, flags[name])->disable_flag_override();
    app.add_option("arguments", FPositionals);

    // CLI11 takes the words last first.
    std::vector<std::string> args(Words.rbegin(), Words.rend());
    try {
        app.parse(args);
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 names the option first: "--rate: 1 required TEXT missing", "help was given a
        // disallowed flag override".
        const std::string text = e.what();
        const std::string name = text.substr(0, text.find_first_of(": "));
        if (text.find("flag override") != std::string::npos)
            throw TUsageError("option --" + name + " takes no value");
        throw TUsageError("option " + name + " needs a value");
    } catch (const CLI::ParseError& e) {
        throw TUsageError(e.what());
    }
    // The words CLI11 did not place: options nobody declared ("--" itself ends the options).
    for (const std::string& word : app.remaining())
        if (word != "--") throw TUsageError("unknown option " + word);
    for (const auto& [name, given] : values) {
        if (given.size() > 1) throw TUsageError("option --" + name + " given twice");
        if (!given.empty()) FValues.emplace(name, given.front());
    }
    for (const auto& [name, count] : flags) {
        if (count > 1) throw TUsageError("option --" + name + " given twice");
        if (count == 1) FFlags.insert(name);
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
