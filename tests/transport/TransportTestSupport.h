// What the transport tests share: a scratch folder, a module's stream description, blocks of a
// counting pattern, and waiting for a condition with a deadline that only ends a hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "BlockSink.h"

namespace natstest {

class TScratch {
public:
    TScratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = std::filesystem::temp_directory_path() /
                ("vexa-transport-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "test"));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return (FPath / Name).string(); }

private:
    std::filesystem::path FPath;
};

/// An E14-140 of Channels logical channels (inputs 0..Channels-1 on 10 V) at 100 kHz.
inline vexa::session::TStreamDescription Module(const std::string& Serial, uint32_t Channels = 4)
{
    vexa::session::TStreamDescription d;
    d.Serial = Serial;
    d.Name = "E140";
    d.Revision = "B";
    for (uint32_t c = 0; c < Channels; ++c) d.Table.push_back(c);
    d.RateKHz = 100.0;
    d.Koef = {0, 0, 0, 0, 1, 1, 1, 1};
    return d;
}

/// The code of a channel in the module's frame: a pattern that names both.
inline int16_t Code(uint64_t Frame, uint32_t Channel, uint32_t Salt = 0)
{
    return static_cast<int16_t>((Frame * 7 + Channel * 1000 + Salt * 3) % 16001 - 8000);
}

/// Frames consecutive frames from First (the module's indexes) and their codes.
struct TTestBlock {
    vexa::TBlockInfo Info;
    std::vector<int16_t> Codes;
};

inline TTestBlock Block(uint64_t First, uint64_t Frames, uint32_t Channels, uint32_t Salt = 0)
{
    TTestBlock b;
    b.Info.FirstFrame = First;
    b.Info.Frames = Frames;
    for (uint64_t f = 0; f < Frames; ++f)
        for (uint32_t c = 0; c < Channels; ++c) b.Codes.push_back(Code(First + f, c, Salt));
    return b;
}

/// Waits until Done, at most Seconds (a bound against a hang, not a measurement).
inline bool WaitFor(const std::function<bool()>& Done, double Seconds = 20.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace natstest
