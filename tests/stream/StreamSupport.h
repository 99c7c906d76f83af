// Shared by the stream tests: the supervision loop as an application's main loop runs it, a
// collector of delivered blocks and the decoding of the simulator's counting pattern.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Thread.h"
#include "lcomp_sim.h"

namespace streamtest {

using SteadyClock = std::chrono::steady_clock;

/// Runs the queued supervision steps until `done` holds; false when the deadline passes.
inline bool PumpUntil(const std::function<bool()>& done, int deadlineMs)
{
    const auto end = SteadyClock::now() + std::chrono::milliseconds(deadlineMs);
    while (!done()) {
        if (SteadyClock::now() > end) return false;
        vexa::WaitAndCheckSynchronize(10);
    }
    return true;
}

inline void Observed(const std::string& what)
{
    std::printf("[observed] %s\n", what.c_str());
    std::fflush(stdout);
}

/// Position in the counting pattern of a code: the pattern runs 0, 1, ... full, -full, ... -1.
inline uint32_t CountOf(double code, int32_t fullScale)
{
    const auto c = static_cast<int64_t>(code);
    return static_cast<uint32_t>(c >= 0 ? c : c + 2 * int64_t{fullScale} + 1);
}

/// The n-th code of the counting pattern.
inline double CountingCode(uint64_t n, int32_t fullScale)
{
    const uint64_t span = 2 * static_cast<uint64_t>(fullScale) + 1;
    return static_cast<double>(static_cast<int64_t>((n + static_cast<uint64_t>(fullScale)) % span) - fullScale);
}

/// Values of each logical channel, appended block after block as OnReadData delivers them.
struct TCollected {
    std::vector<std::vector<double>> Channels;
    std::vector<size_t> BlockFrames;  ///< frames of each delivery

    explicit TCollected(size_t channels) : Channels(channels) {}
    size_t Frames() const { return Channels.empty() ? 0 : Channels.front().size(); }

    /// Takes one delivery from the lists; false when the channels hold unequal counts (a torn frame).
    bool Take(const std::vector<std::vector<double>>& lists)
    {
        const size_t n = lists.at(0).size();
        for (size_t c = 0; c < Channels.size(); ++c) {
            if (lists.at(c).size() != n) return false;
            Channels[c].insert(Channels[c].end(), lists[c].begin(), lists[c].end());
        }
        BlockFrames.push_back(n);
        return true;
    }
};

}  // namespace streamtest
