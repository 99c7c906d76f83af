// A real nats-server for a test: JetStream on 127.0.0.1 at a free port, its store in a scratch
// folder, started as a child process and stopped by its pid (SIGTERM, then SIGKILL after a bound).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace natstest {

/// A port nobody listens on now (the system's choice for port 0).
inline int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(s);
        throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class TNatsServer {
public:
    /// Config: the text of a server configuration file (authorization, TLS), or empty.
    explicit TNatsServer(std::filesystem::path Dir, std::string Config = {}) : FDir(std::move(Dir))
    {
        std::filesystem::create_directories(FDir);
        if (!Config.empty()) {
            FConfig = FDir / "server.conf";
            std::ofstream(FConfig) << Config;
        }
        Start();
    }
    ~TNatsServer() { Stop(); }
    TNatsServer(const TNatsServer&) = delete;
    TNatsServer& operator=(const TNatsServer&) = delete;

    int Port() const { return FPort; }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(FPort); }

    /// Starts the server (again, on the same port and store after Stop) and waits until it accepts
    /// connections.
    void Start()
    {
        if (FPid > 0) return;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (FPort == 0 || attempt > 0) FPort = FreePort();
            std::vector<std::string> args = {"nats-server", "-js", "-a", "127.0.0.1", "-p", std::to_string(FPort), "-sd",
                                             (FDir / "store").string()};
            if (!FConfig.empty()) {
                args.push_back("-c");
                args.push_back(FConfig.string());
            }
            const std::string log = (FDir / "server.log").string();
            FPid = fork();
            if (FPid == 0) {
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                if (FILE* f = std::fopen(log.c_str(), "a")) {
                    dup2(fileno(f), 1);
                    dup2(fileno(f), 2);
                }
                execvp("nats-server", argv.data());
                _exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                if (waitpid(FPid, &status, WNOHANG) == FPid) {
                    FPid = -1;  // it exited: the port was taken meanwhile, or it failed
                    break;
                }
                if (Accepts(FPort)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            Stop();
            if (FKeepPort) break;
        }
        throw std::runtime_error("nats-server did not start (see " + (FDir / "server.log").string() + ")");
    }

    /// Stops it by its pid: SIGTERM, SIGKILL after 5 s.
    void Stop()
    {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(FPid, SIGKILL);
                waitpid(FPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FPid = -1;
        FKeepPort = true;  // a restart comes back where the clients look for it
    }

private:
    std::filesystem::path FDir;
    std::filesystem::path FConfig;
    int FPort = 0;
    pid_t FPid = -1;
    bool FKeepPort = false;
};

}  // namespace natstest
