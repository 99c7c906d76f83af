// Waiting in Python's main loop's stead: supervision steps run on the owning thread with the GIL
// released, Ctrl-C is checked between turns and aborts the module before KeyboardInterrupt.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "ModuleSession.h"

namespace vexa::python {

using session::TModuleSession;
using session::TWaitFn;

/// Sets (or, with None, clears) a callable run with the GIL at the start of every turn of every
/// wait. Tests use it to move the simulator's manual clock on.
void SetWaitHook(pybind11::object Hook);

/// The wait function of a session: turns of at most a few milliseconds, each running the queued
/// supervision steps without the GIL; then signals are checked (a KeyboardInterrupt aborts
/// *Session first) and WithGil runs.
TWaitFn MakeWaitFn(std::shared_ptr<TModuleSession*> Session);

}  // namespace vexa::python
