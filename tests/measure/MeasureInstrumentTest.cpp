// vexa-measure acquire with several --module as a process on three simulated modules wired as a
// lab would (VEXA_SIM_DEVICES): the CSV of one clock, of a software start with an L-791 beside
// the E14-140s, the summary of every module, and the combinations refused with exit code 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "MeasureTestSupport.h"

extern char** environ;

using namespace measuretest;

namespace {

// Slot 0 passes its clock to slots 1 and 2; input 0 of every E14-140 counts its samples.
const std::string WiredDevices =
    "0:E140,serial=E1400001,sig0=count/0/0/0;1:E140,serial=E1400002,clock=0,ppm=-40,sig0=count/0/0/0;"
    "2:E140,serial=E1400003,clock=0,ppm=55,sig0=count/0/0/0;3:L791,serial=L7910001";

struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

/// Program with Args, VEXA_SIM_DEVICES set to Devices, its output in files of Dir.
TRun RunProgram(const TScratchDir& Dir, const std::string& Program, const std::vector<std::string>& Args,
                const std::string& Devices)
{
    const std::string out = Dir.File("stdout.txt");
    const std::string err = Dir.File("stderr.txt");
    std::vector<std::string> argv{Program};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<std::string> envv{"VEXA_SIM_DEVICES=" + Devices};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VEXA_SIM_DEVICES=", 0) != 0) envv.push_back(*e);
    std::vector<char*> av, ev;
    for (std::string& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (std::string& e : envv) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    TRun run;
    if (posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data()) != 0) {
        ADD_FAILURE() << "cannot start " << av[0];
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

/// vexa-measure with Args, VEXA_SIM_DEVICES set to Devices, its output in files of Dir.
TRun RunMeasure(const TScratchDir& Dir, const std::vector<std::string>& Args, const std::string& Devices = WiredDevices)
{
    return RunProgram(Dir, VEXA_MEASURE_EXE, Args, Devices);
}

// h5py's view of a recording: per module group, its attributes and its codes.
const char* const DumpRecording = R"(
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    for serial in f:
        g = f[serial]
        s = g["samples"]
        a = g.attrs
        print("module", serial, s.dtype, s.shape[0], s.shape[1], int(g["blocks"]["frames"].sum()),
              a["alignment_leader"], repr(float(a["alignment_offset_ns"])), repr(float(a["alignment_uncertainty_ns"])),
              a["sync_mode"])
        print("codes", " ".join(str(int(v)) for v in s[...].ravel()))
)";

struct TRecordedModule {
    std::string DType;
    size_t Frames = 0;
    size_t Channels = 0;
    size_t BlockFrames = 0;
    std::string Leader;
    double OffsetNs = 0.0;
    double UncertaintyNs = 0.0;
    std::string Sync;
    std::vector<long> Codes;
};

/// The recording at Path as h5py reads it, by serial; empty (with a failure) when it cannot.
std::map<std::string, TRecordedModule> ReadRecording(const TScratchDir& Dir, const std::string& Path)
{
    const TRun run = RunProgram(Dir, "/usr/bin/python3", {"-c", DumpRecording, Path}, "");
    EXPECT_EQ(run.Code, 0) << run.Err;
    std::map<std::string, TRecordedModule> modules;
    std::istringstream lines(run.Out);
    std::string line;
    TRecordedModule* last = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "module") {
            std::string serial;
            words >> serial;
            last = &modules[serial];
            words >> last->DType >> last->Frames >> last->Channels >> last->BlockFrames >> last->Leader >>
                last->OffsetNs >> last->UncertaintyNs >> last->Sync;
        } else if (what == "codes" && last != nullptr) {
            for (long code; words >> code;) last->Codes.push_back(code);
        }
    }
    return modules;
}

/// The frames the summary says the module delivered.
long long DeliveredFrames(const std::string& Out, const std::string& Serial)
{
    const size_t at = Out.find("module " + Serial + ":");
    const std::string key = "frames delivered: ";
    const size_t from = at == std::string::npos ? at : Out.find(key, at);
    return from == std::string::npos ? -1 : std::stoll(Out.substr(from + key.size()));
}

long CodeOf(double Volts) { return std::lround(Volts * 800.0); }  // the 10 V range: 8000 codes

TEST(MeasureInstrument, RefusesBadCombinationsWithExitCode2)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Said;
    };
    const std::vector<TCase> cases = {
        {"one module", {"acquire", "--module", "E1400001:X1", "--sync", "clock", "--frames", "10"},
         {"--sync clock", "several modules"}},
        {"a sync of several without --module", {"acquire", "--table", "X1", "--sync", "clock", "--frames", "10"},
         {"--sync clock", "--module"}},
        {"a module named twice", {"acquire", "--module", "E1400001:X1", "--module", "E1400001:X2", "--frames", "10"},
         {"E1400001", "twice"}},
        {"a serial not found", {"acquire", "--module", "E1400001:X1", "--module", "NOSUCH01:X1", "--frames", "10"},
         {"NOSUCH01"}},
        {"a table the module refuses", {"acquire", "--module", "E1400001:X1:5", "--module", "E1400002:X1", "--frames", "10"},
         {"E1400001"}},
        {"a module without a table", {"acquire", "--module", "E1400001", "--module", "E1400002:X1", "--frames", "10"},
         {"E1400001", "--table"}},
        {"an L-791 on one clock",
         {"acquire", "--module", "E1400001:X1", "--module", "L7910001:X1", "--sync", "clock", "--frames", "10"},
         {"L7910001", "external clock"}},
        {"tables of unequal length on one clock",
         {"acquire", "--module", "E1400001:X1,X2", "--module", "E1400002:X1", "--sync", "clock", "--frames", "10"},
         {"E1400002", "same length"}},
        {"a raw file of an instrument",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--raw", "r.bin", "--frames", "10"},
         {"--raw"}},
        {"a recording to the standard output",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--h5", "-", "--frames", "10"},
         {"--h5", "standard output"}},
        {"one file for the CSV and the recording",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--csv", "m", "--h5", "m", "--frames", "10"},
         {"--csv and --h5"}},
        {"an unknown mode", {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--sync", "ttl", "--frames", "10"},
         {"'ttl'", "clock, ttl-start, none"}},
        {"a start output without ttl-start",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--start-output", "E1400001:0", "--frames", "10"},
         {"--start-output"}},
        {"a hold on one clock",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--sync", "clock", "--hold", "1", "--frames", "10"},
         {"--hold", "ttl-start"}},
        {"a negative hold",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--hold", "-1", "--frames", "10"},
         {"--hold"}},
        {"a leader not among the modules",
         {"acquire", "--module", "E1400001:X1", "--module", "E1400002:X1", "--leader", "E1400003", "--frames", "10"},
         {"--leader E1400003"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir;
        const TRun run = RunMeasure(dir, c.Args);
        EXPECT_EQ(run.Code, 2) << run.Err;
        for (const std::string& said : c.Said) EXPECT_NE(run.Err.find(said), std::string::npos) << run.Err;
    }
}

// A command that fails before it measures leaves an existing CSV or recording as it was, and
// creates none.
TEST(MeasureInstrument, AFailureBeforeMeasuringLeavesTheFilesAsTheyWere)
{
    const std::vector<std::vector<std::string>> failing = {
        {"--module", "E1400001:X1", "--module", "NOSUCH01:X1"},
        {"--module", "E1400001:X1", "--module", "L7910001:X1", "--sync", "clock"},
    };
    for (const std::vector<std::string>& modules : failing) {
        for (const std::string output : {"--csv", "--h5"}) {
            SCOPED_TRACE(modules[3] + " " + output);
            TScratchDir dir;
            const std::string kept = dir.File("kept");
            const std::string missing = dir.File("missing");
            { std::ofstream(kept) << "what was there\n"; }
            for (const std::string& file : {kept, missing}) {
                std::vector<std::string> args{"acquire"};
                args.insert(args.end(), modules.begin(), modules.end());
                args.insert(args.end(), {"--frames", "100", output, file});
                const TRun run = RunMeasure(dir, args);
                EXPECT_EQ(run.Code, 2) << run.Err;
            }
            EXPECT_EQ(ReadFile(kept), "what was there\n");
            EXPECT_FALSE(std::filesystem::exists(missing));
        }
    }
}

TEST(MeasureInstrument, OneClockGivesEqualCountsInEveryRowOfTheCsv)
{
    TScratchDir dir;
    const std::string csv = dir.File("m.csv");
    const TRun run = RunMeasure(dir, {"acquire", "--module", "E1400001:X1,X2", "--module", "E1400002:X1,X2", "--module",
                                      "E1400003:X1,X2", "--sync", "clock", "--rate", "20", "--frames", "3000",
                                      "--timestamps", "--csv", csv});
    ASSERT_EQ(run.Code, 0) << run.Err;
    const TCsv table = ReadCsv(csv);
    ASSERT_TRUE(table.WellFormed) << table.Problem;
    const std::vector<std::string> titles = {"frame", "t", "E1400001 X1", "E1400001 X2", "E1400001 present",
                                             "E1400002 X1", "E1400002 X2", "E1400002 present", "E1400003 X1",
                                             "E1400003 X2", "E1400003 present"};
    ASSERT_EQ(table.Titles.size(), titles.size());
    for (size_t c = 0; c < titles.size(); ++c)
        EXPECT_EQ(table.Titles[c].rfind(titles[c], 0), 0u) << table.Titles[c] << " is not " << titles[c];
    ASSERT_EQ(table.Rows.size(), 3000u);
    for (size_t r = 0; r < table.Rows.size(); ++r) {
        const std::vector<double>& row = table.Rows[r];
        ASSERT_EQ(row[0], static_cast<double>(r));
        // t: the leader's frame over its frame rate as measured when the line was written (20 kHz
        // / 2 channels = 10000 frames a second nominal). A short real-time run, slower still
        // under a sanitizer, measures the rate roughly: within 10 % tells seconds from another
        // unit and frames from samples.
        ASSERT_NEAR(row[1], static_cast<double>(r) / 10000.0, 0.1 * static_cast<double>(r) / 10000.0) << r;
        for (size_t m = 0; m < 3; ++m) {
            ASSERT_EQ(CodeOf(row[2 + 3 * m]), static_cast<long>(CountCode(r))) << "row " << r << " module " << m;
            ASSERT_EQ(row[4 + 3 * m], 1.0) << "row " << r << " module " << m;
        }
    }
    for (const char* serial : {"E1400001", "E1400002", "E1400003"})
        EXPECT_NE(run.Out.find(std::string("module ") + serial), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("frames: 3000"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("sync clock"), std::string::npos) << run.Out;
}

// The first module's digital output 3 drives the TTL line every start input listens to.
TEST(MeasureInstrument, AStartOutputStartsEveryModuleOnTheLine)
{
    TScratchDir dir;
    const std::string csv = dir.File("m.csv");
    const TRun run = RunMeasure(dir,
                                {"acquire", "--module", "E1400001", "--module", "E1400002", "--module", "L7910001",
                                 "--table", "X1,X2", "--sync", "ttl-start", "--start-output", "E1400001:3", "--rate",
                                 "20", "--frames", "3000", "--csv", csv},
                                "0:E140,serial=E1400001,ttl=0,ttlout=0/3,sig0=count/0/0/0;"
                                "1:E140,serial=E1400002,ttl=0,ppm=-40,latency=120,sig0=count/0/0/0;"
                                "3:L791,serial=L7910001,ttl=0,latency=60");
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Err.find("triggered"), std::string::npos) << run.Err;
    const TCsv table = ReadCsv(csv);
    ASSERT_TRUE(table.WellFormed) << table.Problem;
    ASSERT_EQ(table.Rows.size(), 3000u);
    size_t bothFollowers = 0;
    for (size_t r = 0; r < table.Rows.size(); ++r) {
        const std::vector<double>& row = table.Rows[r];
        // The leader's frames from the pulse on, every one once and in order.
        ASSERT_EQ(CodeOf(row[0]), static_cast<long>(CountCode(r))) << r;
        ASSERT_EQ(row[2], 1.0) << r;
        if (row[5] == 1.0 && row[8] == 1.0) ++bothFollowers;
    }
    // Every module started on the one pulse: the followers have data in nearly every row.
    EXPECT_GE(bothFollowers, 2900u);
    EXPECT_NE(run.Out.find("sync ttl-start"), std::string::npos) << run.Out;
}

TEST(MeasureInstrument, ASoftwareStartMergesAnL791BesideAnE140)
{
    TScratchDir dir;
    const std::string csv = dir.File("m.csv");
    const TRun run = RunMeasure(dir, {"acquire", "--module", "E1400001", "--module", "L7910001", "--table", "X1,X2",
                                      "--rate", "20", "--time", "300", "--csv", csv});
    ASSERT_EQ(run.Code, 0) << run.Err;
    const TCsv table = ReadCsv(csv);
    ASSERT_TRUE(table.WellFormed) << table.Problem;
    ASSERT_EQ(table.Titles.size(), 6u);
    // At least 300 ms of the leader's 10000 frames a second.
    ASSERT_GE(table.Rows.size(), 3000u);
    size_t followerRows = 0;
    for (size_t r = 0; r < table.Rows.size(); ++r) {
        const std::vector<double>& row = table.Rows[r];
        ASSERT_EQ(row[2], 1.0) << r;
        ASSERT_EQ(CodeOf(row[0]), static_cast<long>(CountCode(r))) << r;
        // Missing values are nan exactly where the module is marked absent.
        ASSERT_EQ(std::isnan(row[3]) && std::isnan(row[4]), row[5] == 0.0) << r;
        if (row[5] == 1.0) ++followerRows;
    }
    EXPECT_GT(followerRows, 0u);
    EXPECT_NE(run.Out.find("module L7910001"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("sync none"), std::string::npos) << run.Out;
}

// One recording holds every module's codes as it delivered them, and where each lies on the
// leader's timeline: on one clock every module counts the same, at offset 0 known exactly.
TEST(MeasureInstrument, OneClockIsRecordedWithEveryModulesCodes)
{
    TScratchDir dir;
    const std::string csv = dir.File("m.csv");
    const std::string h5 = dir.File("run.h5");
    const TRun run = RunMeasure(dir, {"acquire", "--module", "E1400001:X1,X2", "--module", "E1400002:X1,X2", "--module",
                                      "E1400003:X1,X2", "--sync", "clock", "--rate", "20", "--frames", "3000", "--csv",
                                      csv, "--h5", h5});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("h5: " + h5), std::string::npos) << run.Out;
    const TCsv table = ReadCsv(csv);
    ASSERT_TRUE(table.WellFormed) << table.Problem;
    ASSERT_EQ(table.Rows.size(), 3000u);
    const std::map<std::string, TRecordedModule> recording = ReadRecording(dir, h5);
    ASSERT_EQ(recording.size(), 3u);
    size_t column = 0;
    for (const char* serial : {"E1400001", "E1400002", "E1400003"}) {
        SCOPED_TRACE(serial);
        ASSERT_TRUE(recording.count(serial));
        const TRecordedModule& m = recording.at(serial);
        EXPECT_EQ(m.DType, "int16");
        ASSERT_EQ(m.Channels, 2u);
        // Everything the module delivered, the merged rows among it, the blocks table naming each frame.
        EXPECT_EQ(static_cast<long long>(m.Frames), DeliveredFrames(run.Out, serial)) << run.Out;
        ASSERT_GE(m.Frames, table.Rows.size());
        EXPECT_EQ(m.BlockFrames, m.Frames);
        ASSERT_EQ(m.Codes.size(), m.Frames * m.Channels);
        for (size_t f = 0; f < m.Frames; ++f) {
            // Input 0 counts its samples: every frame once and in order.
            ASSERT_EQ(m.Codes[f * 2], static_cast<long>(CountCode(f))) << "frame " << f;
            // The CSV's volts are these codes.
            if (f >= table.Rows.size()) continue;
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ(CodeOf(table.Rows[f][column + c]), m.Codes[f * 2 + c]) << "frame " << f << " channel " << c;
        }
        EXPECT_EQ(m.Leader, "E1400001");
        EXPECT_EQ(m.OffsetNs, 0.0);
        EXPECT_EQ(m.UncertaintyNs, 0.0);
        EXPECT_EQ(m.Sync, "clock");
        column += 3;
    }
    // info tells the instrument from its file.
    const TRun info = RunMeasure(dir, {"info", h5});
    ASSERT_EQ(info.Code, 0) << info.Err;
    EXPECT_NE(info.Out.find("instrument: leader E1400001, sync clock"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("alignment: 0.0 ± 0.0 ns after E1400001"), std::string::npos) << info.Out;
}

// A software start: the L-791's codes stored 32 bits wide, its place on the E14-140's timeline
// measured, and said with the uncertainty it has.
TEST(MeasureInstrument, ASoftwareStartIsRecordedWithItsAlignmentUncertainty)
{
    TScratchDir dir;
    const std::string h5 = dir.File("run.h5");
    const TRun run = RunMeasure(dir, {"acquire", "--module", "E1400001", "--module", "L7910001", "--table", "X1,X2",
                                      "--rate", "20", "--time", "300", "--h5", h5});
    ASSERT_EQ(run.Code, 0) << run.Err;
    const std::map<std::string, TRecordedModule> recording = ReadRecording(dir, h5);
    ASSERT_EQ(recording.size(), 2u);
    ASSERT_TRUE(recording.count("E1400001") && recording.count("L7910001"));
    const TRecordedModule& leader = recording.at("E1400001");
    const TRecordedModule& follower = recording.at("L7910001");
    EXPECT_EQ(leader.DType, "int16");
    EXPECT_EQ(follower.DType, "int32");
    for (const auto& [serial, m] : recording) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(static_cast<long long>(m.Frames), DeliveredFrames(run.Out, serial)) << run.Out;
        // At least 300 ms of the leader's 10000 frames a second were merged.
        EXPECT_GE(m.Frames, serial == "E1400001" ? 3000u : 1u);
        EXPECT_EQ(m.BlockFrames, m.Frames);
        EXPECT_EQ(m.Codes.size(), m.Frames * 2);
        EXPECT_EQ(m.Leader, "E1400001");
        EXPECT_EQ(m.Sync, "none");
    }
    for (size_t f = 0; f < leader.Frames; ++f)
        ASSERT_EQ(leader.Codes[f * 2], static_cast<long>(CountCode(f))) << "frame " << f;
    EXPECT_EQ(leader.OffsetNs, 0.0);
    EXPECT_EQ(leader.UncertaintyNs, 0.0);
    // Estimated from arrival times: never claimed exact.
    EXPECT_TRUE(std::isfinite(follower.OffsetNs));
    EXPECT_TRUE(std::isfinite(follower.UncertaintyNs));
    EXPECT_GT(follower.UncertaintyNs, 0.0);
    const TRun info = RunMeasure(dir, {"info", h5});
    ASSERT_EQ(info.Code, 0) << info.Err;
    EXPECT_NE(info.Out.find("instrument: leader E1400001, sync none"), std::string::npos) << info.Out;
}

}  // namespace
