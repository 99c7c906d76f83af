/*
 * Turns the module options into a TModuleChoice and opens that module as a session whose waits
 * pump the tool context. The waits reach the session through a shared pointer cell that is filled
 * once the session exists.
 */
#include "ModuleConnection.h"

#include "ToolErrors.h"

namespace vexa::measure {

TModuleChoice ParseModuleChoice(const TArgList& Args)
{
    TModuleChoice choice;
    if (const auto kind = Args.Value("kind")) {
        try {
            choice.Kind = ParseFamily(*kind);
        } catch (const TBadSetting& e) {
            throw TUsageError(std::string("--kind: ") + e.what());
        }
    }
    choice.Serial = Args.Value("serial");
    // --slot must lie in 0..127. It excludes --serial, and an empty --serial is refused, so giving
    // neither option means the family's first module.
    if (const auto slot = Args.Value("slot")) choice.Slot = static_cast<int32_t>(ParseUnsigned(*slot, "--slot", 0, 127));
    if (choice.Serial && choice.Slot) throw TUsageError("give --serial or --slot, not both");
    if (choice.Serial && choice.Serial->empty()) throw TUsageError("--serial: the serial number is empty");
    return choice;
}

std::unique_ptr<TModuleSession> OpenModule(const TModuleChoice& Choice, const TToolContext& Context)
{
    // The wait reaches the component through the session, which exists before any wait runs.
    auto self = std::make_shared<TModuleSession*>(nullptr);
    auto session = std::make_unique<TModuleSession>(Choice.Kind, Choice.Serial, Choice.Slot,
                                                    ToolWait(Context, [self]() -> TVexaLComp& { return (*self)->Vexa(); }));
    *self = session.get();
    return session;
}

}  // namespace vexa::measure
