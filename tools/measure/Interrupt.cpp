#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace vexa::measure {
namespace {

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnStopSignal(int)
{
    StopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: the main loop notices the flag on its own.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested()
{
    return StopRequested.load(std::memory_order_relaxed);
}

void SetInterruptRequested(bool Value)
{
    StopRequested.store(Value, std::memory_order_relaxed);
}

}  // namespace vexa::measure
