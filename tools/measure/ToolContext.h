// What a command needs from its surroundings: output streams, the main loop's pump, the stop
// request and whether a progress bar may be drawn. Tests replace the pump and the stop request.
#pragma once

#include <functional>
#include <iostream>

namespace vexa {
class TVexaE140;
}

namespace vexa::measure {

/// The surroundings of one command run.
struct TToolContext {
    std::ostream* Out = &std::cout;
    std::ostream* Err = &std::cerr;
    /// One turn of the main loop: runs the component's queued supervision steps. The default
    /// waits up to a few milliseconds for one; a test under a manual clock advances its clocks
    /// and runs a step itself.
    std::function<void(TVexaE140&)> Pump;
    /// True once the user asked to stop (SIGINT/SIGTERM); the default polls the signal flag.
    std::function<bool()> Interrupted;
    /// A progress bar may be drawn on Err (it is a terminal).
    bool ProgressAllowed = false;
};

/// The context of the real program: std::cout/std::cerr, WaitAndCheckSynchronize as the pump,
/// the signal flag, and a progress bar when stderr is a terminal.
TToolContext DefaultToolContext();

/// The context's pump, or the default one when it is not set.
void PumpOnce(const TToolContext& Context, TVexaE140& Vexa);
/// The context's stop request, or the signal flag when it is not set.
bool StopRequested(const TToolContext& Context);

}  // namespace vexa::measure
