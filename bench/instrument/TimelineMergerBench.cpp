// What merging costs the thread that delivers the blocks: three modules of 16 channels, blocks of
// 125 frames (10 ms at 200 kHz), in clock mode (rows copied) and in ttl-start (two followers
// resampled). The counters give merged values (frames x all channels) per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "InstrumentTimeline.h"

using namespace vexa;

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint64_t kBlockFrames = 125;
constexpr double kFrameRateHz = 12500.0;

TTimelineModule Module(const char* Serial)
{
    TTimelineModule m;
    m.Serial = Serial;
    m.Channels = kChannels;
    m.NominalFrameRateHz = kFrameRateHz;
    m.ConversionPeriodNs = 5000.0;
    m.StartLatencyNs = 0.0;
    return m;
}

TRateEstimate Estimate(double Ppm)
{
    TRateEstimate e;
    e.Valid = true;
    e.NominalRateHz = kFrameRateHz;
    e.RateHz = kFrameRateHz * (1.0 + Ppm * 1e-6);
    e.Ppm = Ppm;
    e.PpmUncertainty = 0.2;
    return e;
}

void Merge(benchmark::State& state, TSyncMode Mode)
{
    TTimelineMerger merger(Mode, {Module("A"), Module("B"), Module("C")});
    const double ppm[3] = {-40.0, 0.0, 55.0};
    std::vector<double> values(kBlockFrames * kChannels, 1.0);
    uint64_t first = 0;
    uint64_t merged = 0;
    for (auto _ : state) {
        for (size_t m = 0; m < 3; ++m) {
            TBlockInfo info;
            info.FirstFrame = first;
            info.Frames = kBlockFrames;
            if (Mode != TSyncMode::Clock) info.Rate = Estimate(ppm[m]);
            merger.Add(m, info, values);
        }
        first += kBlockFrames;
        if (auto b = merger.Take()) {
            merged += b->Frames * b->Channels;
            benchmark::DoNotOptimize(b->Values.data());
        }
    }
    state.counters["merged_values_per_s"] = benchmark::Counter(static_cast<double>(merged), benchmark::Counter::kIsRate);
    // A real run delivers 3 x 200 000 samples per second; this many runs' worth fit in a CPU second.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(merged) / (3.0 * kChannels * kFrameRateHz), benchmark::Counter::kIsRate);
}

void BM_MergeClock(benchmark::State& state) { Merge(state, TSyncMode::Clock); }
void BM_MergeTtlStart(benchmark::State& state) { Merge(state, TSyncMode::TtlStart); }
BENCHMARK(BM_MergeClock);
BENCHMARK(BM_MergeTtlStart);

}  // namespace

BENCHMARK_MAIN();
