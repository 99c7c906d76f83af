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

#include "NumberText.h"
#include "ToolErrors.h"

namespace vexa::measure {

/// The words after the command name, split by the options the command declares. Options are
/// "--name value" or "--name=value"; flags take no value; "--" ends the options; a negative
/// number is a value. An unknown option, a missing value, a value given to a flag or an option
/// given twice (unless it is Repeatable) is a TUsageError.
class TArgList {
public:
    TArgList(const std::vector<std::string>& Words, const std::set<std::string>& ValueOptions,
             const std::set<std::string>& Flags, const std::set<std::string>& Repeatable = {});

    /// True when the flag or option was given.
    bool Has(const std::string& Name) const;
    /// The option's value, if given.
    std::optional<std::string> Value(const std::string& Name) const;
    /// Every value of a repeatable option, in the order given (empty when none was).
    std::vector<std::string> Values(const std::string& Name) const;
    /// Words that are not options, in order.
    const std::vector<std::string>& Positionals() const { return FPositionals; }

private:
    std::map<std::string, std::string> FValues;
    std::map<std::string, std::vector<std::string>> FRepeated;
    std::set<std::string> FFlags;
    std::vector<std::string> FPositionals;
};

/// Most frames a measurement may ask for.
inline constexpr uint64_t MaxFrames = uint64_t{1} << 62;

/// The length of a measurement: --frames N (1..MaxFrames) or --time MS, exactly one of them.
struct TMeasurementLength {
    uint64_t Frames = 0;
    uint32_t TimeMs = 0;
};
/// TUsageError when both or neither is given, or a value is out of range.
TMeasurementLength MeasurementLength(const TArgList& Args);

}  // namespace vexa::measure
