// vexa-measure as a process: exit codes and messages for bad arguments and a missing module,
// --help of every command, the device list, a replay round trip through the command line,
// Ctrl-C and SIGTERM during a timed measurement, existing files kept by a command that fails
// before it measures, and output lost to a full device or a closed pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MeasureTestSupport.h"

// Declared here because the headers included need not declare it; the constructor of TChild copies
// these variables into the child's environment.
extern char** environ;

using namespace measuretest;

namespace {

/// Where a child's standard output and error go instead of files of the scratch folder.
struct TRedirect {
    bool StdoutPipe = false;  ///< the write end of a pipe that ReadAllOut reads
    std::string StdoutPath;   ///< opened with StdoutFlags (not read back)
    // Tests that pass O_WRONLY | O_APPEND leave out O_TRUNC, so opening an existing file for the
    // child keeps its contents; the same-file cases rely on this so that the file is unchanged
    // when the tool rejects the command.
    int StdoutFlags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string StderrPath;   ///< (not read back)

    // Each factory sets one stream only; the other stream keeps its file in the scratch folder and
    // can still be read back through Out or Err.
    static TRedirect Pipe()
    {
        TRedirect r;
        r.StdoutPipe = true;
        return r;
    }
    static TRedirect Stdout(const std::string& path, int flags = O_WRONLY | O_CREAT | O_TRUNC)
    {
        TRedirect r;
        r.StdoutPath = path;
        r.StdoutFlags = flags;
        return r;
    }
    static TRedirect Stderr(const std::string& path)
    {
        TRedirect r;
        r.StderrPath = path;
        return r;
    }
};

/// A started vexa-measure: its stdout and stderr go to files of the scratch folder unless
/// redirected. It runs under measure_peak_run, which passes signals on and reports its peak
/// memory.
class TChild {
public:
    // FOut and FErr stay empty for a redirected stream, which makes Out and Err return empty text
    // for it. The child gets the test's environment with the entries of env added or replacing
    // same-named ones.
    TChild(const TScratchDir& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const TRedirect& redirect = {})
        : FOut(redirect.StdoutPipe || !redirect.StdoutPath.empty() ? "" : dir.File("stdout.txt")),
          FErr(redirect.StderrPath.empty() ? dir.File("stderr.txt") : ""), FPeakReport(dir.File("peak-kib.txt"))
    {
        // Removed so that Wait reads only this run's report; when no report is written, FPeakKiB
        // keeps 0.
        std::filesystem::remove(FPeakReport);
        const bool StdoutPipe = redirect.StdoutPipe;
        int pipeEnds[2] = {-1, -1};
        if (StdoutPipe && pipe(pipeEnds) != 0) ADD_FAILURE() << "no pipe";
        // The peak runner is started first, with the report path and then the command it runs, so
        // the pid held here is the runner's and not the tool's.
        std::vector<std::string> argv{VEXA_PEAK_RUN_EXE, FPeakReport, VEXA_MEASURE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envv;
        // Drops each inherited variable whose name (the text before the first '=') is in env, so
        // an override such as VEXA_SIM_DEVICES appears once, with the value added below, and never
        // twice.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('='))) == 0) envv.push_back(entry);
        }
        for (const auto& [key, value] : env) envv.push_back(key + "=" + value);
        std::vector<char*> argp, envp;
        // The pointers point into argv and envv, which stay alive until posix_spawn has returned.
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : envv) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input from /dev/null, so the child never waits for terminal input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (StdoutPipe) {
            // In the child only descriptor 1 keeps the write end. The read end is closed there as
            // well, so once the test closes its read end no reader remains and the child's next
            // write fails.
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        } else if (!redirect.StdoutPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, redirect.StdoutPath.c_str(), redirect.StdoutFlags,
                                             0644);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const std::string& err = redirect.StderrPath.empty() ? FErr : redirect.StderrPath;
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn returns the error number instead of setting errno, which is why rc goes to
        // strerror.
        const int rc = posix_spawn(&FPid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (StdoutPipe) {
            // The parent drops its write end; while it held one, read in ReadAllOut would never
            // return 0 and the loop would not end.
            close(pipeEnds[1]);
            FPipe = pipeEnds[0];
        }
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argp[0] << ": " << std::strerror(rc);
            // A pid of -1 makes Wait return -1 at once and keeps the destructor from signalling.
            FPid = -1;
        }
    }
    // A child that was never reaped, for instance after a failed ASSERT, is killed and reaped
    // here, so no long measurement runs on and no zombie is left.
    ~TChild()
    {
        if (FPipe >= 0) close(FPipe);
        if (FPid > 0 && !FReaped) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    // A copy would close the same pipe and kill the same pid a second time.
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
            // Polled with WNOHANG every 10 ms so the limit can be enforced; a blocking waitpid
            // would hang with a stuck child.
            if (waitpid(FPid, &status, WNOHANG) == FPid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(FPid, SIGKILL);
                waitpid(FPid, nullptr, 0);
                FReaped = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FReaped = true;
        // Read only after the exit, so the report is complete. A missing or unreadable report
        // leaves the earlier value, 0 on the first wait.
        std::ifstream(FPeakReport) >> FPeakKiB;
        // The status is that of the peak runner. A signal becomes 128 plus its number, so SIGINT
        // (2) gives 130 and SIGTERM (15) gives 143, the codes the Ctrl-C test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// Waits until stderr holds the text; false when the limit passes first.
    bool WaitForErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        // The whole stderr file is read again on each poll. When stderr is redirected, Err is
        // empty and this waits out the full limit and returns false.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// Everything the child writes to its standard output pipe, until it closes it.
    std::string ReadAllOut()
    {
        std::string text;
        char buffer[65536];
        // Ends only when read returns 0, that is when every write end is closed. EINTR retries;
        // any other error ends the loop with what was read so far.
        for (ssize_t n; (n = read(FPipe, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    /// Reads at least Bytes of the child's standard output pipe (less if it closes first), then
    /// closes the pipe: the child's next write finds no reader.
    std::string ReadOutThenClose(size_t Bytes)
    {
        std::string text;
        char buffer[65536];
        // A read may return up to a full buffer, so the result can pass Bytes by up to 65535
        // bytes; asking for 200000 gives between 200000 and 265535 bytes unless the child closes
        // first.
        while (text.size() < Bytes) {
            const ssize_t n = read(FPipe, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        // After this no descriptor reads the pipe, and FPipe at -1 keeps the destructor from
        // closing it again.
        close(FPipe);
        FPipe = -1;
        return text;
    }

    /// Peak resident memory of vexa-measure in KiB, once it has been waited for.
    long PeakKiB() const { return FPeakKiB; }

    // The signal goes to the peak runner, which passes it on to vexa-measure.
    void Signal(int sig) const { kill(FPid, sig); }
    /// What the child wrote to its standard output and error files (empty when redirected).
    std::string Out() const { return FOut.empty() ? std::string() : ReadFile(FOut); }
    // Read fresh on each call, so it shows the file as it is while the child still runs.
    std::string Err() const { return FErr.empty() ? std::string() : ReadFile(FErr); }

private:
    std::string FOut;
    std::string FErr;
    std::string FPeakReport;
    pid_t FPid = -1;
    // Set once the pid is reaped, so the destructor never signals a pid the system may have
    // reused.
    bool FReaped = false;
    // -1 when no pipe was asked for or after ReadOutThenClose has closed it.
    int FPipe = -1;
    long FPeakKiB = 0;
};

// Code is what Wait returns: the exit code, 128 plus a signal, or -1 on timeout.
struct TRun {
    int Code;
    std::string Out;
    std::string Err;
    long PeakKiB = 0;
};

// Waits up to Wait's default 120 s and reads the output files only after the exit, so they are
// complete.
TRun RunTool(const TScratchDir& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const TRedirect& redirect = {})
{
    TChild child(dir, args, env, redirect);
    const int code = child.Wait();
    return {code, child.Out(), child.Err(), child.PeakKiB()};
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
        {{"acquire", "--table", "X1", "--frames", "10", "--h5", "-"},
         "--h5: the recording cannot go to the standard output"},
        {{"acquire", "--table", "X1", "--frames", "10", "--csv", "m.x", "--h5", "m.x"}, "--csv and --h5 name the same file"},
        {{"info"}, "give the recording"},
    };
    for (const Case& c : cases) {
        // The first argument labels a failure; the empty argument list is labelled "(none)".
        SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args.front());
        const TRun r = RunTool(dir, c.Args, E140Only);
        EXPECT_EQ(r.Code, 2) << r.Err;
        // The message must follow the program's prefix exactly, so a message printed without
        // "vexa-measure: " fails.
        EXPECT_NE(r.Err.find(std::string("vexa-measure: ") + c.Message), std::string::npos) << r.Err;
        // The searched text ends in a quote, so the hint must name --help directly followed by a
        // closing quote.
        EXPECT_NE(r.Err.find("--help'"), std::string::npos) << r.Err;
        // A usage error must print nothing on stdout, not even a partial summary.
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
        // The label joins command and message, since three cases share the command acquire.
        SCOPED_TRACE(c.Args.front() + " " + c.Message);
        const TRun r = RunTool(dir, c.Args, none);
        EXPECT_EQ(r.Code, 1) << r.Err;
        EXPECT_NE(r.Err.find(std::string("vexa-measure: ") + c.Message), std::string::npos) << r.Err;
    }
    // The first case named this CSV; the failed acquire must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.csv")));
    // Listing finds only the L-502/E-502 devices then, and that is no failure.
    const TRun list = RunTool(dir, {"list"}, none);
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_EQ(list.Out.find("E140"), std::string::npos) << list.Out;
}

TEST(MeasureProcess, EveryCommandHasHelp)
{
    const TScratchDir dir;
    // Each command is asked for help in three ways. The third gives an invalid table before -h,
    // and -h still wins with exit code 0.
    for (const char* command : {"list", "acquire", "replay", "dac", "dio"}) {
        SCOPED_TRACE(command);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command},
              std::vector<std::string>{command, "--table", "Z9", "-h"}}) {
            const TRun r = RunTool(dir, args);
            EXPECT_EQ(r.Code, 0) << r.Err;
            // rfind with start position 0 only matches at position 0, so this checks that the
            // output begins with the usage line.
            EXPECT_EQ(r.Out.rfind(std::string("usage: vexa-measure ") + command, 0), 0u) << r.Out;
        }
    }
    const TRun top = RunTool(dir, {"--help"});
    EXPECT_EQ(top.Code, 0);
    // Top-level help must list every command indented by two spaces and followed by a space.
    for (const char* command : {"list", "acquire", "replay", "dac", "dio"})
        EXPECT_NE(top.Out.find(std::string("  ") + command + " "), std::string::npos) << top.Out;
}

TEST(MeasureProcess, ListShowsKindSerialNameAndSlot)
{
    const TScratchDir dir;
    // Two simulated entries: a bare one at slot 0 and one at slot 7 with its serial and name
    // given.
    const TRun r = RunTool(dir, {"list"}, {{"VEXA_SIM_DEVICES", "0:E140;7:E140,serial=1D000007,name=E140B"}});
    EXPECT_EQ(r.Code, 0) << r.Err;
    // Fields are separated by tabs: kind, serial, name, slot. The bare entry shows the serial and
    // name the tool uses by default.
    EXPECT_NE(r.Out.find("E140\t1D356895\tE140\t0\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("E140\t1D000007\tE140B\t7\n"), std::string::npos) << r.Out;
    // Driver slots first, then the L-502 and E-502 devices without a slot.
    const size_t l502 = r.Out.find("L502\t");
    ASSERT_NE(l502, std::string::npos) << r.Out;
    // The slot-7 line must come before the first line of the slotless kind, and some line after
    // that one must end with a tab and a dash as its slot.
    EXPECT_LT(r.Out.find("1D000007"), l502);
    EXPECT_NE(r.Out.find("\t-\n", l502), std::string::npos) << r.Out;
}

TEST(MeasureProcess, AcquireThenReplayThroughTheCommandLine)
{
    const TScratchDir dir;
    // The table mixes a differential pair with range 10, a channel with no range (its title shows
    // ±10V) and one with range 2.5.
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
    // 13 is the length of "calibration: ". The length argument is the newline position minus the
    // start of the value; for example, with k at 100 and the newline at 130, 17 characters are
    // taken from position 113.
    const std::string koef = a.Out.substr(k + 13, a.Out.find('\n', k) - k - 13);

    // Replay runs with no simulated module. It is given the same table, unit and calibration,
    // because the raw file holds only codes.
    const TRun r = RunTool(dir, {"replay", dir.File("a.raw"), "--table", table, "--unit", "mV", "--koef", koef, "--csv",
                             dir.File("r.csv")});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("frames: 3000\n"), std::string::npos) << r.Out;
    const TCsv csv = ReadCsv(dir.File("a.csv"));
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    EXPECT_EQ(csv.Rows.size(), 3000u);
    // A byte-for-byte equal CSV shows that replay reproduces the acquisition's conversion and
    // formatting exactly.
    EXPECT_EQ(ReadFile(dir.File("r.csv")), ReadFile(dir.File("a.csv")));

    // Files that cannot be written are reported before anything is measured.
    const TRun noFolder = RunTool(
        dir, {"acquire", "--table", table, "--frames", "10", "--csv", dir.File("none/a.csv")}, E140Only);
    EXPECT_EQ(noFolder.Code, 1);
    EXPECT_NE(noFolder.Err.find("cannot create " + dir.File("none/a.csv")), std::string::npos) << noFolder.Err;
    // No "measuring" on stderr means the tool stopped before a measurement began.
    EXPECT_EQ(noFolder.Err.find("measuring"), std::string::npos) << noFolder.Err;

    const TRun missing = RunTool(dir, {"replay", dir.File("nothing.raw"), "--table", table});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_NE(missing.Err.find("cannot read " + dir.File("nothing.raw")), std::string::npos) << missing.Err;
}

TEST(MeasureProcess, CtrlCOrSigtermDuringATimedMeasurementLeavesAWellFormedCsv)
{
    struct Case {
        int Signal;
        int Code;  // 128 + the signal
    };
    // Each signal runs in its own scratch folder, so files of the first run cannot satisfy the
    // second.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(strsignal(c.Signal));
        const TScratchDir dir;
        TChild child(dir,
                     {"acquire", "--table", "X6,X4:10", "--time", "600000", "--rate", "10", "--unit", "code", "--csv",
                      dir.File("m.csv"), "--raw", dir.File("m.raw")},
                     E140Only);
        // Waits for the prompt that shows the measurement has started, then 400 ms more so that
        // frames are written before the signal.
        ASSERT_TRUE(child.WaitForErr("Ctrl-C stops")) << child.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        child.Signal(c.Signal);
        const int code = child.Wait();
        EXPECT_EQ(code, c.Code) << child.Err();
        const TCsv csv = ReadCsv(dir.File("m.csv"));
        ASSERT_TRUE(csv.WellFormed) << csv.Problem;
        EXPECT_EQ(csv.Titles, (std::vector<std::string>{"X6 ±10V [code]", "X4 ±10V [code]"}));
        EXPECT_GT(csv.Rows.size(), 0u);
        // The count of frames the tool reports on stderr must equal the rows actually in the CSV.
        EXPECT_NE(child.Err().find(std::to_string(csv.Rows.size()) + " complete frames written"), std::string::npos)
            << child.Err();
        // The DC input holds its code throughout; the counting input counts (a jump only where the
        // tool reported lost samples).
        const std::string out = child.Out();
        // Lost samples are assumed unless the summary says exactly zero; then the check of the
        // counting column is skipped, since the count may jump.
        const bool lost = out.find("lost samples: 0\n") == std::string::npos;
        for (size_t f = 0; f < csv.Rows.size(); ++f) {
            ASSERT_EQ(csv.Rows[f][1], 800.0) << "frame " << f;
            if (!lost) {
                ASSERT_EQ(csv.Rows[f][0], CountCode(f)) << "frame " << f;
            }
        }
        // The raw file holds whole samples of at least the frames written.
        const auto rawSize = std::filesystem::file_size(dir.File("m.raw"));
        // Each sample takes 2 bytes, so an odd size would mean a half-written sample. Two channels
        // make at least 4 bytes per CSV row; 1000 rows need at least 4000 bytes.
        EXPECT_EQ(rawSize % 2, 0u);
        EXPECT_GE(rawSize, csv.Rows.size() * 2 * 2);
    }
}

// The reason the OS gives for not creating a file there.
std::string CreateError(const std::string& path)
{
    // The test tries the creation itself: on success the file is removed and the empty result
    // marks the path as unusable for the test. Otherwise errno's text is the reason the tool is
    // expected to print, whatever system it runs on.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
        return {};
    }
    return std::strerror(errno);
}

TEST(MeasureProcess, AnOutputThatCannotBeCreatedIsReportedBeforeTheModuleStarts)
{
    const TScratchDir dir;
    { std::ofstream(dir.File("plain")) << "x"; }
    // An existing folder that cannot be written, a folder that does not exist, a file taken for
    // a folder.
    for (const std::string& path : {std::string("/proc/x.csv"), dir.File("none/m.out"), dir.File("plain/m.out")}) {
        const std::string reason = CreateError(path);
        // Guards the precondition: a path that can be created here would test nothing.
        ASSERT_FALSE(reason.empty()) << path << " can be created here";
        for (const char* option : {"--csv", "--raw", "--h5"}) {
            SCOPED_TRACE(std::string(option) + " " + path);
            const TRun r = RunTool(dir, {"acquire", "--table", "X6", "--frames", "1000", option, path}, E140Only);
            EXPECT_EQ(r.Code, 1) << r.Err;
            // The expected reason comes from CreateError, so the tool's message must carry the OS
            // reason for that very path.
            EXPECT_NE(r.Err.find("vexa-measure: cannot create " + path + ": " + reason), std::string::npos) << r.Err;
            EXPECT_EQ(r.Err.find("measuring"), std::string::npos) << r.Err;
            // No "frames:" on stdout means no summary was printed.
            EXPECT_EQ(r.Out.find("frames:"), std::string::npos) << r.Out;
        }
    }
}

TEST(MeasureProcess, CsvToTheStandardOutputGoesThroughAPipeWithTheSummaryOnStderr)
{
    const TScratchDir dir;
    const std::string table = "X6,X4";
    TChild acquire(dir, {"acquire", "--table", table, "--frames", "5000", "--rate", "50", "--unit", "code", "--csv", "-",
                         "--raw", dir.File("m.raw")},
                   E140Only, TRedirect::Pipe());
    // Read in full before Wait. Waiting first could block for good once the CSV fills the pipe and
    // the child waits for a reader.
    const std::string csv = acquire.ReadAllOut();
    ASSERT_EQ(acquire.Wait(), 0) << acquire.Err();
    { std::ofstream(dir.File("piped.csv"), std::ios::binary) << csv; }
    const TCsv parsed = ReadCsv(dir.File("piped.csv"));
    ASSERT_TRUE(parsed.WellFormed) << parsed.Problem;
    EXPECT_EQ(parsed.Titles, (std::vector<std::string>{"X6 ±10V [code]", "X4 ±10V [code]"}));
    ASSERT_EQ(parsed.Rows.size(), 5000u);
    const std::string err = acquire.Err();
    EXPECT_NE(err.find("frames: 5000\n"), std::string::npos) << err;
    // With the CSV on stdout, the summary goes to stderr and names the standard output as the
    // CSV's destination.
    EXPECT_NE(err.find("csv: standard output"), std::string::npos) << err;
    const bool lost = err.find("lost samples: 0\n") == std::string::npos;
    // The loop condition ends at once when samples were lost, so the counting column is only
    // checked in a run without loss.
    for (size_t f = 0; f < parsed.Rows.size() && !lost; ++f) ASSERT_EQ(parsed.Rows[f][0], CountCode(f)) << f;

    // The raw file replayed to the standard output gives the same text.
    TChild replay(dir, {"replay", dir.File("m.raw"), "--table", table, "--unit", "code", "--csv", "-"}, E140Only,
                  TRedirect::Pipe());
    // The same table and unit give the same bytes from replay as from the live acquisition.
    EXPECT_EQ(replay.ReadAllOut(), csv);
    EXPECT_EQ(replay.Wait(), 0) << replay.Err();
    EXPECT_NE(replay.Err().find("frames: 5000\n"), std::string::npos) << replay.Err();
}

// A raw file of the given frames of two channels: a counting column and a constant one.
void WriteCountingRaw(const std::string& path, uint64_t frames)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<int16_t> block;
    // Written in blocks of at most 2^20 values (524288 frames, 2 MiB), so 25 million frames never
    // sit in memory at once. For example, 1000 frames make one block of 2000 values and 4000
    // bytes.
    for (uint64_t f = 0; f < frames;) {
        block.clear();
        // The size check happens before each pair is pushed, so a block always holds whole frames:
        // counting sample first, constant sample second.
        for (; f < frames && block.size() < (1u << 20); ++f) {
            block.push_back(static_cast<int16_t>(CountCode(f)));
            block.push_back(800);
        }
        // The values go out in host byte order as they sit in memory.
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    }
}

TEST(MeasureProcess, ReplayOfALargeFileRunsInBoundedMemoryAndStopsOnCtrlC)
{
    const TScratchDir dir;
    // 10 MB and 100 MB: 2.5 and 25 million frames of two 16-bit samples.
    const uint64_t smallFrames = 2500000;
    const uint64_t frames = 25000000;
    WriteCountingRaw(dir.File("small.raw"), smallFrames);
    WriteCountingRaw(dir.File("big.raw"), frames);
    // 4 bytes per frame: 25,000,000 × 4 = 100,000,000 bytes.
    ASSERT_EQ(std::filesystem::file_size(dir.File("big.raw")), frames * 4);

    // The 10 MB run sets the baseline peak that the 100 MB runs are measured against.
    const TRun small = RunTool(dir, {"replay", dir.File("small.raw"), "--table", "X6,X4", "--unit", "code"});
    ASSERT_EQ(small.Code, 0) << small.Err;
    const TRun whole = RunTool(dir, {"replay", dir.File("big.raw"), "--table", "X6,X4", "--unit", "code"});
    ASSERT_EQ(whole.Code, 0) << whole.Err;
    EXPECT_NE(whole.Out.find("frames: " + std::to_string(frames) + "\n"), std::string::npos) << whole.Out;
    // The frame count must also appear as a field standing between spaces, apart from the
    // "frames:" line.
    EXPECT_NE(whole.Out.find(" 25000000 "), std::string::npos) << whole.Out;
    // Ten times the file, the same memory: what a block takes, not what the file holds. This
    // holds in every build; a sanitizer adds its own memory to both runs alike.
    constexpr long GrowthKiB = 4 * 1024;
    EXPECT_LE(whole.PeakKiB, small.PeakKiB + GrowthKiB) << "peak resident memory in KiB, 100 MB against 10 MB";
    // Far below the file's 100 MB, let alone the values of all its samples.
    if (AbsoluteBoundsHold) {
        EXPECT_LT(whole.PeakKiB, 48 * 1024) << "peak resident memory in KiB";
    }

    // Replay needs no simulated module, so no variables are added.
    TChild child(dir, {"replay", dir.File("big.raw"), "--table", "X6,X4", "--unit", "code", "--csv", dir.File("big.csv")},
                 {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // exists is checked first because file_size throws for a missing file. Waiting for 2,000,000
    // bytes puts the signal in mid-file, well before all 25 million rows.
    while (std::filesystem::exists(dir.File("big.csv")) == false || std::filesystem::file_size(dir.File("big.csv")) < 2000000) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the CSV did not grow";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Signal(SIGINT);
    // 130 is 128 plus SIGINT's 2.
    ASSERT_EQ(child.Wait(), 130) << child.Err();
    // The CSV adds the text of one block: still nothing that grows with the file.
    EXPECT_LE(child.PeakKiB(), small.PeakKiB + GrowthKiB) << "peak resident memory in KiB with the CSV";
    if (AbsoluteBoundsHold) {
        EXPECT_LT(child.PeakKiB(), 48 * 1024);
    }
    // Prints the measured peaks to the test log; nothing is checked against this output.
    std::printf("[observed] peak resident memory: 10 MB file %ld KiB, 100 MB file %ld KiB, 100 MB file to CSV "
                "until Ctrl-C %ld KiB\n",
                small.PeakKiB, whole.PeakKiB, child.PeakKiB());
    const TCsv csv = ReadCsv(dir.File("big.csv"));
    ASSERT_TRUE(csv.WellFormed) << csv.Problem;
    ASSERT_GT(csv.Rows.size(), 0u);
    // Fewer rows than frames shows that the run stopped early instead of finishing the file.
    EXPECT_LT(csv.Rows.size(), frames) << "the stop request was not taken";
    // The stop message must count exactly the rows the CSV holds.
    EXPECT_NE(child.Err().find("stopped; " + std::to_string(csv.Rows.size()) + " complete frames written"),
              std::string::npos)
        << child.Err();
    for (size_t f = 0; f < csv.Rows.size(); ++f) {
        ASSERT_EQ(csv.Rows[f][0], CountCode(f)) << f;
        ASSERT_EQ(csv.Rows[f][1], 800.0) << f;
    }
}

TEST(MeasureProcess, ReplaySaysWhatIsWrongWithTheFile)
{
    const TScratchDir dir;
    // dir.File("") names the scratch folder itself, so replay is handed a folder.
    const TRun folder = RunTool(dir, {"replay", dir.File(""), "--table", "X1"});
    EXPECT_EQ(folder.Code, 1);
    EXPECT_NE(folder.Err.find("is a folder"), std::string::npos) << folder.Err;

    // Two frames of X1,X2, then one sample and a lone byte; one code beyond the full scale.
    {
        std::ofstream out(dir.File("odd.raw"), std::ios::binary);
        // Five 16-bit codes and one byte make 11 bytes. With two channels, (1, 2) and (9000, -4)
        // form two frames, leaving the 5 and the lone byte.
        const int16_t codes[] = {1, 2, 9000, -4, 5};
        out.write(reinterpret_cast<const char*>(codes), sizeof codes);
        out.put('\x7f');
    }
    const TRun odd = RunTool(dir, {"replay", dir.File("odd.raw"), "--table", "X1,X2", "--unit", "code"});
    // Both problems are only warnings: the exit code stays 0.
    EXPECT_EQ(odd.Code, 0) << odd.Err;
    EXPECT_NE(odd.Out.find("frames: 2\n"), std::string::npos) << odd.Out;
    EXPECT_NE(odd.Err.find("warning: the file ends with an incomplete frame (1 sample and a lone byte)"),
              std::string::npos)
        << odd.Err;
    EXPECT_NE(odd.Err.find("warning: 1 samples beyond the full scale"), std::string::npos) << odd.Err;

    // No frame at all: the statistics say so rather than show zeros.
    { std::ofstream(dir.File("empty.raw"), std::ios::binary); }
    const TRun empty = RunTool(dir, {"replay", dir.File("empty.raw"), "--table", "X1"});
    EXPECT_EQ(empty.Code, 0) << empty.Err;
    EXPECT_NE(empty.Out.find("frames: 0\n"), std::string::npos) << empty.Out;
    // The en dash stands where the statistics would show numbers.
    EXPECT_NE(empty.Out.find("–"), std::string::npos) << empty.Out;
}

// Regular files of the folder (through links) and what they hold, the child's own files left out.
std::map<std::string, std::string> FolderContents(const TScratchDir& dir)
{
    std::map<std::string, std::string> files;
    // is_regular_file follows links, so link.raw counts with its target's contents, while the
    // subfolder is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir.File("")))) {
        const std::string name = entry.path().filename().string();
        // The child's own output files change on every run and are left out.
        if (name == "stdout.txt" || name == "stderr.txt" || name == "peak-kib.txt" || !entry.is_regular_file())
            continue;
        files[name] = ReadFile(entry.path().string());
    }
    return files;
}

// Names of the files that changed, appeared or went between two FolderContents.
std::string ChangedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after)
{
    std::string changed;
    // Any file that is new or has changed gets its name and a tag. An empty result means both
    // folders hold the same files with the same contents; for example, a new m.csv gives "m.csv
    // (new) ".
    for (const auto& [name, text] : after) {
        const auto was = before.find(name);
        if (was == before.end()) changed += name + " (new) ";
        else if (was->second != text) changed += name + " (changed) ";
    }
    for (const auto& [name, text] : before)
        if (after.count(name) == 0) changed += name + " (gone) ";
    return changed;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Counts matches that do not overlap: the search resumes after each match, so "aa" in "aaaa"
    // counts 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(MeasureProcess, ACommandThatFailsBeforeMeasuringLeavesEveryFileAsItWas)
{
    const TScratchDir dir;
    WriteCountingRaw(dir.File("r.raw"), 1000);
    { std::ofstream(dir.File("results.csv")) << "precious\n"; }
    std::filesystem::create_hard_link(dir.File("results.csv"), dir.File("hard.csv"));
    std::filesystem::create_symlink(dir.File("r.raw"), dir.File("link.raw"));
    std::filesystem::create_directory(dir.File("folder"));
    // A real acquisition makes the recording that later cases name as an input or an output.
    ASSERT_EQ(RunTool(dir, {"acquire", "--table", "X6,X4", "--frames", "100", "--h5", dir.File("rec.h5")}, E140Only).Code, 0);
    const auto before = FolderContents(dir);
    // The five are r.raw, results.csv, hard.csv, link.raw and rec.h5; the folder is not a regular
    // file.
    ASSERT_EQ(before.size(), 5u);

    const std::string raw = dir.File("r.raw"), csv = dir.File("results.csv"), rec = dir.File("rec.h5");
    const std::map<std::string, std::string> none{{"VEXA_SIM_DEVICES", "none"}};
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::map<std::string, std::string> Env;
        TRedirect Redirect;
        // 2 for commands refused on their arguments (same-file and option conflicts), 1 for
        // failures met when opening files or looking for the module.
        int Code;
        std::string Message;
    };
    const std::vector<Case> cases = {
        // The names differ, the files do not: compared as files.
        {"the input as the CSV, another spelling",
         {"replay", raw, "--table", "X6,X4", "--csv", dir.File("./r.raw")}, {}, {}, 2,
         "the input file " + raw + " and --csv " + dir.File("./r.raw") + " are the same file"},
        {"the input as the CSV through a link",
         {"replay", raw, "--table", "X6,X4", "--csv", dir.File("link.raw")}, {}, {}, 2,
         "the input file " + raw + " and --csv " + dir.File("link.raw") + " are the same file"},
        {"the input as the standard output the CSV goes to",
         {"replay", raw, "--table", "X6,X4", "--csv", "-"}, {}, TRedirect::Stdout(raw, O_WRONLY | O_APPEND),
         2, "the input file " + raw + " and --csv - (the standard output) are the same file"},
        {"one new file as both outputs",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", dir.File("both"), "--raw", dir.File("./both")},
         E140Only, {}, 2, "--csv " + dir.File("both") + " and --raw " + dir.File("./both") + " are the same file"},
        {"two hard links of one file as both outputs",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--raw", dir.File("hard.csv")}, E140Only, {}, 2,
         "--csv " + csv + " and --raw " + dir.File("hard.csv") + " are the same file"},
        {"the raw file as the standard output the CSV goes to",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", "-", "--raw", csv}, E140Only,
         TRedirect::Stdout(csv, O_WRONLY | O_APPEND), 2,
         "--csv - (the standard output) and --raw " + csv + " are the same file"},
        {"a recording as the CSV of its own replay",
         {"replay", rec, "--csv", dir.File("./rec.h5")}, {}, {}, 2,
         "the input file " + rec + " and --csv " + dir.File("./rec.h5") + " are the same file"},
        {"a recording as the raw file of its own replay", {"replay", rec, "--raw", rec}, {}, {}, 2,
         "the input file " + rec + " and --raw " + rec + " are the same file"},
        {"the CSV and the recording as two hard links of one file",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--h5", dir.File("hard.csv")}, E140Only, {}, 2,
         "--csv " + csv + " and --h5 " + dir.File("hard.csv") + " are the same file"},
        {"an existing recording as the raw file",
         {"acquire", "--table", "X6", "--frames", "1000", "--raw", dir.File("./rec.h5"), "--h5", rec}, E140Only, {}, 2,
         "--raw " + dir.File("./rec.h5") + " and --h5 " + rec + " are the same file"},
        {"a recording given the table it names", {"replay", rec, "--table", "X6,X4", "--csv", csv}, {}, {}, 2,
         "--table: " + rec + " is a recording, which names its own table, calibration and module kind"},
        {"a raw file given a module to replay", {"replay", raw, "--table", "X6", "--serial", "1D356895"}, {}, {}, 2,
         "--serial: " + raw + " is not an HDF5 recording (a raw file names no module and holds no times)"},
        // Failures before measuring.
        {"a recording that cannot be created",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--h5", dir.File("none/m.h5")}, E140Only, {},
         1, "cannot create " + dir.File("none/m.h5") + ": No such file or directory"},
        {"no module, with an existing and a new recording",
         {"acquire", "--table", "X6", "--frames", "1000", "--h5", rec}, none, {}, 1, "no E14-140 module found"},
        {"no module, with a new recording",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--h5", dir.File("new.h5")}, none, {}, 1,
         "no E14-140 module found"},
        {"a missing input", {"replay", dir.File("typo.raw"), "--table", "X4", "--csv", csv}, {}, {}, 1,
         "cannot read " + dir.File("typo.raw") + ": No such file or directory"},
        {"a second output that cannot be created",
         {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--raw", dir.File("none/m.raw")}, E140Only, {},
         1, "cannot create " + dir.File("none/m.raw") + ": No such file or directory"},
        {"a folder as an output",
         {"acquire", "--table", "X6", "--frames", "1000", "--raw", dir.File("new.raw"), "--csv", dir.File("folder")},
         E140Only, {}, 1, "cannot create " + dir.File("folder") + ": Is a directory"},
        {"no module", {"acquire", "--table", "X6", "--frames", "1000", "--csv", csv, "--raw", dir.File("new.raw")}, none,
         {}, 1, "no E14-140 module found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun r = RunTool(dir, c.Args, c.Env, c.Redirect);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        // The message must end its line, so extra text after it fails the check.
        EXPECT_NE(r.Err.find("vexa-measure: " + c.Message + "\n"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("measuring"), std::string::npos) << r.Err;
        // Every file as it was, none left behind.
        EXPECT_EQ(ChangedFiles(before, FolderContents(dir)), "");
    }
}

TEST(MeasureProcess, ARecordingIsReplayedAndDescribedAndADamagedOneIsRefusedWithWhatIsWrong)
{
    const TScratchDir dir;
    const std::string rec = dir.File("run.h5");
    const TRun a = RunTool(dir,
                           {"acquire", "--table", "X1-Y1:10,X6,X4:2.5", "--frames", "3000", "--rate", "50", "--unit",
                            "mV", "--csv", dir.File("a.csv"), "--h5", rec},
                           E140Only);
    ASSERT_EQ(a.Code, 0) << a.Err;
    // With --h5, the summary names the recording.
    EXPECT_NE(a.Out.find("h5: " + rec + "\n"), std::string::npos) << a.Out;
    // A recording is replayed without --table or --koef, and the summary shows the module it came
    // from.
    const TRun r = RunTool(dir, {"replay", rec, "--unit", "mV", "--csv", dir.File("r.csv")});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("module: E14-140 1D356895\n"), std::string::npos) << r.Out;
    // The CSV from the recording must match the acquisition's CSV byte for byte.
    EXPECT_EQ(ReadFile(dir.File("r.csv")), ReadFile(dir.File("a.csv")));
    const TRun info = RunTool(dir, {"info", rec});
    ASSERT_EQ(info.Code, 0) << info.Err;
    for (const char* line : {"format: vexa-recording version 1\n", "module 1D356895:\n", "  frames: 3000\n",
                             "  table: X1-Y1:10,X6:10,X4:2.5 (3 logical channels)\n", "  lost samples: 0\n"})
        EXPECT_NE(info.Out.find(line), std::string::npos) << line << info.Out;
    // The measured rate and t0 of the run, as acquire printed them; a real-time run this short
    // may end before a rate fit forms (a slow build, a busy machine), and then neither has one.
    const size_t t0 = a.Out.find("t0: ");
    if (t0 != std::string::npos) {
        // The whole "t0: ..." line from acquire, newline included, must appear in info indented by
        // two spaces; if acquire printed "t0: X\n", info must contain "  t0: X\n".
        EXPECT_NE(info.Out.find("  " + a.Out.substr(t0, a.Out.find('\n', t0) - t0 + 1)), std::string::npos) << info.Out;
    } else {
        EXPECT_NE(a.Out.find("measured rate: none "), std::string::npos) << a.Out;
        EXPECT_NE(info.Out.find("  measured rate: none\n"), std::string::npos) << info.Out;
        EXPECT_EQ(info.Out.find("t0: "), std::string::npos) << info.Out;
    }

    // Damaged: cut short, the signature alone, a raw file and a missing file read as recordings.
    const std::string bytes = ReadFile(rec);
    { std::ofstream(dir.File("cut.h5"), std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
    { std::ofstream(dir.File("head.h5"), std::ios::binary) << bytes.substr(0, 8) << std::string(4096, '\0'); }
    WriteCountingRaw(dir.File("r.raw"), 1000);
    struct Case {
        const char* Name;
        std::string File;
        bool Replayed;  // replay takes it for a recording (its signature); info always does
    };
    for (const Case& c : {Case{"cut short", dir.File("cut.h5"), true}, Case{"a signature alone", dir.File("head.h5"), true},
                          Case{"a raw file", dir.File("r.raw"), false}, Case{"missing", dir.File("none.h5"), false}}) {
        SCOPED_TRACE(c.Name);
        std::vector<std::vector<std::string>> commands = {{"info", c.File}};
        // Only files that replay takes for recordings are replayed; info is run on every file.
        if (c.Replayed) commands.push_back({"replay", c.File, "--csv", dir.File("out.csv")});
        for (const auto& words : commands) {
            const TRun bad = RunTool(dir, words);
            EXPECT_EQ(bad.Code, 1) << words.front() << ": " << bad.Err;
            EXPECT_NE(bad.Err.find("vexa-measure: cannot read " + c.File + ": "), std::string::npos) << bad.Err;
            // No diagnostic from the HDF5 library may reach stderr; only the tool's own message is
            // printed.
            EXPECT_EQ(bad.Err.find("HDF5-DIAG"), std::string::npos) << bad.Err;
            // Checked after each command, so neither a failed info nor a failed replay may leave a
            // CSV behind.
            EXPECT_FALSE(std::filesystem::exists(dir.File("out.csv")));
        }
    }
}

TEST(MeasureProcess, OutputLostToAFullDeviceIsAFailure)
{
    const TScratchDir dir;
    WriteCountingRaw(dir.File("r.raw"), 1000);
    // /dev/full takes no data, and every write to it fails with "No space left on device".
    const std::string noSpace = "vexa-measure: cannot write the standard output: No space left on device\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        TRedirect Redirect;
        // The last case loses stderr itself, so only its exit code can be checked.
        std::string Message;  // once on the error stream; empty when it is the stream lost
    };
    const std::vector<Case> cases = {
        {"the device list", {"list"}, TRedirect::Stdout("/dev/full"), noSpace},
        {"the summary of a measurement", {"acquire", "--table", "X6", "--frames", "100"}, TRedirect::Stdout("/dev/full"),
         noSpace},
        {"the CSV of a measurement", {"acquire", "--table", "X6", "--frames", "100", "--csv", "-"},
         TRedirect::Stdout("/dev/full"), noSpace},
        {"the summary of a replay", {"replay", dir.File("r.raw"), "--table", "X6,X4"}, TRedirect::Stdout("/dev/full"),
         noSpace},
        {"the messages of a measurement", {"acquire", "--table", "X6", "--frames", "100"}, TRedirect::Stderr("/dev/full"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun r = RunTool(dir, c.Args, E140Only, c.Redirect);
        EXPECT_EQ(r.Code, 1) << r.Err;
        if (!c.Message.empty()) {
            // The message must appear exactly once, not repeated on every failed write.
            EXPECT_EQ(Occurrences(r.Err, c.Message), 1u) << r.Err;
        }
    }
}

TEST(MeasureProcess, ACsvPipeClosedByItsReaderEndsTheMeasurementAndTheSummaryCountsWhatWasWritten)
{
    const TScratchDir dir;
    // With SIGPIPE ignored (inherited by the child) a write to the closed pipe fails instead of
    // ending the program.
    struct TIgnoreSigpipe {
        // std::signal returns the previous handler, which the destructor restores so that later
        // tests in this process keep it. An ignored SIGPIPE survives exec, so the child inherits
        // it.
        TIgnoreSigpipe() { Old = std::signal(SIGPIPE, SIG_IGN); }
        ~TIgnoreSigpipe() { std::signal(SIGPIPE, Old); }
        void (*Old)(int);
    } ignore;
    // Far more frames than the test reads, so the measurement is still running when the pipe
    // closes.
    const uint64_t frames = 2000000;
    TChild child(dir, {"acquire", "--table", "X6,X4", "--frames", std::to_string(frames), "--unit", "code", "--csv", "-"},
                 E140Only, TRedirect::Pipe());
    // Closes the pipe after about 200000 bytes, while the child still has frames to write.
    const std::string read = child.ReadOutThenClose(200000);
    // Losing the reader counts as a failure: the exit code is 1, not a signal status.
    ASSERT_EQ(child.Wait(), 1) << child.Err();
    const std::string err = child.Err();
    EXPECT_EQ(Occurrences(err, "vexa-measure: cannot write the standard output: Broken pipe\n"), 1u) << err;
    // The frames the summary counts are the ones handed over before the reader left, in each
    // channel's statistics too: at least what the reader got, not all that was asked.
    const long long written = SummaryFrames(err);
    // Each newline ends one complete line; one is taken off for the title line, and a cut partial
    // line at the end has no newline and is not counted.
    const auto completeLines = static_cast<long long>(Occurrences(read, "\n")) - 1;
    EXPECT_GE(written, completeLines) << err;
    EXPECT_LT(written, static_cast<long long>(frames)) << err;
    for (const char* title : {"X6 ±10V [code]", "X4 ±10V [code]"}) {
        const std::vector<std::string> stats = StatsFields(err, title);
        // Each channel's statistics must have five fields, the first of which holds the frame
        // count.
        ASSERT_EQ(stats.size(), 5u) << err;
        EXPECT_EQ(stats[0], std::to_string(written)) << title;
    }
}

}  // namespace
