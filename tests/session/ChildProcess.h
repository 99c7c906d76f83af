// A child process with its standard input and output on pipes, for the tests that read a
// recording while another process writes it or after that process was killed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vexatest {

class TChild {
public:
    /// Starts Program with Args; false when it cannot be started.
    bool Start(const std::string& Program, const std::vector<std::string>& Args)
    {
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv{const_cast<char*>(Program.c_str())};
        for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&FPid, Program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        FIn = fdopen(in[1], "w");
        FOut = fdopen(out[0], "r");
        return rc == 0 && FIn != nullptr && FOut != nullptr;
    }

    ~TChild()
    {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            Wait();
        }
        if (FIn != nullptr) fclose(FIn);
        if (FOut != nullptr) fclose(FOut);
    }

    /// The next line of its output without the line end; empty at its end.
    std::optional<std::string> ReadLine()
    {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, FOut) == nullptr) return std::nullopt;
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    void WriteLine(const std::string& Line)
    {
        std::fputs((Line + "\n").c_str(), FIn);
        std::fflush(FIn);
    }

    void Kill(int Signal) { kill(FPid, Signal); }

    /// Waits for it to end; its wait status.
    int Wait()
    {
        int status = 0;
        if (FPid > 0 && waitpid(FPid, &status, 0) == FPid) FPid = -1;
        return status;
    }

private:
    pid_t FPid = -1;
    FILE* FIn = nullptr;
    FILE* FOut = nullptr;
};

/// N of a line "flushed up to block N"; empty for any other line.
inline std::optional<uint64_t> FlushedBlocks(const std::string& Line)
{
    const std::string prefix = "flushed up to block ";
    if (Line.rfind(prefix, 0) != 0) return std::nullopt;
    return std::stoull(Line.substr(prefix.size()));
}

}  // namespace vexatest
