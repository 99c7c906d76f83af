// SIGINT/SIGTERM as a request to stop: the handler only sets a flag that the main loop polls.
#pragma once

namespace vexa::measure {

/// Installs handlers for SIGINT and SIGTERM that set the stop flag.
void InstallInterruptHandlers();
/// True once a stop was requested.
bool InterruptRequested();
/// Sets or clears the flag (tests, and the handler itself).
void SetInterruptRequested(bool Value);

}  // namespace vexa::measure
