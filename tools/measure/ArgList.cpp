/*
 * Splits a command's words into value options, flags, repeatable options and positionals, using a
 * fresh CLI11 app for each call, and turns CLI11's errors and leftover words into TUsageError
 * messages. The constructor keeps every occurrence of each option, so a duplicate can be found
 * after parsing. The accessors only read the maps it filled. MeasurementLength uses Value to
 * require exactly one of --frames and --time.
 */
#include "ArgList.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include <CLI/CLI.hpp>

#include "NumberText.h"
#include "ToolErrors.h"

namespace vexa::measure {

TArgList::TArgList(const std::vector<std::string>& Words, const std::set<std::string>& ValueOptions,
                   const std::set<std::string>& Flags, const std::set<std::string>& Repeatable)
{
    CLI::App app;
    // Help is answered before parsing, with the command's own text.
    app.set_help_flag();
    // Words nobody declared are kept instead of thrown, so the loop after parsing can name each
    // one as an unknown option.
    app.allow_extras();
    // Every occurrence is kept so that an option given twice can be named.
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, int64_t> flags;
    for (const std::string& name : Repeatable)
        app.add_option("--" + name, FRepeated[name])->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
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
        // The cut stops at the first ':' or space. "--rate: 1 required TEXT missing" gives
        // "--rate", hence "option --rate needs a value". "help was given a disallowed flag
        // override" gives "help", hence "option --help takes no value".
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
    // TakeAll accepted every occurrence of a plain value option, so a second one is refused only
    // here, after parsing.
    for (const auto& [name, given] : values) {
        if (given.size() > 1) throw TUsageError("option --" + name + " given twice");
        if (!given.empty()) FValues.emplace(name, given.front());
    }
    for (const auto& [name, count] : flags) {
        // Each occurrence of a flag adds one to its count, so a count of 2 means the flag was
        // written twice.
        if (count > 1) throw TUsageError("option --" + name + " given twice");
        if (count == 1) FFlags.insert(name);
    }
}

bool TArgList::Has(const std::string& Name) const
{
    const auto repeated = FRepeated.find(Name);
    // A repeatable option counts as given only when it holds a value, because its map entry exists
    // even when the option is absent.
    return FFlags.count(Name) != 0 || FValues.count(Name) != 0 || (repeated != FRepeated.end() && !repeated->second.empty());
}

std::vector<std::string> TArgList::Values(const std::string& Name) const
{
    const auto it = FRepeated.find(Name);
    return it == FRepeated.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> TArgList::Value(const std::string& Name) const
{
    const auto it = FValues.find(Name);
    if (it == FValues.end()) return std::nullopt;
    return it->second;
}

TMeasurementLength MeasurementLength(const TArgList& Args)
{
    const auto frames = Args.Value("frames");
    const auto time = Args.Value("time");
    if (frames && time) throw TUsageError("give --frames or --time, not both");
    if (!frames && !time) throw TUsageError("give the length of the measurement: --frames N or --time MS");
    TMeasurementLength length;
    // --frames accepts 1..MaxFrames. --time accepts 1..UINT32_MAX, so the narrowing cast below
    // cannot lose a value.
    if (frames) length.Frames = ParseUnsigned(*frames, "--frames", 1, MaxFrames);
    if (time) length.TimeMs = static_cast<uint32_t>(ParseUnsigned(*time, "--time", 1, UINT32_MAX));
    return length;
}

}  // namespace vexa::measure
