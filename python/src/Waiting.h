// Waiting in Python's main loop's stead: supervision steps run on the owning thread with the GIL
// released, Ctrl-C is checked between turns and aborts the module before KeyboardInterrupt.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>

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

/// A Python error (Ctrl-C, an error of the wait hook or of WithGil) that broke a wait off.
struct TPendingError {
    std::optional<pybind11::error_already_set> Error;
};

/// The wait function of several modules measured as one: turns as MakeWaitFn's, but an error is
/// kept in *Pending and the wait returns, as every later wait does at once, rather than
/// throwing through a measurement: the caller stops the modules in order, then raises it.
TWaitFn MakeDeferringWaitFn(std::shared_ptr<TPendingError> Pending);

}  // namespace vexa::python
