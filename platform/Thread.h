// Threads in the component model's manner: created suspended, synchronised calls on the main thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "Classes.h"

namespace vexa {

/// Thread priorities; raising above normal is attempted and silently skipped where not allowed.
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// A worker thread. Derived classes implement Execute and poll Terminated().
class TThread : public TObject {
public:
    explicit TThread(bool createSuspended);
    /// Terminates and waits for the thread (running queued synchronised calls meanwhile).
    ~TThread() override;
    std::string ClassName() const override { return "TThread"; }
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    /// Starts a thread created suspended; later calls do nothing.
    void Start();
    /// Asks the thread to stop; Execute sees Terminated() become true.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Started() const { return FStarted; }
    /// True once Execute has returned.
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    /// Waits for Execute to return. On the main thread, queued synchronised calls keep running.
    void WaitFor();

    TThreadPriority Priority() const { return FPriority.load(); }
    void SetPriority(TThreadPriority value);

    /// Runs fn on the main thread and waits until it has run (runs it at once on the main thread).
    static void Synchronize(const std::function<void()>& fn);

protected:
    virtual void Execute() = 0;

private:
    void Run();
    void ApplyPriority();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
};

/// Runs the synchronised calls queued by worker threads; call on the main thread.
/// Returns true if at least one call ran.
bool CheckSynchronize();

/// Waits up to timeoutMs for a queued call, then runs the queue; for headless main loops.
bool WaitAndCheckSynchronize(int timeoutMs);

/// Declares the calling thread to be the main thread (the first thread that asks is taken otherwise).
void SetMainThread();
bool IsMainThread();

/// Called by a worker after it queued a call, so that an event loop can run CheckSynchronize.
/// Set it before worker threads start; it is invoked on the worker's thread.
void SetWakeMainThread(std::function<void()> hook);

/// Receives exceptions that escape a synchronised call, on the main thread.
/// The default prints one line on stderr. An empty function restores the default.
void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler);
/// Hands an exception to the application-wide handler.
void HandleApplicationException(std::exception_ptr error);

/// Sleep of the calling thread in milliseconds.
void Sleep(unsigned milliseconds);

}  // namespace vexa
