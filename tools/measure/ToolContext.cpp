#include "ToolContext.h"

#include <csignal>

#include <unistd.h>

#include "Interrupt.h"
#include "Thread.h"
#include "ToolErrors.h"
#include "VexaE140.h"

namespace vexa::measure {
namespace {

// Long enough to sleep between supervision steps, short enough to notice a stop request.
constexpr int PumpWaitMs = 5;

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

void PumpOnce(const TToolContext& Context, TVexaE140& Vexa)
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
