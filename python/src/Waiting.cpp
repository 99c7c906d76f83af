#include "Waiting.h"

#include "Thread.h"

namespace py = pybind11;

namespace vexa::python {
namespace {

// Long enough to sleep between supervision steps, short enough that Ctrl-C and a Python
// refill are served within a few milliseconds.
constexpr int TurnMs = 5;

py::object& Hook()
{
    // Leaked on purpose: released at interpreter exit would be after Python is gone.
    static auto* hook = new py::object();
    return *hook;
}

/// One turn of a wait with the GIL released: true when Done, checked before and after it.
bool TurnWithoutGil(const std::function<bool()>& Done)
{
    py::gil_scoped_release release;
    if (Done()) return true;
    WaitAndCheckSynchronize(TurnMs);
    return Done();
}

}  // namespace

void SetWaitHook(py::object Hook_)
{
    Hook() = Hook_.is_none() ? py::object() : std::move(Hook_);
}

TWaitFn MakeWaitFn(std::shared_ptr<TModuleSession*> Session)
{
    return [Session](const std::function<bool()>& Done, const std::function<void()>& WithGil) {
        const auto abortOnInterrupt = [&](const std::function<void()>& fn) {
            try {
                fn();
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_KeyboardInterrupt) && *Session) (*Session)->Abort();
                throw;
            }
        };
        while (true) {
            if (Hook()) abortOnInterrupt([] { Hook()(); });
            const bool done = TurnWithoutGil(Done);
            if (PyErr_CheckSignals() != 0) {
                py::error_already_set interrupted;
                if (*Session) (*Session)->Abort();
                throw interrupted;
            }
            if (done) return;
            abortOnInterrupt(WithGil);
        }
    };
}

TWaitFn MakeDeferringWaitFn(std::shared_ptr<TPendingError> Pending)
{
    return [Pending](const std::function<bool()>& Done, const std::function<void()>& WithGil) {
        // False once an error is kept.
        const auto keep = [&](const std::function<void()>& fn) {
            try {
                fn();
            } catch (py::error_already_set& e) {
                Pending->Error = std::move(e);
            }
            return !Pending->Error;
        };
        while (!Pending->Error) {
            if (Hook() && !keep([] { Hook()(); })) return;
            const bool done = TurnWithoutGil(Done);
            if (PyErr_CheckSignals() != 0) {
                Pending->Error.emplace();
                return;
            }
            if (done || !keep(WithGil)) return;
        }
    };
}

}  // namespace vexa::python
