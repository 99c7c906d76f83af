// HDF5 recording throughput against a plain file write of the same blocks, measured side by
// side in one run, and the main thread's CPU that recording adds to a live stream.
//
// Throughput: blocks of 16-channel int16 codes (4096 frames, 128 KiB, by default) appended to a
// recording, and the same blocks each behind its block header written to a plain file; both end
// with fdatasync. The two alternate for several rounds; the medians, their ratio and the headroom
// over one module's data rate (200 kS/s x 2 bytes = 0.4 MB/s) are printed.
//
// --live S: the simulated E14-140 streams 16 channels at 200 kHz in real time, Cycle blocks of
// 10 ms (--live-block-ms); for S seconds OnReadData only takes the codes, then for S seconds it
// also records them. The main thread's CPU time per second of wall time is printed for both and
// their difference.
//
// --join: rows joined as vexa-measure and Python's acquire record them (up to 64 KiB of codes a
// row): with --block-frames 14 or --live-block-ms 1, the blocks of about a millisecond that
// their supervision steps hand over.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "E140Feed.h"
#include "Hdf5Recorder.h"
#include "Hdf5Sink.h"
#include "Thread.h"
#include "ThreadCpu.h"
#include "lcomp_sim.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

struct TOptions {
    uint32_t Channels = 16;
    uint32_t BlockFrames = 4096;
    double TotalMiB = 256;
    int Rounds = 3;
    int Deflate = 0;
    std::string Dir = std::filesystem::temp_directory_path().string();
    double LiveS = 0;
    double LiveBlockMs = 10;
    bool Join = false;
};

THdf5RecorderOptions RecorderOptions(const TOptions& o)
{
    THdf5RecorderOptions options;
    options.DeflateLevel = o.Deflate;
    if (o.Join) options.JoinRowBytes = session::StepBlocksRowBytes;
    return options;
}

const double kModuleBytesPerS = 200e3 * 2;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void Sync(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fdatasync(fd);
        close(fd);
    }
}

/// The blocks both writers write: a ramp, so that nothing is all zeros.
std::vector<int16_t> MakeBlock(const TOptions& o)
{
    std::vector<int16_t> codes(size_t{o.BlockFrames} * o.Channels);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int16_t>(i * 7 % 16001 - 8000);
    return codes;
}

TModuleSettings Settings(const TOptions& o)
{
    TModuleSettings s;
    for (uint32_t c = 0; c < o.Channels; ++c) s.ControlWords.push_back(c);
    s.NominalRateHz = 200e3 / o.Channels;
    return s;
}

double PlainMBps(const TOptions& o, const std::vector<int16_t>& codes, uint64_t blocks)
{
    const std::string path = o.Dir + "/hdf5_record_bench.raw";
    const auto t0 = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    TBlockHeader h;
    h.Serial = "1D356895";
    h.Channels = o.Channels;
    h.Frames = o.BlockFrames;
    for (uint64_t b = 0; b < blocks; ++b) {
        h.Sequence = b;
        h.FirstFrame = b * o.BlockFrames;
        const auto header = EncodeBlockHeader(h);
        std::fwrite(header.data(), 1, header.size(), f);
        std::fwrite(codes.data(), sizeof(int16_t), codes.size(), f);
    }
    std::fclose(f);
    Sync(path);
    const double s = Seconds(t0);
    std::filesystem::remove(path);
    return static_cast<double>(blocks * codes.size() * sizeof(int16_t)) / s / 1e6;
}

double Hdf5MBps(const TOptions& o, const std::vector<int16_t>& codes, uint64_t blocks, uintmax_t& fileBytes)
{
    const std::string path = o.Dir + "/hdf5_record_bench.h5";
    const auto t0 = Clock::now();
    {
        THdf5Recorder recorder(path, RecorderOptions(o));
        const size_t module = recorder.AddModule({TModuleKind::E140, "1D356895", "E140", "B"}, Settings(o));
        recorder.Start();
        TBlockInfo info;
        info.Frames = o.BlockFrames;
        info.HostTimeValid = true;
        for (uint64_t b = 0; b < blocks; ++b) {
            info.FirstFrame = b * o.BlockFrames;
            recorder.Append(module, info, std::span<const int16_t>(codes));
        }
        recorder.Close();
    }
    Sync(path);
    const double s = Seconds(t0);
    fileBytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    return static_cast<double>(blocks * codes.size() * sizeof(int16_t)) / s / 1e6;
}

void Throughput(const TOptions& o)
{
    const std::vector<int16_t> codes = MakeBlock(o);
    const double blockBytes = static_cast<double>(codes.size() * sizeof(int16_t));
    const auto blocks = static_cast<uint64_t>(std::max(1.0, o.TotalMiB * 1048576.0 / blockBytes));
    std::printf("throughput: %llu blocks of %u frames x %u channels (%.1f KiB), %.0f MiB per write, %d rounds, "
                "deflate %d, rows %s, in %s\n",
                static_cast<unsigned long long>(blocks), o.BlockFrames, o.Channels, blockBytes / 1024,
                blocks * blockBytes / 1048576.0, o.Rounds, o.Deflate, o.Join ? "joined" : "one per block", o.Dir.c_str());
    std::vector<double> plain, hdf5;
    uintmax_t fileBytes = 0;
    for (int r = 0; r < o.Rounds; ++r) {
        plain.push_back(PlainMBps(o, codes, blocks));
        hdf5.push_back(Hdf5MBps(o, codes, blocks, fileBytes));
        std::printf("  round %d: plain %.0f MB/s, HDF5 %.0f MB/s\n", r + 1, plain.back(), hdf5.back());
    }
    std::sort(plain.begin(), plain.end());
    std::sort(hdf5.begin(), hdf5.end());
    const double p = plain[plain.size() / 2];
    const double h = hdf5[hdf5.size() / 2];
    std::printf("  median: plain %.0f MB/s, HDF5 %.0f MB/s, ratio %.2f; HDF5 is %.0f x one module's 0.4 MB/s\n", p, h,
                h / p, h * 1e6 / kModuleBytesPerS);
    std::printf("  HDF5 file %.4f x its codes\n", static_cast<double>(fileBytes) / (static_cast<double>(blocks) * blockBytes));
}

/// Main-thread CPU per second of wall time while the simulated module streams, with and without
/// recording.
bool Live(const TOptions& o)
{
    SetMainThread();
    lcompsim_reset();
    TVexaE140 vexa(nullptr);
    if (!vexa.FindDll()) return false;
    vexa.SetSerNum("1D356895");
    if (!vexa.Connect()) return false;
    auto& adc = *vexa.ADC();
    std::string table;
    for (uint32_t c = 0; c < o.Channels; ++c) table += std::to_string(c) + ";";
    adc.SetControlTable(table);
    adc.SetADCControlCount(o.Channels);
    adc.SetFrequency(200.0);
    adc.SetCycle(true);
    adc.SetFormatData(TFormatData::Code);
    const uint32_t blockFrames = std::max<uint32_t>(1, static_cast<uint32_t>(200e3 * o.LiveBlockMs / 1000.0 / o.Channels));

    const std::string path = o.Dir + "/hdf5_record_bench_live.h5";
    const auto run = [&](bool record) {
        std::vector<int16_t> codes;
        THdf5Recorder recorder(path, RecorderOptions(o));
        const size_t module = recorder.AddModule(vexatest::TE140Feed::Identity(vexa), vexatest::TE140Feed::Settings(vexa));
        recorder.Start();
        std::unique_ptr<vexatest::TE140Feed> feed;
        if (record) {
            feed = std::make_unique<vexatest::TE140Feed>(vexa, recorder, module);
        } else {
            // The same conversion into codes, without the recording.
            vexa.SetOnReadData([&](TObject*) {
                const TBlockInfo& info = adc.BlockInfo();
                codes.resize(info.Frames * o.Channels);
                for (uint32_t c = 0; c < o.Channels; ++c) {
                    const auto& list = adc.ADCSensors[adc.PhysicalChannel(static_cast<int>(c))];
                    for (uint64_t f = 0; f < info.Frames && f < list.size(); ++f)
                        codes[f * o.Channels + c] = static_cast<int16_t>(list[f]);
                }
                adc.SetStopScanADCData(false);
            });
        }
        adc.SetADCMeasuringCount(blockFrames);
        const auto t0 = Clock::now();
        const double cpu0 = vexabench::ThreadCpuSeconds();
        while (Seconds(t0) < o.LiveS) WaitAndCheckSynchronize(10);
        const double cpu = vexabench::ThreadCpuSeconds() - cpu0;
        const double wall = Seconds(t0);
        const uint64_t lost = adc.LostSampleCount();
        adc.StopADCStream();
        vexa.SetOnReadData(nullptr);
        recorder.Close();
        std::printf("  %-22s main-thread CPU %.2f %% of a core, %llu samples lost%s\n",
                    record ? "taking and recording" : "taking the codes only", 100.0 * cpu / wall,
                    static_cast<unsigned long long>(lost),
                    record ? (", " + std::to_string(feed->Blocks) + " blocks recorded").c_str() : "");
        return cpu / wall;
    };
    std::printf("live: %u channels at 200 kHz, %u-frame blocks (%g ms), rows %s, %.0f s each\n", o.Channels, blockFrames,
                o.LiveBlockMs, o.Join ? "joined" : "one per block", o.LiveS);
    const double without = run(false);
    const double with = run(true);
    std::printf("  recording adds %.2f %% of a core to the main thread\n", 100.0 * (with - without));
    std::filesystem::remove(path);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--mib" && value) o.TotalMiB = std::atof(argv[++i]);
        else if (a == "--rounds" && value) o.Rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--block-frames" && value) o.BlockFrames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--channels" && value) o.Channels = std::clamp(std::atoi(argv[++i]), 1, 128);
        else if (a == "--deflate" && value) o.Deflate = std::atoi(argv[++i]);
        else if (a == "--dir" && value) o.Dir = argv[++i];
        else if (a == "--live" && value) o.LiveS = std::atof(argv[++i]);
        else if (a == "--live-block-ms" && value) o.LiveBlockMs = std::max(0.1, std::atof(argv[++i]));
        else if (a == "--join") o.Join = true;
        else {
            std::printf("usage: hdf5_record_bench [--mib N] [--rounds N] [--block-frames N] [--channels N]\n"
                        "                         [--deflate L] [--dir DIR] [--live S] [--live-block-ms MS] [--join]\n");
            return 2;
        }
    }
    try {
        if (o.TotalMiB > 0) Throughput(o);
        if (o.LiveS > 0 && !Live(o)) {
            std::fprintf(stderr, "hdf5_record_bench: the simulated module does not connect\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hdf5_record_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
