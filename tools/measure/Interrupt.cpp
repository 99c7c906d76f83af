#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace vexa::measure {
namespace {

std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal is recorded from a signal handler");

extern "C" void OnStopSignal(int Signal)
{
    // The first signal decides the exit code: SIGTERM after Ctrl-C does not change it.
    int none = 0;
    ReceivedSignal.compare_exchange_strong(none, Signal, std::memory_order_relaxed);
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

int StopSignal()
{
    return ReceivedSignal.load(std::memory_order_relaxed);
}

void SetStopSignal(int Signal)
{
    ReceivedSignal.store(Signal, std::memory_order_relaxed);
}

}  // namespace vexa::measure
