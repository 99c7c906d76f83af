// SIGINT/SIGTERM as a request to stop: the handler only records the signal, which the main loop
// polls.
#pragma once

namespace vexa::measure {

/// Installs handlers for SIGINT and SIGTERM that record the signal.
void InstallInterruptHandlers();
/// The signal that asked to stop (the first one received), or 0.
int StopSignal();
/// Records Signal as the stop request, or clears it with 0 (tests).
void SetStopSignal(int Signal);

}  // namespace vexa::measure
