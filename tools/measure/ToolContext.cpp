#include "ToolContext.h"

#include <unistd.h>

#include "Interrupt.h"
#include "Thread.h"
#include "VexaE140.h"

namespace vexa::measure {
namespace {

// Long enough to sleep between supervision steps, short enough to notice a stop request.
constexpr int PumpWaitMs = 5;

}  // namespace

TToolContext DefaultToolContext()
{
    TToolContext c;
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
    return Context.Interrupted ? Context.Interrupted() : InterruptRequested();
}

}  // namespace vexa::measure
