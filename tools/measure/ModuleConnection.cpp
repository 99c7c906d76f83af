#include "ModuleConnection.h"

#include "DeviceScan.h"
#include "ToolErrors.h"

namespace vexa::measure {

TModuleChoice ParseModuleChoice(const TArgList& Args)
{
    TModuleChoice choice;
    choice.Serial = Args.Value("serial");
    if (const auto slot = Args.Value("slot")) choice.Slot = static_cast<int32_t>(ParseUnsigned(*slot, "--slot", 0, 127));
    if (choice.Serial && choice.Slot) throw TUsageError("give --serial or --slot, not both");
    if (choice.Serial && choice.Serial->empty()) throw TUsageError("--serial: the serial number is empty");
    return choice;
}

void TErrorLog::Attach(TVexaE140& Vexa)
{
    Vexa.SetOnError([this](TObject*, int code) { FCodes.push_back(code); });
}

std::string TErrorLog::Text() const
{
    std::string text;
    for (int code : FCodes)
        text += (text.empty() ? "" : "; ") + TVexa::TextError(code) + " (code " + std::to_string(code) + ")";
    return text;
}

void ConnectModule(TVexaE140& Vexa, const TModuleChoice& Choice)
{
    if (!Vexa.FindDll()) throw TToolError(TVexa::TextError(erNotLCompDll));
    if (Choice.Serial) {
        Vexa.SetSerNum(*Choice.Serial);
        if (!Vexa.Connect()) {
            // Without this the component would go on searching every step.
            Vexa.CloseDevice();
            throw TToolError("no E14-140 module with serial number " + *Choice.Serial + " found");
        }
        return;
    }
    int32_t slot = 0;
    if (Choice.Slot) {
        slot = *Choice.Slot;
    } else {
        slot = FirstE140Slot();
        if (slot < 0) throw TToolError("no E14-140 module found");
    }
    Vexa.SetSlot(slot);
    if (!Vexa.Connect()) {
        Vexa.CloseDevice();
        throw TToolError("no E14-140 module at slot " + std::to_string(slot));
    }
}

std::string ModuleDescription(const TVexaE140& Vexa)
{
    return Vexa.BrdName() + " №" + Vexa.SerNum() + " (slot " + std::to_string(Vexa.Slot()) + ")";
}

}  // namespace vexa::measure
