// vexa-measure as a process: exit codes and messages for bad arguments and a missing module,
// --help of every command, the device list, a replay round trip through the command line, and
// Ctrl-C (SIGINT) during a timed measurement.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MeasureTestSupport.h"

extern char** environ;

using namespace measuretest;

namespace {

/// A started vexa-measure: its stdout and stderr go to files of the scratch folder.
class TChild {
public:
    TChild(const TScratchDir& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
        : FOut(dir.File("stdout.txt")), FErr(dir.File("stderr.txt"))
    {
        std::vector<std::string> argv{VEXA_MEASURE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envv;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('='))) == 0) envv.push_back(entry);
        }
        for (const auto& [key, value] : env) envv.push_back(key + "=" + value);
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : envv) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&FPid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argp[0] << ": " << std::strerror(rc);
            FPid = -1;
        }
    }
    ~TChild()
    {
        if (FPid > 0 && !FReaped) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    /// Exit code, 128 + signal when killed by one, -1 when it did not end within the limit
    /// (it is then killed).
    int Wait(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        if (FPid <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (true) {
            const pid_t r = waitpid(FPid, &status, WNOHANG);
            if (r == FPid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(FPid, SIGKILL);
                waitpid(FPid, nullptr, 0);
                FReaped = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// Waits until stderr holds the text; false when the limit passes first.
    bool WaitForErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Signal(int sig) const { kill(FPid, sig); }
    std::string Out() const { return ReadFile(FOut); }
    std::string Err() const { return ReadFile(FErr); }

private:
    std::string FOut;
    std::string FErr;
    pid_t FPid = -1;
    bool FReaped = false;
};

struct TRun {
    int Code;
    std::string Out;
    std::string Err;
};

TRun RunTool(const TScratchDir& dir, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env = {})
{
    TChild child(dir, args, env);
    const int code = child.Wait();
    return {code, child.Out(), child.Err()};
}

// The simulated E14-140 alone, without the L-791 of the default set.
const std::map<std::string, std::string> E140Only{{"VEXA_SIM_DEVICES", "0:E140"}};

TEST(MeasureProcess, BadArgumentsGiveAClearMessageAndExitCode2)
{
    const TScratchDir dir;
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    const std::vector<Case> cases = {
        {{}, "give a command"},
        {{"measure"}, "unknown command 'measure'"},
        {{"acquire", "--frames", "10"}, "--table is required"},
        {{"acquire", "--table", "X1", "--frames", "10", "--rate", "fast"}, "--rate: 'fast' is not a number"},
        {{"acquire", "--table", "X1:3", "--frames", "10"}, "--table: 'X1:3': unknown range '3'"},
        {{"acquire", "--table", "X1", "--frames", "10", "--bogus"}, "unknown option --bogus"},
        {{"acquire", "--table", "X1", "--time", "10", "--frames", "10"}, "give --frames or --time, not both"},
        {{"replay", "--table", "X1"}, "give the raw measurement file"},
        {{"dac", "--out0", "9"}, "--out0: '9' is not a number from -5 to 5"},
        {{"dio", "--write", "0x10000"}, "--write: '0x10000'"},
        {{"list", "now"}, "unexpected argument 'now'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args.front());
        const TRun r = RunTool(dir, c.Args, E140Only);
        EXPECT_EQ(r.Code, 2) << r.Err;
        EXPECT_NE(r.Err.find(std::string("vexa-measure: ") + c.Message), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("--help'"), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
}

TEST(MeasureProcess, NoModuleGivesAClearMessageAndExitCode1)
{
    const TScratchDir dir;
    const std::map<std::string, std::string> none{{"VEXA_SIM_DEVICES", "none"}};
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    const std::vector<Case> cases = {
        {{"acquire", "--table", "X1", "--frames", "10", "--csv", dir.File("m.csv")}, "no E14-140 module found"},
        {{"acquire", "--table", "X1", "--frames", "10", "--serial", "1D356895"},
         "no E14-140 module with serial number 1D356895 found"},
        {{"acquire", "--table", "X1", "--frames", "10", "--slot", "0"}, "no E14-140 module at slot 0"},
        {{"dac", "--out0", "1"}, "no E14-140 module found"},
        {{"dio"}, "no E14-140 module found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.front() + " " + c.Message);
        const TRun r = RunTool(dir, c.Args, none);
        EXPECT_EQ(r.Code, 1) << r.Err;
        EXPECT_NE(r.Err.find(std::string("vexa-measure: ") + c.Message), std::string::npos) << r.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.csv")));
    // Listing finds only the L-502/E-502 devices then, and that is no failure.
    const TRun list = RunTool(dir, {"list"}, none);
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_EQ(list.Out.find("E140"), std::string::npos) << list.Out;
}

TEST(MeasureProcess, EveryCommandHasHelp)
{
    const TScratchDir dir;
    for (const char* command : {"list", "acquire", "replay", "dac", "dio"}) {
        SCOPED_TRACE(command);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command},
              std::vector<std::string>{command, "--table", "Z9", "-h"}}) {
            const TRun r = RunTool(dir, args);
            EXPECT_EQ(r.Code, 0) << r.Err;
            EXPECT_EQ(r.Out.rfind(std::string("usage: vexa-measure ") + command, 0), 0u) << r.Out;
        }
    }
    const TRun top = RunTool(dir, {"--help"});
    EXPECT_EQ(top.Code, 0);
    for (const char* command : {"list", "acquire", "replay", "dac", "dio"})
        EXPECT_NE(top.Out.find(std::string("  ") + command + " "), std::string::npos) << top.Out;
}

TEST(MeasureProcess, ListShowsKindSerialNameAndSlot)
{
    const TScratchDir dir;
    const TRun r = RunTool(dir, {"list"}, {{"VEXA_SIM_DEVICES", "0:E140;7:E140,serial=1D000007,name=E140B"}});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("E140\t1D356895\tE140\t0\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("E140\t1D000007\tE140B\t7\n"), std::string::npos) << r.Out;
    // Driver slots first, then the L-502 and E-502 devices without a slot.
    const size_t l502 = r.Out.find("L502\t");
    ASSERT_NE(l502, std::string::npos) << r.Out;
    EXPECT_LT(r.Out.find("1D000007"), l502);
    EXPECT_NE(r.Out.find("\t-\n", l502), std::string::npos) << r.Out;
}

TEST(MeasureProcess, AcquireThenReplayThroughTheCommandLine)
{
    const TScratchDir dir;
    const std::string table = "X1-Y1:10,X6,X4:2.5";
    const TRun a = RunTool(dir,
                       {"acquire", "--table", table, "--frames", "3000", "--rate", "50", "--unit", "mV", "--csv",
                        dir.File("a.csv"), "--raw", dir.File("a.raw")},
                       E140Only);
    ASSERT_EQ(a.Code, 0) << a.Err;
    EXPECT_NE(a.Out.find("frames: 3000\n"), std::string::npos) << a.Out;
    for (const char* title : {"X1-Y1 ±10V [mV]", "X6 ±10V [mV]", "X4 ±2.5V [mV]"})
        EXPECT_NE(a.Out.find(title), std::string::npos) << a.Out;
    const size_t k = a.Out.find("calibration: ");
    ASSERT_NE(k, std::string::npos);
    const std::string koef = a.Out.substr(k + 13, a.Out.find('\n', k) - k - 13);

    const TRun r = RunTool(dir, {"replay", dir.File("a.raw"), "--table", table, "--unit", "mV", "--koef", koef, "--csv",
                             dir.File("r.csv")});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("frames: 3000\n"), std::string::npos) << r.Out;
    const TCsv csv = ReadCsv(dir.File("a.csv"));
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    EXPECT_EQ(csv.Rows.size(), 3000u);
    EXPECT_EQ(ReadFile(dir.File("r.csv")), ReadFile(dir.File("a.csv")));

    // Files that cannot be written are reported before anything is measured.
    const TRun noFolder = RunTool(
        dir, {"acquire", "--table", table, "--frames", "10", "--csv", dir.File("none/a.csv")}, E140Only);
    EXPECT_EQ(noFolder.Code, 1);
    EXPECT_NE(noFolder.Err.find("cannot write " + dir.File("none/a.csv")), std::string::npos) << noFolder.Err;
    EXPECT_EQ(noFolder.Err.find("measuring"), std::string::npos) << noFolder.Err;

    const TRun missing = RunTool(dir, {"replay", dir.File("nothing.raw"), "--table", table});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_NE(missing.Err.find("cannot read " + dir.File("nothing.raw")), std::string::npos) << missing.Err;
}

TEST(MeasureProcess, SigintDuringATimedMeasurementLeavesAWellFormedCsv)
{
    const TScratchDir dir;
    TChild child(dir,
                 {"acquire", "--table", "X6,X4:10", "--time", "600000", "--rate", "10", "--unit", "code", "--csv",
                  dir.File("m.csv"), "--raw", dir.File("m.raw")},
                 E140Only);
    ASSERT_TRUE(child.WaitForErr("Ctrl-C stops")) << child.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    child.Signal(SIGINT);
    const int code = child.Wait();
    EXPECT_EQ(code, 130) << child.Err();
    const TCsv csv = ReadCsv(dir.File("m.csv"));
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    EXPECT_EQ(csv.Titles, (std::vector<std::string>{"X6 ±10V [code]", "X4 ±10V [code]"}));
    EXPECT_GT(csv.Rows.size(), 0u);
    EXPECT_NE(child.Err().find(std::to_string(csv.Rows.size()) + " complete frames written"), std::string::npos)
        << child.Err();
    // The DC input holds its code throughout; the counting input counts (a jump only where the
    // tool reported lost samples).
    const std::string out = child.Out();
    const bool lost = out.find("lost samples: 0\n") == std::string::npos;
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        ASSERT_EQ(csv.Rows[f][1], 800.0) << "frame " << f;
        if (!lost) {
            ASSERT_EQ(csv.Rows[f][0], CountCode(f)) << "frame " << f;
        }
    }
    // The raw file holds whole samples of at least the frames written.
    const auto rawSize = std::filesystem::file_size(dir.File("m.raw"));
    EXPECT_EQ(rawSize % 2, 0u);
    EXPECT_GE(rawSize, csv.Rows.size() * 2 * 2);
}

}  // namespace
