// vexa-measure's acquire and replay as the user runs them, each in a process of its own (a fork,
// so that the simulator's forced rate applies): frames per second and peak resident memory for
// 2 and 16 logical channels.
//
//   measure_bench [--frames N] [--rate KHZ] [--replay-frames N]
//
// acquire: N frames (default 20 million) of counting inputs at the forced rate (default
// 20000 kHz), statistics only and with the CSV to /dev/null; the rate bounds the throughput,
// and lost samples say when the tool fell behind. replay: a raw file of N frames (default 20
// million) to statistics and to a CSV on /dev/null.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CommandLine.h"
#include "Interrupt.h"
#include "Thread.h"
#include "lcomp_sim.h"

namespace {

struct TRun {
    int Code = -1;
    double Seconds = 0.0;
    long PeakKiB = 0;
    std::string Out;
};

TRun RunForked(const std::vector<std::string>& words, double forcedKHz, const std::string& outFile)
{
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open("/dev/null", O_WRONLY);
        dup2(o, STDOUT_FILENO);
        dup2(n, STDERR_FILENO);
        setenv("VEXA_SIM_DEVICES", "0:E140", 1);
        lcompsim_reset();
        for (uint32_t input = 0; input < 32; ++input) lcompsim_set_signal(0, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0);
        if (forcedKHz > 0) lcompsim_force_adc_rate(0, forcedKHz);
        vexa::SetMainThread();
        vexa::measure::InstallInterruptHandlers();
        _exit(vexa::measure::RunProgram(words));
    }
    TRun r;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.PeakKiB = usage.ru_maxrss;
    std::ifstream in(outFile);
    r.Out.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

std::string Table(int channels)
{
    std::string t;
    for (int i = 1; i <= channels; ++i) t += (t.empty() ? "" : ",") + std::string("X") + std::to_string(i);
    return t;
}

std::string Lost(const std::string& out)
{
    const size_t at = out.find("lost samples: ");
    return at == std::string::npos ? "-" : out.substr(at + 14, out.find('\n', at) - at - 14);
}

void Report(const char* what, int channels, const char* output, uint64_t frames, const TRun& r, const std::string& lost)
{
    std::printf("%-8s %2d ch  %-10s %11llu frames  %6.2f s  %12.0f frames/s  peak %6.1f MiB  lost %s  exit %d\n", what,
                channels, output, static_cast<unsigned long long>(frames), r.Seconds,
                r.Seconds > 0 ? static_cast<double>(frames) / r.Seconds : 0.0, static_cast<double>(r.PeakKiB) / 1024.0,
                lost.c_str(), r.Code);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 20000000, replayFrames = 20000000;
    double rate = 20000.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--frames") frames = std::strtoull(argv[i + 1], nullptr, 10);
        else if (name == "--rate") rate = std::strtod(argv[i + 1], nullptr);
        else if (name == "--replay-frames") replayFrames = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: measure_bench [--frames N] [--rate KHZ] [--replay-frames N]\n");
            return 2;
        }
    }
    const std::string dir = "/tmp/measure_bench." + std::to_string(getpid());
    const std::string out = dir + ".out", raw = dir + ".raw";
    std::printf("acquire at a forced %.0f kHz (samples/s x 1000 over all channels), replay of a raw file\n", rate);
    int status = 0;
    for (int channels : {2, 16}) {
        const uint64_t acquireFrames = frames * 2 / static_cast<uint64_t>(channels);
        const std::vector<std::string> acquire{"acquire", "--table", Table(channels), "--frames",
                                               std::to_string(acquireFrames), "--unit", "code"};
        TRun r = RunForked(acquire, rate, out);
        Report("acquire", channels, "stats", acquireFrames, r, Lost(r.Out));
        std::vector<std::string> csv = acquire;
        csv.insert(csv.end(), {"--csv", "/dev/null", "--unit", "V"});
        csv.erase(csv.begin() + 5, csv.begin() + 7);
        r = RunForked(csv, rate, out);
        Report("acquire", channels, "csv", acquireFrames, r, Lost(r.Out));
        if (r.Code != 0) status = 1;

        // The raw file of the same frames, recorded once, then replayed.
        const uint64_t rf = replayFrames * 2 / static_cast<uint64_t>(channels);
        {
            std::ofstream file(raw, std::ios::binary);
            std::vector<int16_t> block(1u << 20);
            for (uint64_t s = 0, total = rf * static_cast<uint64_t>(channels); s < total;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), total - s));
                for (size_t i = 0; i < n; ++i) block[i] = static_cast<int16_t>((s + i) % 16001) - 8000;
                file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
                s += n;
            }
        }
        r = RunForked({"replay", raw, "--table", Table(channels), "--unit", "code"}, 0, out);
        Report("replay", channels, "stats", rf, r, "-");
        r = RunForked({"replay", raw, "--table", Table(channels), "--csv", "/dev/null"}, 0, out);
        Report("replay", channels, "csv", rf, r, "-");
        if (r.Code != 0) status = 1;
        std::remove(raw.c_str());
    }
    std::remove(out.c_str());
    return status;
}
