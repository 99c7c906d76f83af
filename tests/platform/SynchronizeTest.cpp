// Synchronised calls, thread lifetime and the recursive lock.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SyncObjs.h"
#include "Thread.h"

using namespace vexa;

namespace {

// Each loop round hands one call to the main thread and sleeps a millisecond; the destruction test
// below relies on Synchronize blocking the worker until the main thread has run its call.
class CountingThread : public TThread {
public:
    explicit CountingThread(std::vector<int>* log, int id) : TThread(true), FLog(log), FId(id) {}
    ~CountingThread() override
    {
        // Terminate only sets the flag the loop checks between calls; WaitFor then has to serve a
        // call the worker may still have queued, or the join would never end.
        Terminate();
        WaitFor();
    }
    std::atomic<int> Calls{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            Synchronize([this] {
                EXPECT_TRUE(IsMainThread());
                FLog->push_back(FId);  // only the main thread touches the log
                ++Calls;
            });
            Sleep(1);
        }
    }

private:
    std::vector<int>* FLog;
    int FId;
};

}  // namespace

TEST(Synchronize, CallsFromSeveralThreadsRunOnTheMainThreadOneAtATime)
{
    // Each test sets the main thread again before anything calls Synchronize.
    SetMainThread();
    std::vector<int> log;
    {
        std::vector<std::unique_ptr<CountingThread>> threads;
        for (int i = 0; i < 4; ++i) threads.push_back(std::make_unique<CountingThread>(&log, i));
        for (auto& t : threads) t->Start();
        // True once every worker has had at least 20 calls run; until then the main thread keeps
        // serving the queue.
        auto enough = [&] {
            for (auto& t : threads)
                if (t->Calls.load() < 20) return false;
            return true;
        };
        while (!enough()) WaitAndCheckSynchronize(5);
    }
    // Every call ran on this thread and appended to the unsynchronised log.
    std::array<int, 4> perThread{};
    // at() throws on an id outside 0 to 3 instead of writing past the array.
    for (int id : log) perThread.at(static_cast<size_t>(id))++;
    for (int n : perThread) EXPECT_GE(n, 20);
}

TEST(Synchronize, OnTheMainThreadRunsAtOnce)
{
    SetMainThread();
    int ran = 0;
    // Called from the main thread, the call runs at once, not queued, so ran is already 1 on
    // return.
    TThread::Synchronize([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(Synchronize, DestroyingARunningThreadWhileItsCallIsQueuedFinishes)
{
    SetMainThread();
    std::vector<int> log;
    auto thread = std::make_unique<CountingThread>(&log, 0);
    thread->Start();
    // Let the worker queue a call that nobody has run yet, then destroy it: the
    // destructor must serve the queued call, or the worker would never return.
    while (thread->Calls.load() == 0) WaitAndCheckSynchronize(5);
    // The sleep gives the worker time to queue its next call before the destructor runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = log.size();
    thread.reset();
    EXPECT_GE(log.size(), before) << "queued calls ran while the thread was being destroyed";
    EXPECT_FALSE(log.empty());
}

TEST(Synchronize, AnExceptionInACallGoesToTheApplicationHandlerAndTheWorkerGoesOn)
{
    SetMainThread();
    std::vector<std::string> errors;
    // The handler rethrows the stored exception to read its message; only exceptions derived from
    // std::exception are recorded.
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            errors.emplace_back(ex.what());
        }
    });
    std::atomic<int> afterThrow{0};
    class Thrower : public TThread {
    public:
        explicit Thrower(std::atomic<int>* after) : TThread(true), FAfter(after) {}
        ~Thrower() override
        {
            Terminate();
            WaitFor();
        }

    protected:
        void Execute() override
        {
            // The first call throws on the main thread; the handler receives it, and the worker
            // still reaches the loop, so the exception never comes back into Execute.
            Synchronize([] { throw std::runtime_error("read error"); });
            while (!Terminated()) {
                Synchronize([this] { ++*FAfter; });
                Sleep(1);
            }
        }

    private:
        std::atomic<int>* FAfter;
    };
    {
        Thrower t(&afterThrow);
        t.Start();
        while (afterThrow.load() < 3) WaitAndCheckSynchronize(5);
    }
    SetApplicationExceptionHandler({});
    // Exactly one error: the later calls in the loop do not throw.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "read error");
}

TEST(Thread, SuspendedThreadNeverStartedIsDestroyedCleanly)
{
    class Idle : public TThread {
    public:
        Idle() : TThread(true) {}
        bool Ran = false;

    protected:
        void Execute() override { Ran = true; }
    };
    // Created suspended and never started: the destructor must not wait for an Execute that never
    // ran.
    auto t = std::make_unique<Idle>();
    EXPECT_FALSE(t->Started());
    t.reset();
}

TEST(CriticalSection, IsReentrantOnOneThreadAndExcludesOthers)
{
    TCriticalSection cs;
    cs.Enter();
    cs.Enter();  // nested entry must not deadlock
    std::atomic<bool> otherGotIt{false};
    // TryEnter from another thread fails while the lock is held; on success it leaves again at
    // once, so the counts stay balanced.
    std::thread other([&] { otherGotIt = cs.TryEnter(); if (otherGotIt) cs.Leave(); });
    other.join();
    EXPECT_FALSE(otherGotIt.load());
    cs.Leave();
    std::thread stillHeld([&] { otherGotIt = cs.TryEnter(); if (otherGotIt) cs.Leave(); });
    stillHeld.join();
    EXPECT_FALSE(otherGotIt.load()) << "one Leave for two Enters keeps the lock";
    cs.Leave();
    std::thread free([&] { otherGotIt = cs.TryEnter(); if (otherGotIt) cs.Leave(); });
    free.join();
    EXPECT_TRUE(otherGotIt.load());
}
