// End-to-end stream benchmark: the simulated E14-140 in real time with the counting pattern on
// every input, the component in Cycle mode, and a consumer that takes every block in OnReadData
// and checks that every sample arrives exactly once and in order.
//
// Prints samples delivered and lost, main-thread CPU per second of wall time, the supervision
// step interval, the delay from the simulator publishing a block's last sample to OnReadData, and
// the block info: blocks whose first frame is not where the stream stood, and the module's rate
// as measured against the host's clock.
// --stress then forces the simulated module beyond its 200 kHz and reports the first rate at
// which samples are lost. Exit status 1 on any loss, misordering or misplaced block at the
// nominal rate.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Thread.h"
#include "ThreadCpu.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using namespace vexa;
using SteadyClock = std::chrono::steady_clock;

using vexabench::ThreadCpuSeconds;

namespace {

struct TOptions {
    double DurationS = 10.0;
    uint32_t Channels = 2;
    double RateKHz = 200.0;
    double BlockMs = 10.0;
    uint32_t BlockFrames = 0;  // 0: from BlockMs
    uint32_t TimedMs = 0;      // 0: Cycle blocks by count
    uint32_t Buffer = 0;  // 0: the component's default ring size
    double IdleS = 2.0;
    bool Stress = false;
    double StressStepS = 5.0;
};

void Usage()
{
    std::printf(
        "usage: e2e_stream_bench [--duration S] [--channels N] [--rate KHZ] [--block-ms MS]\n"
        "                        [--block-frames N] [--timed MS] [--buffer SAMPLES] [--idle S]\n"
        "                        [--stress] [--stress-step S]\n"
        "  --duration S     seconds of streaming at the nominal rate (10)\n"
        "  --channels N     logical channels, inputs 0..N-1, 1..32 (2)\n"
        "  --rate KHZ       nominal rate, at most the module's 200 kHz (200)\n"
        "  --block-ms MS    length of one OnReadData block (10)\n"
        "  --block-frames N frames of one OnReadData block (instead of --block-ms)\n"
        "  --timed MS       Cycle measurement by time: one OnReadData per MS milliseconds\n"
        "  --buffer SAMPLES ADC ring size asked of the driver (the component's default, 65536)\n"
        "  --idle S         seconds connected without a stream, measured first (2; 0 skips)\n"
        "  --stress         afterwards, force the module beyond 200 kHz until samples are lost\n"
        "  --stress-step S  seconds per stress rate (5)\n");
}

bool ParseOptions(int argc, char** argv, TOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](double& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            out = std::strtod(argv[++i], &end);
            return end != argv[i] && *end == '\0' && std::isfinite(out);
        };
        double v = 0.0;
        if (a == "--stress") {
            o.Stress = true;
        } else if (a == "--duration" && value(v) && v > 0) {
            o.DurationS = v;
        } else if (a == "--channels" && value(v) && v >= 1 && v <= 32) {
            o.Channels = static_cast<uint32_t>(v);
        } else if (a == "--rate" && value(v) && v > 0 && v <= 200.0) {
            o.RateKHz = v;
        } else if (a == "--block-ms" && value(v) && v > 0) {
            o.BlockMs = v;
        } else if (a == "--block-frames" && value(v) && v >= 1 && v <= 16777216) {
            o.BlockFrames = static_cast<uint32_t>(v);
        } else if (a == "--timed" && value(v) && v >= 1 && v <= 3600000) {
            o.TimedMs = static_cast<uint32_t>(v);
        } else if (a == "--buffer" && value(v) && v >= 32 && v <= 16777216) {
            o.Buffer = static_cast<uint32_t>(v);
        } else if (a == "--idle" && value(v) && v >= 0) {
            o.IdleS = v;
        } else if (a == "--stress-step" && value(v) && v > 0) {
            o.StressStepS = v;
        } else {
            return false;
        }
    }
    return true;
}

/// Median, 99th percentile and maximum of a sample (sorted in place).
struct TSpread {
    double Median = 0, P99 = 0, Max = 0;
    size_t Count = 0;
};
TSpread Spread(std::vector<float>& v)
{
    TSpread s;
    s.Count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.Median = v[v.size() / 2];
    s.P99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.Max = v.back();
    return s;
}

/// Counting pattern of the simulated E14-140: the k-th sample of an input reads
/// ((k + 8000) mod 16001) - 8000.
constexpr int64_t kPatternPeriod = 16001;
int32_t PatternCode(uint64_t k) { return static_cast<int32_t>((k + 8000) % kPatternPeriod) - 8000; }

/// What one measured phase saw.
struct TPhase {
    double WallS = 0;
    double MainCpuS = 0;
    uint64_t Delivered = 0;
    uint64_t Gaps = 0;       // samples missing from the pattern
    uint64_t Misordered = 0; // values that went backwards or repeated
    uint64_t Reported = 0;   // LostSampleCount of the component
    uint64_t Blocks = 0;
    std::vector<float> StepMs;
    std::vector<float> DelayMs;
    uint64_t DelayMissing = 0;  // blocks whose publication had left the simulator's log
    int Errors = 0;
    uint64_t MisplacedBlocks = 0;  // block info whose first frame is not where the stream stood
    TRateEstimate Rate;            // of the last block
    int64_t LastHostNs = 0;        // CLOCK_MONOTONIC_RAW of the last block
};

/// The component on the simulated module, its main loop and the checking consumer.
class TBench {
public:
    explicit TBench(const TOptions& o) : FOpt(o) {}

    bool Setup()
    {
        SetMainThread();
        if (lcompsim_reset() != LCOMPSIM_OK) return Fail("the simulated driver cannot be reset");
        for (uint32_t input = 0; input < LCOMPSIM_INPUTS; ++input)
            lcompsim_set_signal(0, input, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0);
        FVexa = std::make_unique<TVexaE140>(nullptr);
        if (!FVexa->FindDll()) return Fail("liblcomp.so not found");
        FVexa->SetOnError([this](TObject*, int) { ++FPhase->Errors; });
        FVexa->SetOnAlgoritm([this](TObject*) { OnStep(); });
        FVexa->SetOnReadData([this](TObject*) { OnReadData(); });
        FVexa->SetSerNum("1D356895");
        if (!FVexa->Connect()) return Fail("the simulated module does not connect");
        return true;
    }

    /// Connected, no stream: pacing and CPU only.
    TPhase Idle(double seconds)
    {
        TPhase phase;
        Run(phase, seconds);
        return phase;
    }

    /// Cycle-mode measurement at rateKHz (forced beyond the module's limit when above 200).
    TPhase Stream(double rateKHz, double seconds)
    {
        TPhase phase;
        TE140ADCProperty& adc = *FVexa->ADC();
        const uint32_t n = FOpt.Channels;
        std::string table;
        for (uint32_t c = 0; c < n; ++c) table += std::to_string(c) + ";";
        lcompsim_force_adc_rate(0, rateKHz > 200.0 ? rateKHz : 0.0);
        adc.SetControlTable(table);
        adc.SetADCControlCount(n);
        adc.SetFrequency(std::min(rateKHz, 200.0));
        adc.SetCycle(true);
        adc.SetFormatData(TFormatData::Code);
        if (FOpt.Buffer != 0) adc.SetSizeBuffer(FOpt.Buffer);
        const double samplesPerBlock = rateKHz * FOpt.BlockMs;
        FFramesPerBlock = FOpt.BlockFrames != 0
                              ? FOpt.BlockFrames
                              : std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(samplesPerBlock / n)));
        FNext.assign(n, 0);
        FConsumed = 0;
        FNextFrame = 0;
        FPhase = &phase;
        if (FOpt.TimedMs != 0)
            adc.SetADCMeasuringTime(FOpt.TimedMs);
        else
            adc.SetADCMeasuringCount(FFramesPerBlock);
        FStreaming = true;
        Run(phase, seconds);
        FStreaming = false;
        phase.Reported = adc.LostSampleCount();
        adc.StopADCStream();
        lcompsim_force_adc_rate(0, 0.0);
        FSettledKHz = 1.0 / adc.MeasurementPeriod();
        return phase;
    }

    double SettledKHz() const { return FSettledKHz; }
    uint32_t FramesPerBlock() const { return FFramesPerBlock; }

    void Teardown()
    {
        FVexa.reset();
        lcompsim_reset();
    }

private:
    bool Fail(const char* why)
    {
        std::fprintf(stderr, "e2e_stream_bench: %s\n", why);
        return false;
    }

    void Run(TPhase& phase, double seconds)
    {
        FPhase = &phase;
        phase.StepMs.reserve(static_cast<size_t>(seconds * 1200) + 16);
        FLastStep = {};
        const auto t0 = SteadyClock::now();
        const double cpu0 = ThreadCpuSeconds();
        const auto end = t0 + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        auto report = t0 + std::chrono::seconds(60);
        while (SteadyClock::now() < end) {
            WaitAndCheckSynchronize(10);
            if (SteadyClock::now() >= report) {
                report += std::chrono::seconds(60);
                std::fprintf(stderr, "  ... %.0f s: %llu samples, %llu gaps, %llu misordered\n",
                             std::chrono::duration<double>(SteadyClock::now() - t0).count(),
                             static_cast<unsigned long long>(phase.Delivered),
                             static_cast<unsigned long long>(phase.Gaps),
                             static_cast<unsigned long long>(phase.Misordered));
            }
        }
        phase.MainCpuS = ThreadCpuSeconds() - cpu0;
        phase.WallS = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }

    void OnStep()
    {
        const auto now = SteadyClock::now();
        if (FLastStep != SteadyClock::time_point{})
            FPhase->StepMs.push_back(std::chrono::duration<float, std::milli>(now - FLastStep).count());
        FLastStep = now;
    }

    void OnReadData()
    {
        const uint64_t nowUs = lcompsim_now_us();
        TE140ADCProperty& adc = *FVexa->ADC();
        if (!FStreaming) {
            adc.SetStopScanADCData(false);
            return;
        }
        TPhase& phase = *FPhase;
        for (uint32_t c = 0; c < FOpt.Channels; ++c) {
            for (const double value : adc.ADCSensors[c]) {
                const auto code = static_cast<int64_t>(value);
                const int64_t expected = PatternCode(FNext[c]);
                if (code == expected) {
                    ++FNext[c];
                    continue;
                }
                // How far ahead of the expected sample the value is: a forward gap means lost
                // samples, anything else a value out of order.
                const int64_t ahead = ((code - expected) % kPatternPeriod + kPatternPeriod) % kPatternPeriod;
                if (ahead < kPatternPeriod / 2) {
                    phase.Gaps += static_cast<uint64_t>(ahead);
                    FNext[c] += static_cast<uint64_t>(ahead) + 1;
                } else {
                    ++phase.Misordered;
                }
            }
            phase.Delivered += adc.ADCSensors[c].size();
        }
        ++phase.Blocks;
        // What a user of the block info relies on: the block starts where the stream stood, lost
        // frames counted.
        const TBlockInfo& info = adc.BlockInfo();
        if (info.FirstFrame != FNextFrame + info.LostSamplesBefore / FOpt.Channels || !info.HostTimeValid)
            ++phase.MisplacedBlocks;
        FNextFrame = info.EndFrame();
        phase.Rate = info.Rate;
        phase.LastHostNs = info.HostMonotonicRawNs;
        // The block's last sample, counted from the stream's start, skipped samples included.
        FConsumed += uint64_t{adc.ADCSensors[0].size()} * FOpt.Channels;
        uint64_t publishedUs = 0;
        if (lcompsim_adc_published_at(0, FConsumed + adc.LostSampleCount(), &publishedUs) == LCOMPSIM_OK)
            phase.DelayMs.push_back(
                static_cast<float>(static_cast<double>(nowUs > publishedUs ? nowUs - publishedUs : 0) / 1000.0));
        else
            ++phase.DelayMissing;
        adc.SetStopScanADCData(false);
    }

    const TOptions& FOpt;
    std::unique_ptr<TVexaE140> FVexa;
    TPhase FIdlePhase;
    TPhase* FPhase = &FIdlePhase;
    bool FStreaming = false;
    uint32_t FFramesPerBlock = 1;
    std::vector<uint64_t> FNext;
    uint64_t FConsumed = 0;
    uint64_t FNextFrame = 0;
    SteadyClock::time_point FLastStep{};
    double FSettledKHz = 0;
};

void PrintPacing(TPhase& p)
{
    const TSpread steps = Spread(p.StepMs);
    std::printf("  main-thread CPU       %.2f %% of one core (%.2f s in %.1f s)\n", 100.0 * p.MainCpuS / p.WallS,
                p.MainCpuS, p.WallS);
    std::printf("  step interval         median %.3f ms, p99 %.3f ms, max %.3f ms (%zu steps)\n", steps.Median,
                steps.P99, steps.Max, steps.Count);
}

void PrintStream(TPhase& p, double rateKHz)
{
    std::printf("  samples delivered     %llu (%.1f kS/s)\n", static_cast<unsigned long long>(p.Delivered),
                static_cast<double>(p.Delivered) / p.WallS / 1000.0);
    std::printf("  lost                  %llu missing from the pattern, %llu reported by LostSampleCount\n",
                static_cast<unsigned long long>(p.Gaps), static_cast<unsigned long long>(p.Reported));
    std::printf("  misordered            %llu\n", static_cast<unsigned long long>(p.Misordered));
    std::printf("  blocks                %llu\n", static_cast<unsigned long long>(p.Blocks));
    PrintPacing(p);
    const TSpread delay = Spread(p.DelayMs);
    std::printf("  block to OnReadData   median %.3f ms, p99 %.3f ms, max %.3f ms", delay.Median, delay.P99,
                delay.Max);
    if (p.DelayMissing != 0)
        std::printf(" (%llu blocks not in the log)", static_cast<unsigned long long>(p.DelayMissing));
    std::printf("\n");
    if (p.Errors != 0) std::printf("  OnError               %d times\n", p.Errors);
    std::printf("  block info            %llu blocks misplaced\n", static_cast<unsigned long long>(p.MisplacedBlocks));
    if (p.Rate.Valid) {
        std::printf("  measured rate         %.4f Hz per frame, %+.3f ppm +- %.3f against the host's monotonic clock\n",
                    p.Rate.RateHz, p.Rate.Ppm, p.Rate.PpmUncertainty);
        std::printf("  frame 0               %.3f s before the last block, +- %.1f us\n",
                    static_cast<double>(p.LastHostNs - p.Rate.T0MonotonicNs) * 1e-9, p.Rate.T0UncertaintyNs / 1000.0);
    }
    (void)rateKHz;
}

bool Clean(const TPhase& p)
{
    return p.Gaps == 0 && p.Misordered == 0 && p.Reported == 0 && p.Errors == 0 && p.MisplacedBlocks == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TOptions opt;
    if (!ParseOptions(argc, argv, opt)) {
        Usage();
        return 2;
    }
    TBench bench(opt);
    if (!bench.Setup()) return 2;

    const std::string blocks = opt.TimedMs != 0       ? "Cycle by time, " + std::to_string(opt.TimedMs) + " ms"
                               : opt.BlockFrames != 0 ? "blocks of " + std::to_string(opt.BlockFrames) + " frames"
                                                      : "blocks of " + std::to_string(opt.BlockMs) + " ms";
    std::printf("E14-140 end to end: %u channels, %.1f kHz, %s, %s ring\n", opt.Channels, opt.RateKHz, blocks.c_str(),
                opt.Buffer != 0 ? std::to_string(opt.Buffer).c_str() : "default");
    if (opt.IdleS > 0) {
        TPhase idle = bench.Idle(opt.IdleS);
        std::printf("connected, idle for %.1f s\n", idle.WallS);
        PrintPacing(idle);
    }

    TPhase nominal = bench.Stream(opt.RateKHz, opt.DurationS);
    if (opt.TimedMs != 0)
        std::printf("streaming at %.1f kHz (Cycle by time, %u ms) for %.1f s\n", bench.SettledKHz(), opt.TimedMs,
                    nominal.WallS);
    else
        std::printf("streaming at %.1f kHz (%u frames per block) for %.1f s\n", bench.SettledKHz(),
                    bench.FramesPerBlock(), nominal.WallS);
    PrintStream(nominal, opt.RateKHz);
    const bool ok = Clean(nominal) && nominal.Delivered > 0;
    std::printf("result                  %s\n", ok ? "every sample once, in order" : "LOSS OR MISORDERING");
    std::fflush(stdout);

    if (opt.Stress) {
        // Doubling from 250 kHz until a sample is lost (or 1 GHz, far beyond any machine here).
        double firstLoss = 0;
        double producerLimit = 0;
        for (double rate = 250.0; rate <= 1.0e6; rate *= 2.0) {
            TPhase p = bench.Stream(rate, opt.StressStepS);
            std::printf("stress %.1f kHz for %.1f s: %llu delivered, %llu missing, %llu reported lost, %llu "
                        "misordered, main-thread CPU %.1f %%\n",
                        bench.SettledKHz(), p.WallS, static_cast<unsigned long long>(p.Delivered),
                        static_cast<unsigned long long>(p.Gaps), static_cast<unsigned long long>(p.Reported),
                        static_cast<unsigned long long>(p.Misordered), 100.0 * p.MainCpuS / p.WallS);
            std::fflush(stdout);
            if (p.Gaps != 0 || p.Reported != 0 || p.Misordered != 0 || p.Delivered == 0) {
                firstLoss = bench.SettledKHz();
                break;
            }
            // Past what the simulated module's producer manages, a higher rate proves nothing more.
            const double achievedKHz = static_cast<double>(p.Delivered) / p.WallS / 1000.0;
            if (achievedKHz < 0.9 * bench.SettledKHz()) {
                producerLimit = achievedKHz;
                break;
            }
        }
        if (firstLoss > 0)
            std::printf("stress: first loss at %.1f kHz\n", firstLoss);
        else if (producerLimit > 0)
            std::printf("stress: no loss; the simulated module produces at most %.0f kHz here\n", producerLimit);
        else
            std::printf("stress: no loss up to 1 GHz\n");
    }
    bench.Teardown();
    return ok ? 0 : 1;
}
