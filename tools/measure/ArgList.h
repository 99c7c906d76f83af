// Command-line words of one command, parsed by CLI11: options with values, flags and
// positional arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::measure {

/// The words after the command name, split by the options the command declares. Options are
/// "--name value" or "--name=value"; flags take no value; "--" ends the options; a negative
/// number is a value. An unknown option, a missing value, a value given to a flag or an option
/// given twice is a TUsageError.
class TArgList {
public:
    TArgList(const std::vector<std::string>& Words, const std::set<std::string>& ValueOptions,
             const std::set<std::string>& Flags);

    /// True when the flag or option was given.
    bool Has(const std::string& Name) const;
    /// The option's value, if given.
    std::optional<std::string> Value(const std::string& Name) const;
    /// Words that are not options, in order.
    const std::vector<std::string>& Positionals() const { return FPositionals; }

private:
    std::map<std::string, std::string> FValues;
    std::set<std::string> FFlags;
    std::vector<std::string> FPositionals;
};

/// Decimal (or 0x-prefixed hexadecimal) unsigned integer within [Min, Max]; `What` names the
/// option in the message of the TUsageError thrown otherwise.
uint64_t ParseUnsigned(std::string_view Text, std::string_view What, uint64_t Min, uint64_t Max);
/// Decimal signed integer within [Min, Max].
int64_t ParseSigned(std::string_view Text, std::string_view What, int64_t Min, int64_t Max);
/// Finite decimal number (a '.' as separator) within [Min, Max].
double ParseNumber(std::string_view Text, std::string_view What, double Min, double Max);
/// Number-to-text without the locale: the shortest text that reads back as the same value.
std::string NumberText(double Value);
std::string NumberText(float Value);

}  // namespace vexa::measure
