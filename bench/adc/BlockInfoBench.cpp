// What the block info costs the scan: one arrival per supervision step (two host clock reads and
// the estimator's update), a refit when a window closes, and the bookkeeping of each delivered
// block, here for one-frame blocks.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BlockTracker.h"
#include "HostClock.h"
#include "RateEstimator.h"

using namespace vexa;

namespace {

// One poll per millisecond of a 200 kHz stream, 37 ppm fast, up to 0.3 ms late.
void BM_EstimatorAdd(benchmark::State& state)
{
    TRateEstimator estimator;
    estimator.Reset(200000.0);
    uint64_t frames = 0;
    int64_t t = 0;
    for (auto _ : state) {
        frames += 200;
        t += 1'000'000 - 37 + static_cast<int64_t>((frames * 2654435761u) % 300'000);
        estimator.Add(frames, t);
    }
    benchmark::DoNotOptimize(estimator.WindowCount());
}
BENCHMARK(BM_EstimatorAdd);

// The fit over 63 closed windows, made once per closed window. Each round closes one more window
// on a copy of the same state (the copy, a memcpy of 1.6 kB, is in the figure).
void BM_EstimatorRefit(benchmark::State& state)
{
    TRateEstimator prepared;
    prepared.Reset(200000.0);
    uint64_t frames = 0;
    int64_t t = 0;
    while (prepared.WindowCount() < TRateEstimator::MaxWindows) {
        frames += 200;
        t += 1'000'000 + static_cast<int64_t>((frames * 2654435761u) % 300'000);
        prepared.Add(frames, t);
    }
    for (auto _ : state) {
        TRateEstimator estimator = prepared;
        estimator.Add(frames + estimator.WindowFrames(), t + 10'000'000);
        benchmark::DoNotOptimize(estimator.Estimate().Ppm);
    }
}
BENCHMARK(BM_EstimatorRefit);

// Both host clocks, read once per supervision step.
void BM_HostNow(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(HostNow());
}
BENCHMARK(BM_HostNow);

// One-frame blocks: the frame taken, the block described for OnReadData.
void BM_TrackerOneFrameBlock(benchmark::State& state)
{
    TBlockTracker tracker;
    tracker.Start(200000.0);
    TBlockInfo info;
    uint64_t frame = 0;
    for (auto _ : state) {
        tracker.Taken(++frame);
        tracker.Deliver(info);
        benchmark::DoNotOptimize(info.FirstFrame);
    }
}
BENCHMARK(BM_TrackerOneFrameBlock);

}  // namespace

BENCHMARK_MAIN();
