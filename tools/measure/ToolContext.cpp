#include "ToolContext.h"

#include <csignal>

#include <unistd.h>

#include "Interrupt.h"
#include "Thread.h"
#include "ToolErrors.h"
#include "VexaLComp.h"

namespace vexa::measure {
namespace {

// Long enough to sleep between supervision steps, short enough to notice a stop request.
constexpr int PumpWaitMs = 5;
// Supervision steps come about every millisecond; a module that lets this many turns pass
// without reaching what is waited for is not answering.
constexpr int MaxTurnsOfOneWait = 2000;

int SignalOf(const TToolContext& Context)
{
    return Context.StopSignal ? Context.StopSignal() : StopSignal();
}

}  // namespace

TToolContext DefaultToolContext()
{
    TToolContext c;
    c.OutFd = STDOUT_FILENO;
    c.ProgressAllowed = isatty(STDERR_FILENO) != 0;
    return c;
}

session::TWaitFn ToolWait(const TToolContext& Context, std::function<TVexaLComp&()> Vexa)
{
    return [Context, Vexa](const std::function<bool()>& Done, const std::function<void()>& BetweenTurns) {
        for (int turn = 0; !Done(); ++turn) {
            if (turn == MaxTurnsOfOneWait) throw session::TDeviceFailure(-1, "the module did not answer");
            PumpOnce(Context, Vexa());
            BetweenTurns();
        }
    };
}

void PumpOnce(const TToolContext& Context, TVexaLComp& Vexa)
{
    if (Context.Pump) {
        Context.Pump(Vexa);
        return;
    }
    WaitAndCheckSynchronize(PumpWaitMs);
}

bool StopRequested(const TToolContext& Context)
{
    return SignalOf(Context) != 0;
}

int StopExitCode(const TToolContext& Context)
{
    return SignalOf(Context) == SIGTERM ? ExitTerminated : ExitInterrupted;
}

}  // namespace vexa::measure
