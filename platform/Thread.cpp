#include "Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace vexa {
namespace {

struct SyncRequest {
    std::function<void()> Fn;
    bool Done = false;
};

struct SyncQueue {
    std::mutex Mutex;
    std::condition_variable Queued;  // main thread waits for work
    std::condition_variable Ran;     // workers wait for their call to finish
    std::deque<SyncRequest*> Pending;
    std::function<void()> Wake;
    std::function<void(std::exception_ptr)> ExceptionHandler;
};

SyncQueue& Queue()
{
    static SyncQueue* queue = new SyncQueue;  // outlives static destruction of callers
    return *queue;
}

std::atomic<std::thread::id> gMainThread{};

std::thread::id MainThreadId()
{
    std::thread::id id = gMainThread.load(std::memory_order_acquire);
    if (id == std::thread::id{}) {
        std::thread::id expected{};
        gMainThread.compare_exchange_strong(expected, std::this_thread::get_id());
        id = gMainThread.load(std::memory_order_acquire);
    }
    return id;
}

void DefaultExceptionHandler(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa: unhandled exception in a synchronised call: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vexa: unhandled exception in a synchronised call\n");
    }
}

}  // namespace

void SetMainThread() { gMainThread.store(std::this_thread::get_id(), std::memory_order_release); }

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }

void SetWakeMainThread(std::function<void()> hook)
{
    std::lock_guard lock(Queue().Mutex);
    Queue().Wake = std::move(hook);
}

void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler)
{
    std::lock_guard lock(Queue().Mutex);
    Queue().ExceptionHandler = std::move(handler);
}

void HandleApplicationException(std::exception_ptr error)
{
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard lock(Queue().Mutex);
        handler = Queue().ExceptionHandler;
    }
    try {
        if (handler)
            handler(error);
        else
            DefaultExceptionHandler(error);
    } catch (...) {
        DefaultExceptionHandler(std::current_exception());
    }
}

bool CheckSynchronize()
{
    SyncQueue& q = Queue();
    bool ranAny = false;
    for (;;) {
        SyncRequest* request;
        {
            std::lock_guard lock(q.Mutex);
            if (q.Pending.empty()) break;
            request = q.Pending.front();
            q.Pending.pop_front();
        }
        // A failing call must neither kill the worker that queued it nor the main loop.
        try {
            request->Fn();
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
        {
            std::lock_guard lock(q.Mutex);
            request->Done = true;
        }
        q.Ran.notify_all();
        ranAny = true;
    }
    return ranAny;
}

bool WaitAndCheckSynchronize(int timeoutMs)
{
    SyncQueue& q = Queue();
    {
        std::unique_lock lock(q.Mutex);
        q.Queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.Pending.empty(); });
    }
    return CheckSynchronize();
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    SyncQueue& q = Queue();
    SyncRequest request{fn, false};
    std::function<void()> wake;
    {
        std::lock_guard lock(q.Mutex);
        q.Pending.push_back(&request);
        wake = q.Wake;
    }
    q.Queued.notify_all();
    if (wake) wake();
    std::unique_lock lock(q.Mutex);
    q.Ran.wait(lock, [&] { return request.Done; });
}

void Sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

TThread::TThread(bool createSuspended)
{
    MainThreadId();  // the creating thread is the main thread unless declared otherwise
    if (!createSuspended) Start();
}

TThread::~TThread()
{
    // A derived Execute must not outlive its object: derived destructors call
    // Terminate and WaitFor themselves; this is the last safety net.
    Terminate();
    WaitFor();
}

void TThread::Start()
{
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run()
{
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        Synchronize([error] { HandleApplicationException(error); });
    }
    FFinished.store(true, std::memory_order_release);
    Queue().Queued.notify_all();  // a main thread waiting in WaitFor re-checks
}

void TThread::Terminate() { FTerminated.store(true, std::memory_order_release); }

void TThread::WaitFor()
{
    if (!FThread.joinable()) return;
    if (IsMainThread()) {
        // Keep serving synchronised calls: the worker may be blocked in one.
        while (!Finished()) WaitAndCheckSynchronize(1);
    }
    FThread.join();
}

void TThread::SetPriority(TThreadPriority value)
{
    FPriority = value;  // applied by the thread itself when it starts
}

void TThread::ApplyPriority()
{
    // Linux gives each thread its own nice value; one step per level. Raising it needs a
    // privilege most processes lack, so a refusal leaves the thread at normal priority.
    const int nice = -(static_cast<int>(FPriority.load()) - static_cast<int>(TThreadPriority::tpNormal));
    if (nice == 0) return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace vexa
