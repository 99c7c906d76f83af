// Wall time of one lcompsim_advance_us step while the E14-140 streams one channel at 200 kHz on
// the manual clock, the client reading the published count after each step: an exact clock
// publishing at once, and a crystal at +37 ppm sending 1 ms or 125 us transfer quanta with
// jitter and late ones. 1000 steps of 1 ms are one second of signal. Then two modules at 200 kHz
// each, free-running or one following the other's clock over a wire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <optional>

#include <internal/DriverBinding.h>
#include <ifc_ldev.h>
#include <ioctl.h>
#include <lcomp_sim.h>

namespace {

/// An E14-140 at a slot streaming one channel at 200 kHz with the given SyncType (clock out
/// 0x80, external clock 0x40) and clock model, a 64 Ki-sample ring, started by Start().
class Module {
public:
    Module(uint32_t slot, uint32_t syncType, const lcompsim_clock& clock = {})
    {
        lcompsim_device d;
        lcompsim_unplug(slot);
        if (lcompsim_default_device(LCOMPSIM_BOARD_E140, slot, &d) != LCOMPSIM_OK) return;
        d.clock = clock;
        if (lcompsim_plug(&d) != LCOMPSIM_OK) return;
        LUnknown* unknown = CreateInstance(slot);
        if (unknown == nullptr) return;
        void* ref = nullptr;
        unknown->QueryInterface(IID_ILDEV, &ref);
        unknown->Release();
        dev_ = static_cast<IDaqLDevice*>(ref);
        if (dev_ == nullptr || dev_->OpenLDevice() == INVALID_LDEV_HANDLE) return;
        dev_->QueryInterface(IID_ILDEV2, &ref);
        dev2_ = static_cast<IDaqLDevice2*>(ref);
        uint32_t size = 65536;
        ADC_PAR_0 p;
        std::memset(&p, 0, sizeof p);
        p.Head.ParamKind = 1;
        p.Head.PageSize = 8192;
        p.Head.PageCount = 8;
        p.Rate = 200.0;
        p.ChannelCount = 1;
        p.SyncType = syncType;
        uint32_t used = 0;
        void* data = nullptr;
        void* sync = nullptr;
        ok_ = dev2_ != nullptr && dev_->RequestBufferStream(&size, ADC_STREAM) == 0 && dev_->FillDAQparameters(&p.Head) == 0 &&
              dev_->SetParametersStream(&p.Head, &used, &data, &sync, ADC_STREAM) == 0 &&
              dev2_->InitStartLDeviceEx(ADC_STREAM) == 0;
        count_ = static_cast<uint32_t*>(sync);
    }
    ~Module()
    {
        if (dev2_ != nullptr) {
            dev2_->StopLDeviceEx(ADC_STREAM);
            dev2_->Release();
        }
        if (dev_ != nullptr) {
            dev_->CloseLDevice();
            dev_->Release();
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Start() { return ok_ && dev2_->StartLDeviceEx(ADC_STREAM) == 0; }
    uint32_t Count() const { return std::atomic_ref<uint32_t>(*count_).load(std::memory_order_acquire); }

private:
    IDaqLDevice* dev_ = nullptr;
    IDaqLDevice2* dev2_ = nullptr;
    uint32_t* count_ = nullptr;
    bool ok_ = false;
};

/// The module at slot 0 with its ADC stream started on the given clock model, alone in a
/// simulator on its manual clock.
class Stream {
public:
    explicit Stream(const lcompsim_clock& clock)
    {
        if (!CallCreateInstance(u"lcomp.dll") || lcompsim_reset() != LCOMPSIM_OK) return;
        lcompsim_set_manual_clock(1);
        module_.emplace(0, 0, clock);
        ok_ = module_->Start();
    }
    ~Stream()
    {
        module_.reset();
        lcompsim_reset();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool Ok() const { return ok_; }
    uint32_t Count() const { return module_->Count(); }

private:
    std::optional<Module> module_;
    bool ok_ = false;
};

lcompsim_clock Model(int64_t quantumUs)
{
    lcompsim_clock c{};
    if (quantumUs == 0) return c;
    c.ppm = 37.0;
    c.quantum_us = static_cast<uint32_t>(quantumUs);
    c.jitter_us = static_cast<uint32_t>(quantumUs / 4);
    c.late_probability = 0.01;
    c.late_max_us = 10'000;
    c.seed = 1;
    return c;
}

// Arguments: the step in microseconds, the transfer quantum (0: exact clock, no quanta).
void BM_AdvanceWhileStreaming(benchmark::State& state)
{
    const auto stepUs = static_cast<uint64_t>(state.range(0));
    Stream s(Model(state.range(1)));
    if (!s.Ok()) {
        state.SkipWithError("stream not started");
        return;
    }
    uint32_t last = 0;
    for (auto _ : state) {
        if (lcompsim_advance_us(stepUs) != LCOMPSIM_OK) {
            state.SkipWithError("advance failed");
            break;
        }
        last = s.Count();
    }
    benchmark::DoNotOptimize(last);
    state.SetItemsProcessed(static_cast<int64_t>(last));
    state.counters["signal_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(stepUs) * 1e-6,
                                                          benchmark::Counter::kIsRate);
    state.SetLabel(state.range(1) == 0 ? "exact, at once" : "+37 ppm, quanta, jitter, late");
}
BENCHMARK(BM_AdvanceWhileStreaming)
    ->Args({1000, 0})
    ->Args({1000, 1000})
    ->Args({1000, 125})
    ->Args({10'000, 0})
    ->Args({10'000, 1000})
    ->Args({10'000, 125})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Arguments: the step in microseconds; 0: two modules on their own crystals, 1: the second one
// a follower on the first one's clock. The difference is the follower's cost over a free-running
// module.
void BM_TwoModules(benchmark::State& state)
{
    const auto stepUs = static_cast<uint64_t>(state.range(0));
    const bool wired = state.range(1) != 0;
    if (!CallCreateInstance(u"lcomp.dll") || lcompsim_reset() != LCOMPSIM_OK) {
        state.SkipWithError("no simulator");
        return;
    }
    lcompsim_set_manual_clock(1);
    uint64_t samples = 0;
    {
        Module first(2, wired ? 0x80 : 0);
        Module second(3, wired ? 0x40 : 0);
        if (wired) lcompsim_wire_clock(2, 3);
        if (!second.Start() || !first.Start()) {
            state.SkipWithError("streams not started");
            return;
        }
        for (auto _ : state) {
            if (lcompsim_advance_us(stepUs) != LCOMPSIM_OK) {
                state.SkipWithError("advance failed");
                break;
            }
            samples = uint64_t{first.Count()} + second.Count();
        }
    }
    lcompsim_reset();
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.SetLabel(wired ? "leader and follower" : "two free-running");
}
BENCHMARK(BM_TwoModules)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
