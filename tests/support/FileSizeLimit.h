// The process's file size limit as a full disk, for tests of writes that must fail cleanly.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

/// While it lives, a write beyond Bytes fails with EFBIG (SIGXFSZ ignored) once the file has
/// reached the limit.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes)
    {
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = Bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FSignal)(int) = nullptr;
};
