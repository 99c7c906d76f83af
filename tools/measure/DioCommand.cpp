#include "DioCommand.h"

#include <cstdio>

#include "ArgList.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

constexpr int Lines = 16;
// Supervision steps come about every millisecond; a module that lets this many turns of the
// main loop pass without one is not answering.
constexpr int MaxPumps = 2000;

}  // namespace

std::string DioHelp()
{
    return "usage: vexa-measure dio [--write WORD]\n"
           "\n"
           "Reads the 16 digital inputs of an E14-140; with --write, first writes the 16 outputs\n"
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
    const TArgList args(Words, {"write", "serial", "slot"}, {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TDioOptions o;
    o.Module = ParseModuleChoice(args);
    if (const auto w = args.Value("write")) o.Write = static_cast<uint16_t>(ParseUnsigned(*w, "--write", 0, 0xFFFF));
    return o;
}

std::string DigitalWordText(uint16_t Word)
{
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
    TVexaE140 vexa(nullptr);
    TErrorLog errors;
    errors.Attach(vexa);
    // The inputs are read by the supervision step right after OnAlgoritm: two of them since
    // the write mean one read that saw it.
    int steps = 0;
    vexa.SetOnAlgoritm([&](TObject*) { ++steps; });
    ConnectModule(vexa, Options.Module);
    if (Options.Write) {
        for (int line = 0; line < Lines; ++line) vexa.SetDIGOutput(line, ((*Options.Write >> line) & 1u) != 0);
        vexa.WriteDigOutput();
    }
    steps = 0;
    for (int i = 0; steps < 2; ++i) {
        if (i == MaxPumps) throw TToolError("the module did not answer");
        PumpOnce(Context, vexa);
        if (!vexa.Connect()) throw TToolError("the module was disconnected");
    }
    if (!errors.Empty()) throw TToolError(errors.Text());
    uint16_t inputs = 0;
    for (int line = 0; line < Lines; ++line)
        if (vexa.DIGInput(line)) inputs = static_cast<uint16_t>(inputs | (1u << line));
    std::ostream& out = *Context.Out;
    out << "module:  " << ModuleDescription(vexa) << '\n';
    if (Options.Write) out << "outputs: " << DigitalWordText(*Options.Write) << '\n';
    out << "inputs:  " << DigitalWordText(inputs) << '\n';
    return ExitOk;
}

}  // namespace vexa::measure
