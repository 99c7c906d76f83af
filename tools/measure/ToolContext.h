// What a command needs from its surroundings: output streams, the main loop's pump, the stop
// request and whether a progress bar may be drawn. Tests replace the pump and the stop request.
#pragma once

#include <functional>
#include <iostream>

#include "ModuleSession.h"

namespace vexa {
class TVexaLComp;
}

namespace vexa::measure {

/// The surroundings of one command run.
struct TToolContext {
    std::ostream* Out = &std::cout;
    std::ostream* Err = &std::cerr;
    /// One turn of the main loop: runs the component's queued supervision steps. The default
    /// waits up to a few milliseconds for one; a test under a manual clock advances its clocks
    /// and runs a step itself.
    std::function<void(TVexaLComp&)> Pump;
    /// The signal by which the user asked to stop (SIGINT, SIGTERM), or 0; the default polls
    /// what the signal handler recorded.
    std::function<int()> StopSignal;
    /// The descriptor behind Out when it is the standard output, so that a file named on the
    /// command line can be compared with it; -1 when Out is no descriptor.
    int OutFd = -1;
    /// A progress bar may be drawn on Err (it is a terminal).
    bool ProgressAllowed = false;
};

/// The context of the real program: std::cout/std::cerr (descriptor 1), WaitAndCheckSynchronize
/// as the pump, the signal handler's record, and a progress bar when stderr is a terminal.
TToolContext DefaultToolContext();

/// The context's pump, or the default one when it is not set.
void PumpOnce(const TToolContext& Context, TVexaLComp& Vexa);
/// The wait of a module session run by this context: one pump per turn until Done. Done is not
/// reached within a few thousand turns (seconds of supervision steps) only when the module no
/// longer answers: TDeviceFailure "the module did not answer". Measurements wait a turn at a
/// time and are not bounded by this. Vexa gives the session's component once it exists.
session::TWaitFn ToolWait(const TToolContext& Context, std::function<TVexaLComp&()> Vexa);
/// True once a stop was requested (the context's stop signal, or the handler's record).
bool StopRequested(const TToolContext& Context);
/// Exit code of a command stopped on request: 128 + the signal, ExitInterrupted (130) after
/// SIGINT, ExitTerminated (143) after SIGTERM.
int StopExitCode(const TToolContext& Context);

}  // namespace vexa::measure
