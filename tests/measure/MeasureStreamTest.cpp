// vexa-measure's acquire as a process of its own on the simulated module forced far beyond its
// rate: a measurement of any length streams in constant memory. The process is a fork of this
// one, so that the simulator's forced rate (a control call) applies to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CommandLine.h"
#include "Interrupt.h"
#include "MeasureTestSupport.h"
#include "Thread.h"
#include "lcomp_sim.h"

using namespace measuretest;

namespace {

struct TStreamRun {
    int Code = -1;
    std::string Out;
    std::string Err;
    long PeakKiB = 0;
};

// Runs the command line in a forked child at the forced rate, its output in files.
TStreamRun RunForked(const TScratchDir& dir, const std::vector<std::string>& words, double forcedKHz)
{
    const std::string out = dir.File("stdout.txt"), err = dir.File("stderr.txt");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        setenv("VEXA_SIM_DEVICES", "0:E140", 1);
        lcompsim_reset();
        lcompsim_force_adc_rate(0, forcedKHz);
        vexa::SetMainThread();
        vexa::measure::InstallInterruptHandlers();
        _exit(vexa::measure::RunProgram(words));
    }
    TStreamRun r;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        ADD_FAILURE() << "no child process";
        return r;
    }
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.PeakKiB = usage.ru_maxrss;
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    return r;
}

// A measurement of Frames frames of a counting and a DC input, statistics only, at a forced rate.
void ExpectStreamedInBoundedMemory(uint64_t frames, double forcedKHz)
{
    const TScratchDir dir;
    const TStreamRun r = RunForked(
        dir, {"acquire", "--table", "X6,X4", "--frames", std::to_string(frames), "--unit", "code"}, forcedKHz);
    ASSERT_EQ(r.Code, 0) << r.Err << r.Out;
    EXPECT_NE(r.Out.find("frames: " + std::to_string(frames) + "\n"), std::string::npos) << r.Out;
    // Both channels counted every frame: count, mean, min, max, rms; the DC input never moved.
    const std::vector<std::string> counting = StatsFields(r.Out, "X6 ±10V [code]");
    ASSERT_EQ(counting.size(), 5u) << r.Out;
    EXPECT_EQ(counting[0], std::to_string(frames));
    EXPECT_EQ(counting[2], "-8000");
    EXPECT_EQ(counting[3], "8000");
    EXPECT_EQ(StatsFields(r.Out, "X4 ±10V [code]"),
              (std::vector<std::string>{std::to_string(frames), "800", "800", "800", "800"}));
    // Honest about loss: a forced rate this far above the module's may overrun a loaded machine,
    // and then the tool must say so.
    const bool lost = r.Out.find("lost samples: 0\n") == std::string::npos;
    EXPECT_EQ(lost, r.Err.find("samples were overwritten") != std::string::npos) << r.Out << r.Err;
    EXPECT_FALSE(lost) << r.Out;
    // Holding the values would take 16 bytes a frame; the ring and the blocks take a few MB.
    EXPECT_LT(r.PeakKiB, 96 * 1024) << "peak resident memory in KiB for " << frames << " frames";
}

TEST(MeasureStream, MeasurementsBeyondTheDriversRingStreamInConstantMemory)
{
    // 2^24 + 2 samples: once refused by the driver with "code 2".
    ExpectStreamedInBoundedMemory((uint64_t{1} << 23) + 1, 8000.0);
}

TEST(MeasureStream, HundredMillionFramesStreamInConstantMemory)
{
    // About 20 s of a 10 MHz stream: ctest label `long`, left out of the usual test run.
    ExpectStreamedInBoundedMemory(100000000, 10000.0);
}

}  // namespace
