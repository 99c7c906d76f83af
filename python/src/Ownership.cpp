/*
 * Counts the open modules of the process and ties them to one thread: the first Claim while none
 * is open records the caller as owner and main thread.
 */
#include "Ownership.h"

#include <stdexcept>
#include <thread>

#include "Thread.h"

namespace vexa::python {
namespace {

// Guarded by the GIL.
struct TOwnership {
    std::thread::id Owner;
    int Open = 0;
} gOwnership;

}  // namespace

void Claim()
{
    const auto self = std::this_thread::get_id();
    if (gOwnership.Open == 0) {
        gOwnership.Owner = self;
        SetMainThread();
    } else if (gOwnership.Owner != self) {
        throw std::runtime_error(
            "vexa: a module is opened from another thread than the one that opened the modules still open; "
            "every module of a process is used from that one thread until all are closed");
    }
    // The count is raised only after the thread check, so a refused Claim leaves it unchanged.
    ++gOwnership.Open;
}

void Unclaim() { --gOwnership.Open; }

}  // namespace vexa::python
