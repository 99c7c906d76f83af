// Cost of one supervision step (CtrlVexa) of the E14-140 component on the simulated module:
// connected and idle, streaming at 200 kHz, and disconnected with a serial number kept, when
// every step searches the 128 slots. The steps are called directly on this thread; the
// component's own thread waits on its first queued step meanwhile.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Thread.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

/// A component connected to the default module at slot 0 (or only asked for `serial`).
std::unique_ptr<TVexaE140> Component(const char* serial)
{
    SetMainThread();
    lcompsim_reset();
    auto vexa = std::make_unique<TVexaE140>(nullptr);
    vexa->SetSerNum(serial);
    return vexa;
}

void BM_StepConnectedIdle(benchmark::State& state)
{
    auto vexa = Component("1D356895");
    if (!vexa->Connect()) {
        state.SkipWithError("module not connected");
        return;
    }
    for (auto _ : state) vexa->CtrlVexa(nullptr);
    if (!vexa->Connect()) state.SkipWithError("connection lost");
}
BENCHMARK(BM_StepConnectedIdle)->Unit(benchmark::kMicrosecond);

// ADC stream at 200 kHz (Cycle mode, each block handed back at once), with arg 1 also a DAC
// stream at 200 kHz. Between steps the simulator's manual clock moves 1 ms, as the thread's
// pacing does: each step takes in 200 samples and counts the DAC position.
void BM_StepStreaming200kHz(benchmark::State& state)
{
    auto vexa = Component("1D356895");
    if (!vexa->Connect()) {
        state.SkipWithError("module not connected");
        return;
    }
    lcompsim_set_manual_clock(1);
    TE140ADCProperty& adc = *vexa->ADC();
    uint64_t blocks = 0;
    vexa->SetOnReadData([&](TObject*) {
        ++blocks;
        adc.SetStopScanADCData(false);
    });
    adc.SetControlTable("0;");
    adc.SetADCControlCount(1);
    adc.SetFrequency(200.0);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(1000);
    uint64_t swaps = 0;
    if (state.range(0) != 0) {
        vexa->SetOnDACStepSwapping([&](TObject*, uint32_t) { ++swaps; });
        vexa->DAC()->SetFrequencyDiv(1);
        vexa->DAC()->StartDACStream();
    }
    const uint16_t expected = state.range(0) != 0 ? StatusADCRunning | StatusDACRunning : StatusADCRunning;
    if (vexa->StatusVexa() != expected) {
        state.SkipWithError("streams not started");
        return;
    }
    vexa->CtrlVexa(nullptr);  // the first step reads the descriptor
    for (auto _ : state) {
        state.PauseTiming();
        lcompsim_advance_us(1000);
        state.ResumeTiming();
        vexa->CtrlVexa(nullptr);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["dac_swaps"] = static_cast<double>(swaps);
    state.SetItemsProcessed(static_cast<int64_t>(blocks) * 1000);
    state.SetLabel(state.range(0) != 0 ? "ADC + DAC" : "ADC");
    vexa.reset();
    lcompsim_set_manual_clock(0);
}
BENCHMARK(BM_StepStreaming200kHz)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Disconnected with a serial number no slot holds: every step closes nothing and tries 128
// slots; with arg 1 a module of another serial number at slot 0 is opened, verified and closed.
void BM_StepDisconnectedSearch(benchmark::State& state)
{
    SetMainThread();
    lcompsim_reset();
    if (state.range(0) == 0) lcompsim_unplug(0);
    auto vexa = std::make_unique<TVexaE140>(nullptr);
    vexa->SetSerNum("FFFFFFFF");
    if (vexa->Connect()) {
        state.SkipWithError("unexpectedly connected");
        return;
    }
    for (auto _ : state) vexa->CtrlVexa(nullptr);
    state.SetLabel(state.range(0) != 0 ? "one other module plugged" : "no module plugged");
    vexa.reset();
    lcompsim_reset();
}
BENCHMARK(BM_StepDisconnectedSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
