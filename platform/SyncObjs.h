// Recursive lock with the component model's Enter/Leave names.
#pragma once

#include <mutex>

namespace vexa {

/// Re-entrant critical section: the owning thread may enter it again.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }

private:
    std::recursive_mutex FMutex;
};

}  // namespace vexa
