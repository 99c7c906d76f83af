// nats_bench: blocks through a nats-server that it starts on 127.0.0.1 (JetStream, file storage
// in a scratch folder).
//   1. publish: TPublishSink sends blocks of 16 int16 channels as fast as they are given, until
//      every one is acknowledged: blocks/s and MB/s, against one module's 0.4 MB/s;
//   2. collect: TBlockCollector takes them all into a recording: blocks/s and MB/s;
//   3. latency: --modules publishers in real time at 200 kHz over 16 channels (12,500 frames/s),
//      blocks of --block-ms, into a collector in this process: from the moment a block is handed
//      to the publisher (its last sample read) to the flush of the recording that holds it, p50,
//      p99 and max.
// Options: --mib N (256) --block-frames N (4096) --modules N (8) --seconds S (20) --block-ms MS (10)
//          --flush-ms MS (250, the collector's flush interval)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "BlockCollector.h"
#include "NatsServer.h"
#include "PublishSink.h"

using namespace vexa;
using namespace vexa::session;
using TClock = std::chrono::steady_clock;

namespace {

// Describes one simulated module: channel table entries 0 to 15, 200 kHz, and eight coefficients,
// four zeros followed by four ones.
TStreamDescription Module(const std::string& Serial)
{
    TStreamDescription d;
    d.Serial = Serial;
    for (uint32_t c = 0; c < 16; ++c) d.Table.push_back(c);
    d.RateKHz = 200.0;
    d.Koef = {0, 0, 0, 0, 1, 1, 1, 1};
    return d;
}

// Every publisher and consumer here passes these settings; the subject pattern "daq.>" covers both
// the throughput subject daq.bench.T1 and the latency subjects daq.latency.L0, L1 and so on.
transport::TStreamSettings Stream()
{
    transport::TStreamSettings s;
    s.Subjects = "daq.>";
    return s;
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system CPU time of the whole process, in seconds. The microsecond parts are summed
// before dividing, so a sum above one million still adds correctly.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the values by copy so sorting leaves the caller's vector alone. The index is p × size,
// clamped to the last element: p = 1.0 gives the maximum, and p = 0.5 over four values gives index
// 2. An empty vector gives 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    double mib = 256, seconds = 20;
    uint32_t blockFrames = 4096, modules = 8, blockMs = 10, flushMs = 250;
    // Options are read in pairs, so a trailing option without a value is skipped. Values go
    // through atof, so a non-numeric value becomes 0: --mib 0 skips phases 1 and 2, and --seconds
    // 0 or --modules 0 skips phase 3. Integer options are truncated by the cast.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (o == "--mib") mib = v;
        else if (o == "--block-frames") blockFrames = static_cast<uint32_t>(v);
        else if (o == "--modules") modules = static_cast<uint32_t>(v);
        else if (o == "--seconds") seconds = v;
        else if (o == "--block-ms") blockMs = static_cast<uint32_t>(v);
        else if (o == "--flush-ms") flushMs = static_cast<uint32_t>(v);
        else {
            std::fprintf(stderr, "nats_bench: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    // The scratch folder is named by process id and emptied before the server starts, so the
    // server's file storage begins empty.
    const std::string scratch = "/tmp/nats_bench_" + std::to_string(getpid());
    std::filesystem::remove_all(scratch);
    natstest::TNatsServer server(scratch + "/server");
    auto transport = transport::ConnectTransport(server.Url(), {}, "nats_bench");
    // One module's rate in MB/s is 12,500 frames/s × 16 channels × 2 bytes = 0.4 MB/s. It is the
    // base of every headroom figure printed.
    const double moduleMBps = 12500.0 * 16 * 2 / 1e6;

    if (mib > 0) {
        // 1. Publish as fast as blocks are given.
        const uint64_t blockBytes = uint64_t{blockFrames} * 16 * 2;
        // Whole blocks only. With the defaults, 4096 frames × 16 × 2 = 131,072 bytes per block,
        // and 256 MiB gives 2048 blocks.
        const uint64_t blocks = static_cast<uint64_t>(mib * 1024 * 1024 / static_cast<double>(blockBytes));
        std::vector<int16_t> codes(uint64_t{blockFrames} * 16);
        // The sample codes ramp from -8000 to 8000 and repeat every 16,001 samples.
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int16_t>(i % 16001 - 8000);
        TPublishOptions po;
        po.Subject = "daq.bench.T1";
        // The buffer is sized for the whole run at once: each block plus 256 bytes, and 1 MiB to
        // spare.
        po.BufferBytes = blocks * (blockBytes + 256) + (1 << 20);
        // No message may be larger than one block plus its header.
        po.MaxMessageBytes = static_cast<uint32_t>(blockBytes + BlockHeaderSize);
        // A long drain timeout lets End wait for the acknowledgements. The timing below includes
        // End, so t runs until End returns.
        po.DrainTimeout = std::chrono::minutes(10);
        TPublishSink sink(transport->Publisher(Stream()), po);
        sink.Begin(Module("T1"));
        const auto start = TClock::now();
        for (uint64_t b = 0; b < blocks; ++b) {
            TBlockInfo info;
            info.FirstFrame = b * blockFrames;
            info.Frames = blockFrames;
            sink.Block(info, codes);
        }
        sink.End({});
        const double t = Seconds(TClock::now() - start);
        const TPublishReport r = sink.Report();
        // Throughput counts only acknowledged blocks.
        const double mbps = static_cast<double>(r.Acknowledged * blockBytes) / t / 1e6;
        std::printf("publish: %llu blocks of %u frames x 16 channels (%.0f KiB) in %.2f s: %.0f blocks/s, %.1f MB/s "
                    "(%llu acknowledged, %llu dropped); headroom %.0fx one module (0.4 MB/s), %.0fx 50 modules\n",
                    static_cast<unsigned long long>(blocks), blockFrames, static_cast<double>(blockBytes) / 1024, t,
                    static_cast<double>(r.Acknowledged) / t, mbps, static_cast<unsigned long long>(r.Acknowledged),
                    static_cast<unsigned long long>(r.DroppedMessages()), mbps / moduleMBps, mbps / (50 * moduleMBps));

        // 2. Collect them all into a recording.
        transport::TConsumerSettings cs;
        // A durable consumer named "bench" on every daq subject reads back what phase 1 published.
        cs.Durable = "bench";
        cs.FilterSubject = "daq.>";
        auto link = transport->Consumer(Stream(), cs);
        TBlockCollector collector(scratch + "/throughput.h5", *link, {}, [](const std::string& w) {
            std::fprintf(stderr, "warning: %s\n", w.c_str());
        });
        const auto cstart = TClock::now();
        while (collector.Frames() < blocks * blockFrames) collector.Step(std::chrono::milliseconds(100));
        collector.Finish();
        const double ct = Seconds(TClock::now() - cstart);
        const double cmbps = static_cast<double>(blocks * blockBytes) / ct / 1e6;
        std::printf("collect: %llu blocks into HDF5 in %.2f s: %.0f blocks/s, %.1f MB/s; headroom %.0fx one module\n",
                    static_cast<unsigned long long>(blocks), ct, static_cast<double>(blocks) / ct, cmbps,
                    cmbps / moduleMBps);
    }

    if (seconds > 0 && modules > 0) {
        // 3. Latency at the modules' real rate.
        const uint32_t frames = std::max<uint32_t>(1, 12500 * blockMs / 1000);
        std::vector<std::unique_ptr<TPublishSink>> sinks;
        for (uint32_t m = 0; m < modules; ++m) {
            TPublishOptions po;
            po.Subject = "daq.latency.L" + std::to_string(m);
            sinks.push_back(std::make_unique<TPublishSink>(transport->Publisher(Stream()), po));
            sinks.back()->Begin(Module("L" + std::to_string(m)));
        }
        std::mutex mutex;
        // Hand-over times per module serial, where index n is block n. The mutex guards this map
        // and the latencies vector, which are shared with the collecting thread.
        std::map<std::string, std::vector<TClock::time_point>> handed;  // per module, per block
        std::atomic<bool> done{false};
        std::vector<double> latencies;
        transport::TConsumerSettings cs;
        cs.Durable = "latency";
        cs.FilterSubject = "daq.latency.>";
        auto link = transport->Consumer(Stream(), cs);
        TCollectorOptions co;
        co.FlushInterval = std::chrono::milliseconds(flushMs);
        // The collector lives entirely on this thread. Each pass steps it, then matches its
        // flushed frame counts against the hand-over times.
        std::thread collecting([&] {
            TBlockCollector collector(scratch + "/latency.h5", *link, co, [](const std::string& w) {
                std::fprintf(stderr, "warning: %s\n", w.c_str());
            });
            std::map<std::string, uint64_t> seen;
            bool finishing = false;
            for (;;) {
                collector.Step(std::chrono::milliseconds(5));
                const auto now = TClock::now();
                uint64_t left = 0;
                std::lock_guard lock(mutex);
                for (const auto& [serial, m] : collector.Modules()) {
                    const auto& times = handed[serial];
                    uint64_t& n = seen[serial];
                    // Block n counts as flushed once FlushedFrames reaches its last frame, (n + 1)
                    // × frames. With 125 frames per block, FlushedFrames = 300 releases blocks 0
                    // and 1 only. Each latency is now minus the hand-over time, in ms.
                    while (n < times.size() && (n + 1) * frames <= m.FlushedFrames)
                        latencies.push_back(Seconds(now - times[n++]) * 1000);
                }
                // left counts blocks handed over but not yet seen flushed. finishing is read from
                // done only after this check, so the loop ends on a later pass with nothing left.
                for (const auto& [serial, times] : handed) left += times.size() - seen[serial];
                if (finishing && left == 0) break;
                finishing = done.load();
            }
            collector.Finish();
        });
        // Every sample code is 1.
        std::vector<int16_t> codes(uint64_t{frames} * 16, 1);
        const double cpu0 = CpuSeconds();
        const auto start = TClock::now();
        // The block count per module is seconds × 1000 / blockMs; 20 s at 10 ms gives 2000.
        const uint64_t total = static_cast<uint64_t>(seconds * 1000 / blockMs);
        for (uint64_t b = 0; b < total; ++b) {
            // Sleeps to an absolute deadline from start, so delays do not add up. Block b is
            // handed over at (b + 1) × blockMs, when its last sample would have been read.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(blockMs * (b + 1)));
            for (uint32_t m = 0; m < modules; ++m) {
                TBlockInfo info;
                info.FirstFrame = b * frames;
                info.Frames = frames;
                {
                    std::lock_guard lock(mutex);
                    // The time is taken under the mutex and before Block, so each latency includes
                    // the publish call itself.
                    handed["L" + std::to_string(m)].push_back(TClock::now());
                }
                sinks[m]->Block(info, codes);
            }
        }
        // Every sink is ended before done is raised.
        for (auto& s : sinks) s->End({});
        done = true;
        collecting.join();
        // The CPU share below is divided by the requested seconds, not by the measured wall time.
        const double cpu = CpuSeconds() - cpu0;
        double load[1] = {0};
        // One-minute load average.
        getloadavg(load, 1);
        std::printf("latency: %u modules x 12500 frames/s x 16 channels, %u ms blocks, collector flushing every %u ms, "
                    "%.0f s: handed to the publisher -> flushed in the recording: p50 %.1f ms, p99 %.1f ms, max %.1f ms "
                    "(%zu blocks); this process (publishers + collector) %.1f %% of a core; load %.1f\n",
                    modules, blockMs, flushMs, seconds, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                    Percentile(latencies, 1.0), latencies.size(), 100 * cpu / seconds, load[0]);
    }
    server.Stop();
    std::filesystem::remove_all(scratch);
    return 0;
}
