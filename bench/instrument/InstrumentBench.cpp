// Several simulated E14-140s (16 channels each, 200 kHz) measured as one instrument on one clock.
//
//   instrument_bench [--seconds S] [--realtime-seconds R]
//
// throughput: S seconds (default 60) of the modules' time on the simulator's manual clock, run
// as fast as the host goes: merged frames x channels per second of wall time for 1, 2 and 3
// modules, and, in the same run, one module's stream through AcquireBlocks (raw codes to a sink
// that drops them) for the same time. Per second of wall time the simulator's work and the
// manual clock's hand-over count too; per second of the main thread's CPU only the host's side
// (supervision steps, scanning, merging) does.
// realtime: three modules at 200 kHz each for R seconds (default 10) of real time: the main
// thread's CPU (supervision steps, scanning, merging) against the wall clock, and the frames
// merged and lost.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BlockAcquisition.h"
#include "DateTime.h"
#include "HostClock.h"
#include "InstrumentSession.h"
#include "TableText.h"
#include "Thread.h"
#include "ThreadCpu.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using namespace vexa;
using namespace vexa::session;

namespace {

const char* const Devices = "0:E140,serial=E1400001;1:E140,serial=E1400002,clock=0;2:E140,serial=E1400003,clock=0";
const char* const Serials[] = {"E1400001", "E1400002", "E1400003"};
const std::string Sixteen = "X1,X2,X3,X4,X5,X6,X7,X8,X9,X10,X11,X12,X13,X14,X15,X16";

struct TDropMerged : TInstrumentSink {
    void Begin(const TInstrumentDescription&) override {}
    void Block(const TMergedBlock& b) override { Cells += b.Frames * b.Channels; }
    void End(const TInstrumentResult&) override {}
    uint64_t Cells = 0;
};

struct TDropCodes : TBlockSink {
    void Begin(const TStreamDescription&) override {}
    void Block(const TBlockInfo&, std::span<const int16_t> Codes) override { Cells += Codes.size(); }
    void End(const TStreamSummary&) override {}
    uint64_t Cells = 0;
};

// The simulator and the process on the manual clock; every open module stepped each turn.
struct TManual {
    TManual()
    {
        lcompsim_set_manual_clock(1);
        Clock = std::make_unique<TManualClock>();
        SetHostClockSource([] {
            const int64_t ns = static_cast<int64_t>(lcompsim_now_us()) * 1000;
            return THostTime{ns, ns};
        });
    }
    ~TManual()
    {
        SetHostClockSource({});
        Clock.reset();
        lcompsim_set_manual_clock(0);
    }
    void Step()
    {
        lcompsim_advance_us(1000);
        Clock->AdvanceMs(1.0);
        for (TVexaLComp* v : Modules) static_cast<TVexaE140*>(v)->CtrlVexa(nullptr);
    }
    TWaitFn Wait()
    {
        return [this](const std::function<bool()>& Done, const std::function<void()>& Between) {
            while (!Done()) {
                Step();
                Between();
            }
        };
    }
    std::unique_ptr<TManualClock> Clock;
    std::vector<TVexaLComp*> Modules;
};

TWaitFn RealTimeWait()
{
    return [](const std::function<bool()>& Done, const std::function<void()>& Between) {
        while (!Done()) {
            WaitAndCheckSynchronize(5);
            Between();
        }
    };
}

std::vector<TInstrumentModule> Settings(size_t Count)
{
    std::vector<TInstrumentModule> modules;
    for (size_t i = 0; i < Count; ++i) {
        TInstrumentModule m;
        m.Serial = Serials[i];
        m.Settings.Table = ParseControlTable(Sixteen);
        m.Settings.RateKHz = 200.0;
        modules.push_back(m);
    }
    return modules;
}

void Report(const char* What, uint64_t Cells, double Wall, double Cpu)
{
    std::printf("%-36s %9.3g values  %6.2f s wall  %6.2f s main CPU  %9.3g values/s wall  %9.3g values/s main CPU\n",
                What, static_cast<double>(Cells), Wall, Cpu, Wall > 0 ? static_cast<double>(Cells) / Wall : 0.0,
                Cpu > 0 ? static_cast<double>(Cells) / Cpu : 0.0);
    std::fflush(stdout);
}

void Throughput(uint32_t Seconds)
{
    for (size_t count = 1; count <= 3; ++count) {
        lcompsim_reset();
        TManual manual;
        std::vector<std::string> serials(Serials, Serials + count);
        TInstrumentSession session(serials, manual.Wait());
        for (size_t i = 0; i < count; ++i) manual.Modules.push_back(&session.Module(i).Vexa());
        TInstrumentRequest request;
        request.Sync = count > 1 ? TSyncMode::Clock : TSyncMode::None;
        request.TimeMs = Seconds * 1000;
        TDropMerged sink;
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = vexabench::ThreadCpuSeconds();
        const TInstrumentResult r = session.Acquire(Settings(count), request, sink);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string what = "instrument, " + std::to_string(count) + " module(s), merged";
        Report(what.c_str(), sink.Cells, wall, vexabench::ThreadCpuSeconds() - cpu0);
        if (!r.Failure.empty()) std::printf("  failure: %s\n", r.Failure.c_str());
    }
    lcompsim_reset();
    TManual manual;
    TWaitFn wait = manual.Wait();
    TModuleSession module(TFamily::E140, std::string(Serials[0]), std::nullopt, wait);
    manual.Modules.push_back(&module.Vexa());
    TAcquisitionRequest request;
    request.Settings.Table = ParseControlTable(Sixteen);
    request.Settings.RateKHz = 200.0;
    request.Frames = uint64_t{Seconds} * 12500;
    TDropCodes sink;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = vexabench::ThreadCpuSeconds();
    const TAcquisitionResult r = AcquireBlocks(module, request, sink);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report("one module's stream (AcquireBlocks)", sink.Cells, wall, vexabench::ThreadCpuSeconds() - cpu0);
    if (!r.Failure.empty()) std::printf("  failure: %s\n", r.Failure.c_str());
}

void RealTime(uint32_t Seconds)
{
    lcompsim_reset();
    TInstrumentSession session({Serials[0], Serials[1], Serials[2]}, RealTimeWait());
    TInstrumentRequest request;
    request.Sync = TSyncMode::Clock;
    request.TimeMs = Seconds * 1000;
    TDropMerged sink;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = vexabench::ThreadCpuSeconds();
    const TInstrumentResult r = session.Acquire(Settings(3), request, sink);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = vexabench::ThreadCpuSeconds() - cpu0;
    Report("real time, 3 modules at 200 kHz", sink.Cells, wall, cpu);
    std::printf("  main thread: %.1f %% of one core; merged frames %llu", 100.0 * cpu / wall,
                static_cast<unsigned long long>(r.Frames));
    for (size_t m = 0; m < r.Modules.size(); ++m)
        std::printf(", lost %llu", static_cast<unsigned long long>(r.Modules[m].LostSamples));
    std::printf("\n");
    if (!r.Failure.empty()) std::printf("  failure: %s\n", r.Failure.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t seconds = 60, realtime = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds")
            seconds = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (name == "--realtime-seconds")
            realtime = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: instrument_bench [--seconds S] [--realtime-seconds R]\n");
            return 2;
        }
    }
    setenv("VEXA_SIM_DEVICES", Devices, 1);
    SetMainThread();
    std::printf("E14-140s, 16 channels each at 200 kHz; the followers on the first one's clock\n");
    if (seconds > 0) Throughput(seconds);
    if (realtime > 0) RealTime(realtime);
    return 0;
}
