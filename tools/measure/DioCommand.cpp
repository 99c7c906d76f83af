/*
 * Implements the dio command: it parses an optional output word, opens the chosen module, writes
 * the outputs if asked, reads the 16 inputs and prints both words through DigitalWordText.
 */
#include "DioCommand.h"

#include <cstdio>

#include "ArgList.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

constexpr int Lines = 16;

}  // namespace

std::string DioHelp()
{
    return "usage: vexa-measure dio [--write WORD]\n"
           "\n"
           "Reads the 16 digital inputs of an E14-140 or L-791; with --write, first writes the 16 outputs\n"
           "(enabling them). Prints the words in hexadecimal and line by line (line 15 first).\n"
           "The module component disables the outputs again when it closes the module, at the\n"
           "end of the command; the output word stays latched in the module.\n"
           "\n"
           "  --write WORD    output word, decimal or 0x-hexadecimal (0..65535); bit n = line n\n"
           "  --help          this text\n"
           "Module:\n" +
           std::string(ModuleOptionsHelp) +
           "\n"
           "Exit codes: 0 done, 1 no module or output lost, 2 bad arguments.\n";
}

TDioOptions ParseDioArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words, {"write", "kind", "serial", "slot"}, {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TDioOptions o;
    o.Module = ParseModuleChoice(args);
    // The range 0..0xFFFF makes the narrowing cast lossless.
    if (const auto w = args.Value("write")) o.Write = static_cast<uint16_t>(ParseUnsigned(*w, "--write", 0, 0xFFFF));
    return o;
}

std::string DigitalWordText(uint16_t Word)
{
    // Room for '0x', four digits and the terminating NUL.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(Word));
    std::string text = std::string(hex) + " ";
    for (int line = Lines - 1; line >= 0; --line) {
        if (line % 4 == 3) text += ' ';
        text += ((Word >> line) & 1u) != 0 ? '1' : '0';
    }
    return text;
}

int RunDio(const TDioOptions& Options, const TToolContext& Context)
{
    const std::unique_ptr<TModuleSession> module = OpenModule(Options.Module, Context);
    // Writing comes first, so the inputs are read with the new outputs already set.
    if (Options.Write) module->DioWrite(*Options.Write);
    const uint16_t inputs = module->DioRead();
    std::ostream& out = *Context.Out;
    out << "module:  " << module->Description() << '\n';
    // The outputs line shows the requested word and appears only when one was written.
    if (Options.Write) out << "outputs: " << DigitalWordText(*Options.Write) << '\n';
    out << "inputs:  " << DigitalWordText(inputs) << '\n';
    return ExitOk;
}

}  // namespace vexa::measure
