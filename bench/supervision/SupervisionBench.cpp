// Supervision step pacing and its CPU cost while idle, beside bare sleep loops.
//
// Each benchmark runs for one second of wall time per iteration and reports the step
// interval (median, p99, max, in ms) and the process CPU time per second of wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Thread.h"
#include "Vexa.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, std::vector<Clock::time_point>& stamps, double cpu, double wall)
{
    std::vector<double> intervals;
    for (size_t i = 1; i < stamps.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    if (intervals.empty()) return;
    std::sort(intervals.begin(), intervals.end());
    state.counters["median_ms"] = intervals[intervals.size() / 2];
    state.counters["p99_ms"] = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
    state.counters["max_ms"] = intervals.back();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["steps_per_s"] = static_cast<double>(intervals.size()) / wall;
}

template <class Body>
void RunForOneSecond(benchmark::State& state, Body body)
{
    for (auto _ : state) {
        std::vector<Clock::time_point> stamps;
        stamps.reserve(4000);
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        body(stamps, t0 + std::chrono::seconds(1));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        Report(state, stamps, ProcessCpuSeconds() - cpu0, wall);
    }
}

// A thread that only sleeps 1 ms per round: the floor of any 1 ms pacing.
void BM_BareSleepLoop(benchmark::State& state)
{
    RunForOneSecond(state, [](std::vector<Clock::time_point>& stamps, Clock::time_point until) {
        std::thread t([&] {
            while (Clock::now() < until) {
                stamps.push_back(Clock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        t.join();
    });
}

// Sleep 1 ms and hand an empty call to the main thread, which waits for work.
void BM_SleepAndHandOver(benchmark::State& state)
{
    SetMainThread();
    RunForOneSecond(state, [](std::vector<Clock::time_point>& stamps, Clock::time_point until) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            while (Clock::now() < until) {
                TThread::Synchronize([&] { stamps.push_back(Clock::now()); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done = true;
        });
        while (!done.load()) WaitAndCheckSynchronize(5);
        CheckSynchronize();
        t.join();
    });
}

class TIdleVexa : public TVexa {
public:
    explicit TIdleVexa(std::vector<Clock::time_point>* stamps) : TVexa(nullptr), FStamps(stamps)
    {
        StartSupervision([this](TObject*) {
            Lock();
            FStamps->push_back(Clock::now());
            UnLock();
        });
    }
    void SetConnect(bool Value) override { FConnect = Value; }
    void SetSerNum(const std::string& Value) override { FSerNum = Value; }

private:
    std::vector<Clock::time_point>* FStamps;
};

// The component's supervision thread with an idle step, the main thread pumping.
void BM_ComponentIdleStep(benchmark::State& state)
{
    SetMainThread();
    RunForOneSecond(state, [](std::vector<Clock::time_point>& stamps, Clock::time_point until) {
        auto vexa = std::make_unique<TIdleVexa>(&stamps);
        while (Clock::now() < until) WaitAndCheckSynchronize(5);
        vexa->SetOnError({});
        std::vector<Clock::time_point> kept = stamps;
        vexa.reset();
        stamps = std::move(kept);
    });
}

}  // namespace

BENCHMARK(BM_BareSleepLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SleepAndHandOver)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ComponentIdleStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
