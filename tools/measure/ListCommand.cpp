/*
 * Implements `list`, which takes no arguments. When lcomp.dll can be loaded, the driver slots are
 * scanned first. The L-502/E-502 scan always follows and is appended. Each device is printed as a
 * tab-separated line, and the command returns ExitOk even when nothing is found.
 */
#include "ListCommand.h"

#include "ArgList.h"
#include "Create.h"
#include "DeviceScan.h"
#include "ToolErrors.h"
#include "Vexa.h"

namespace vexa::measure {

std::string ListHelp()
{
    return "usage: vexa-measure list\n"
           "\n"
           "Lists the devices present, one per line, fields separated by tabs: kind, serial\n"
           "number, name, driver slot (\"-\" for L-502 and E-502 devices). The driver library's\n"
           "slots come first, then the L-502 boards, then the E-502 modules on USB.\n"
           "\n"
           "  --help          this text\n"
           "\n"
           "Exit codes: 0 done (also when nothing is found), 1 output lost, 2 bad arguments.\n";
}

void ParseListArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words, {}, {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
}

int RunList(const TToolContext& Context)
{
    std::vector<TDeviceEntry> devices;
    // If loading fails, the note goes to the error stream and the slot scan is skipped; the X502
    // scan still runs.
    if (CallCreateInstance(u"lcomp.dll"))
        devices = ScanDriverSlots();
    else
        *Context.Err << "vexa-measure: " << TVexa::TextError(erNotLCompDll) << "; listing L-502/E-502 devices only"
                     << std::endl;
    for (TDeviceEntry& d : ScanX502Devices()) devices.push_back(std::move(d));
    std::ostream& out = *Context.Out;
    for (const TDeviceEntry& d : devices)
        out << d.Kind << '\t' << d.SerNum << '\t' << d.Name << '\t' << (d.Slot >= 0 ? std::to_string(d.Slot) : "-")
            << '\n';
    // Finding nothing is only noted on the error stream.
    if (devices.empty()) *Context.Err << "vexa-measure: no devices found" << std::endl;
    out.flush();
    return ExitOk;
}

}  // namespace vexa::measure
