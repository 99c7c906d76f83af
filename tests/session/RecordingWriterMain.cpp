// A writer process for the tests that read a recording while it is written or after its writer
// was killed: it records the plan of RecordingPlan.h and says on standard output what is flushed.
//
//   session_recording_writer PATH e140|l791 BLOCKS [--flush-every K] [--step] [--deflate L]
//                                                    [--chunk FRAMES]
//
// After every K blocks (1 by default) it flushes and prints "flushed up to block N" (N blocks of
// the plan are in the file); with --step it first waits for a line on standard input. At the end
// it closes the file and prints "closed". Errors go to standard error, with exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Hdf5Recorder.h"
#include "RecordingPlan.h"

using namespace vexa;
using namespace vexatest;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: session_recording_writer PATH e140|l791 BLOCKS [--flush-every K] [--step] [--deflate L] [--chunk FRAMES]\n");
        return 2;
    }
    const std::string path = argv[1];
    const TModuleKind kind = std::strcmp(argv[2], "l791") == 0 ? TModuleKind::L791 : TModuleKind::E140;
    const uint64_t blocks = std::strtoull(argv[3], nullptr, 10);
    uint64_t flushEvery = 1;
    bool step = false;
    THdf5RecorderOptions options;
    options.FlushInterval = std::chrono::hours(1);  // flushed only where this program says
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--step") == 0)
            step = true;
        else if (std::strcmp(argv[i], "--flush-every") == 0 && i + 1 < argc)
            flushEvery = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--deflate") == 0 && i + 1 < argc)
            options.DeflateLevel = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc)
            options.ChunkFrames = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    }
    try {
        THdf5Recorder recorder(path, options);
        const TModuleSettings settings = PlanSettings(kind);
        const auto channels = static_cast<uint32_t>(settings.ControlWords.size());
        const size_t module = recorder.AddModule(PlanIdentity(kind), settings);
        recorder.Start();
        uint64_t end = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            TPlanBlock block = PlanBlock(kind, channels, b, end);
            if (kind == TModuleKind::E140) {
                std::vector<int16_t> codes(block.Codes.begin(), block.Codes.end());
                recorder.Append(module, block.Info, std::span<const int16_t>(codes));
            } else {
                recorder.Append(module, block.Info, std::span<const int32_t>(block.Codes));
            }
            if ((b + 1) % flushEvery == 0 || b + 1 == blocks) {
                if (step) {
                    std::string line;
                    if (!std::getline(std::cin, line)) return 1;
                }
                recorder.Flush();
                std::printf("flushed up to block %llu\n", static_cast<unsigned long long>(b + 1));
                std::fflush(stdout);
            }
        }
        recorder.Close();
        std::printf("closed\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
