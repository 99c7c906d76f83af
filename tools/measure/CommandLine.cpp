/*
 * Dispatches one vexa-measure command line. Options before the command are parsed with CLI11, the
 * command name is looked up in a fixed table, and the remaining words go unchanged to that
 * command's parser and runner. A --help or -h before a '--' prints the command's help instead of
 * running it. Failures thrown by a command become messages on the error stream and exit codes.
 * RunProgram runs it all on checked standard streams whose final flush can still turn the result
 * into a failure.
 */
#include "CommandLine.h"

#include <algorithm>
#include <exception>
#include <functional>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include "AcquireCommand.h"
#include "CheckedOutput.h"
#include "CollectCommand.h"
#include "DacCommand.h"
#include "DioCommand.h"
#include "FileStream.h"
#include "InfoCommand.h"
#include "InstrumentCommand.h"
#include "ListCommand.h"
#include "ReplayCommand.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

// One command: its name as typed, the one-line summary for the program help, its help text, and a
// runner that parses the command's own words and returns the exit code.
struct TCommand {
    const char* Name;
    const char* Summary;
    std::string (*Help)();
    std::function<int(const std::vector<std::string>&, const TToolContext&)> Run;
};

const std::vector<TCommand>& Commands()
{
    // Built once on first use; the order here is the order of the program help.
    static const std::vector<TCommand> commands = {
        {"list", "the devices present", ListHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) {
             // The parsed options are not needed; the call only rejects bad arguments with
             // TUsageError.
             ParseListArgs(w);
             return RunList(c);
         }},
        {"acquire", "an ADC measurement into CSV, a raw file and/or an HDF5 recording; several modules as one",
         [] { return AcquireHelp() + "\n" + InstrumentHelp(); },
         [](const std::vector<std::string>& w, const TToolContext& c) {
             // Words naming an instrument take the instrument path, all others the plain module
             // acquisition.
             if (NamesInstrument(w)) return RunInstrumentAcquire(ParseInstrumentArgs(w), c);
             return RunAcquire(ParseAcquireArgs(w), c);
         }},
        {"replay", "a raw file or a recording to CSV, without a device", ReplayHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) { return RunReplay(ParseReplayArgs(w), c); }},
        {"info", "what an HDF5 recording holds", InfoHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) { return RunInfo(ParseInfoArgs(w), c); }},
        {"collect", "published blocks of many modules into one HDF5 recording", CollectHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) { return RunCollect(ParseCollectArgs(w), c); }},
        {"dac", "set the DAC outputs or stream a waveform", DacHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) { return RunDac(ParseDacArgs(w), c); }},
        {"dio", "read the digital inputs, write the outputs", DioHelp,
         [](const std::vector<std::string>& w, const TToolContext& c) { return RunDio(ParseDioArgs(w), c); }},
    };
    return commands;
}

const TCommand* FindCommand(const std::string& name)
{
    // Exact, case-sensitive match; the pointer refers into the static table and stays valid for
    // the whole run.
    for (const TCommand& c : Commands())
        if (name == c.Name) return &c;
    return nullptr;
}

bool AsksForHelp(const std::vector<std::string>& words)
{
    for (const std::string& w : words) {
        // Words after '--' belong to the command, so the words -- and -h do not ask for help.
        if (w == "--") return false;
        if (w == "--help" || w == "-h") return true;
    }
    return false;
}

int UsageFailure(const TToolContext& context, const std::string& message, const std::string& command)
{
    *context.Err << "vexa-measure: " << message << "\nTry 'vexa-measure " << (command.empty() ? "" : command + " ")
                 << "--help'." << std::endl;
    return ExitUsage;
}

}  // namespace

std::string ProgramHelp()
{
    std::string text =
        "usage: vexa-measure COMMAND [options]\n"
        "\n"
        "Measurements with an E14-140 or L-791 module from the command line.\n"
        "\n"
        "Commands:\n";
    for (const TCommand& c : Commands()) {
        std::string name = c.Name;
        // Pads the name to ten characters so the summaries line up; a longer name is kept whole,
        // since resize to its own size leaves it unchanged.
        name.resize(std::max<size_t>(name.size(), 10), ' ');
        text += "  " + name + c.Summary + "\n";
    }
    text +=
        "\n"
        "`vexa-measure COMMAND --help` describes a command.\n"
        "Exit codes: 0 done, 1 no module, a device or file error, or output lost (a full\n"
        "disk, a closed pipe), 2 bad arguments or two names of one file, 130 a measurement\n"
        "stopped by Ctrl-C, 143 by SIGTERM.\n";
    return text;
}

int RunCommandLine(const std::vector<std::string>& Words, const TToolContext& Context)
{
    // Options before the command, then the command and its own words, untouched.
    CLI::App app;
    // CLI11's own help flag is removed and replaced by a plain flag, so --help sets a bool instead
    // of ending the parse. prefix_command stops at the first word it does not know and leaves it
    // and all later words in remaining().
    app.set_help_flag();
    app.prefix_command();
    bool help = false;
    app.add_flag("-h,--help", help);
    // This overload of App::parse takes the words in reverse order.
    std::vector<std::string> args(Words.rbegin(), Words.rend());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return UsageFailure(Context, e.what(), "");
    }
    std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
    // 'help dac' prints the help of dac; --help anywhere before the command, or 'help' alone,
    // prints the program help.
    if (help || (!rest.empty() && rest.front() == "help")) {
        if (!help && rest.size() > 1) {
            const TCommand* command = FindCommand(rest[1]);
            if (command == nullptr) return UsageFailure(Context, "unknown command '" + rest[1] + "'", "");
            *Context.Out << command->Help();
            return ExitOk;
        }
        *Context.Out << ProgramHelp();
        return ExitOk;
    }
    if (rest.empty()) return UsageFailure(Context, "give a command", "");
    const std::string name = rest.front();
    // An unknown option before the command; a lone '-' falls through and is reported as an unknown
    // command.
    if (name.size() > 1 && name[0] == '-') return UsageFailure(Context, "unknown option " + name, "");
    const TCommand* command = FindCommand(name);
    if (command == nullptr) return UsageFailure(Context, "unknown command '" + name + "'", "");
    args.assign(rest.begin() + 1, rest.end());
    // Checked before the command parses, so help is printed even when other words are wrong.
    if (AsksForHelp(args)) {
        *Context.Out << command->Help();
        return ExitOk;
    }
    try {
        return command->Run(args, Context);
    } catch (const TUsageError& e) {
        return UsageFailure(Context, e.what(), name);
    } catch (const TToolError& e) {
        *Context.Err << "vexa-measure: " << e.what() << std::endl;
        return ExitFailure;
    } catch (const Exception& e) {
        *Context.Err << "vexa-measure: " << e.what() << std::endl;
        return ExitFailure;
    } catch (const std::bad_alloc&) {
        *Context.Err << "vexa-measure: out of memory" << std::endl;
        return ExitFailure;
    }
}

int RunProgram(const std::vector<std::string>& Words)
{
    // A large buffer for the CSV and the summary; messages on the error stream go out line by
    // line (std::endl).
    TCheckedOutput out(STDOUT_FILENO, size_t{64} << 10);
    TCheckedOutput err(STDERR_FILENO, size_t{4} << 10);
    TToolContext context = DefaultToolContext();
    context.Out = &out;
    context.Err = &err;
    // RunCommandLine finishes while both streams are alive; its code may still be changed by their
    // final flush and close.
    return FinishStandardStreams(out, err, RunCommandLine(Words, context));
}

}  // namespace vexa::measure
