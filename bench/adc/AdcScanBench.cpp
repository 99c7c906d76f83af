// Throughput of the E14-140 ADC scan in the steady state of a Cycle measurement: the driver has
// written half the ring (the other half stays clear of the writer), the consumer empties the lists
// (keeping their capacity) and the scan refills them. Beside it, in the same run: memcpy of the ring's bytes and a plain read of the ring.
//
// items_per_second is samples per second in every benchmark.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#include "AdcSide.h"
#include "E140ADCProperty.h"
#include "FakeLDevice.h"

using namespace vexa;

namespace {

// The ring holds 64 Ki samples; one block is half of it, a multiple of every frame length used here.
constexpr uint32_t kRingSamples = 65536;
constexpr uint32_t kBlockSamples = kRingSamples / 2;

int16_t Pattern(uint32_t k) { return static_cast<int16_t>(static_cast<int32_t>(k * 2654435761u >> 16) % 8000); }

void BM_ScanADCData(benchmark::State& state)
{
    const auto channels = static_cast<uint32_t>(state.range(0));
    const auto format = static_cast<TFormatData>(state.range(1));

    TE140ADCProperty adc;
    adctest::TFakeLDevice dev;
    vexatest::TAdcSide side(adc);
    side.Open(dev.Dev(), dev.DevEx());
    dev.UsedSizeOverride = kRingSamples;
    adc.SetKoefADCCount(8);
    for (int r = 0; r < 4; ++r) {
        adc.SetKoefADC(r, 0.5f * static_cast<float>(r));
        adc.SetKoefADC(4 + r, 1.0f + 0.01f * static_cast<float>(r));
    }
    for (uint32_t i = 0; i < channels; ++i) adc.SetControlTableArray(static_cast<int>(i), i | ((i % 4) << 6));
    adc.SetADCControlCount(channels);
    adc.SetFormatData(format);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(kBlockSamples / channels);
    if (!side.Errors.empty() || adc.ADCMeasuringCount() == 0) {
        state.SkipWithError("set-up refused");
        return;
    }
    dev.Produce(kBlockSamples, Pattern);
    side.Step();  // first block: the lists take their size once
    adc.SetStopScanADCData(false);

    for (auto _ : state) {
        // The driver has filled the ring once more.
        std::atomic_ref<uint32_t>(dev.Count).fetch_add(kBlockSamples, std::memory_order_release);
        adc.ScanADCData();
        benchmark::DoNotOptimize(adc.ADCSensors[0].data());
        adc.SetStopScanADCData(false);  // the consumer takes the block
    }
    if (side.ReadData != static_cast<int>(state.iterations()) + 1 || adc.LostSampleCount() != 0)
        state.SkipWithError("a block was not delivered whole");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples * sizeof(int16_t));
}

void BM_MemcpyRing(benchmark::State& state)
{
    std::vector<int16_t> ring(kRingSamples);
    for (uint32_t k = 0; k < kRingSamples; ++k) ring[k] = Pattern(k);
    std::vector<int16_t> copy(kRingSamples);
    for (auto _ : state) {
        std::memcpy(copy.data(), ring.data(), kRingSamples * sizeof(int16_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRingSamples);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRingSamples * sizeof(int16_t));
}

void BM_PlainReadRing(benchmark::State& state)
{
    std::vector<int16_t> ring(kRingSamples);
    for (uint32_t k = 0; k < kRingSamples; ++k) ring[k] = Pattern(k);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.data());
        int64_t sum = std::accumulate(ring.begin(), ring.end(), int64_t{0});
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRingSamples);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRingSamples * sizeof(int16_t));
}

}  // namespace

BENCHMARK(BM_ScanADCData)
    ->ArgNames({"channels", "format"})
    ->Args({2, static_cast<int>(TFormatData::V)})
    ->Args({2, static_cast<int>(TFormatData::Code)})
    ->Args({16, static_cast<int>(TFormatData::V)})
    ->Args({16, static_cast<int>(TFormatData::Code)});
BENCHMARK(BM_MemcpyRing);
BENCHMARK(BM_PlainReadRing);

BENCHMARK_MAIN();
