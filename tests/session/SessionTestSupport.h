// Scratch folders and plan recordings for the session tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Hdf5Recorder.h"
#include "RecordingPlan.h"

namespace vexatest {

/// A folder of its own for each test, removed afterwards.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        Dir = std::filesystem::temp_directory_path() / ("vexa-session-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    std::string File(const std::string& name) const { return (Dir / name).string(); }

    std::filesystem::path Dir;
};

/// Appends block b of the plan to the recorder's module.
inline void AppendPlanBlock(THdf5Recorder& recorder, size_t module, TModuleKind kind, uint32_t channels, uint64_t b,
                            uint64_t& end)
{
    TPlanBlock block = PlanBlock(kind, channels, b, end);
    if (kind == TModuleKind::E140) {
        std::vector<int16_t> codes(block.Codes.begin(), block.Codes.end());
        recorder.Append(module, block.Info, std::span<const int16_t>(codes));
    } else {
        recorder.Append(module, block.Info, std::span<const int32_t>(block.Codes));
    }
}

/// Writes `blocks` blocks of the plan for one module of that kind and closes the file.
inline void WritePlan(const std::string& path, TModuleKind kind, uint64_t blocks, const THdf5RecorderOptions& options = {})
{
    THdf5Recorder recorder(path, options);
    const TModuleSettings settings = PlanSettings(kind);
    const size_t module = recorder.AddModule(PlanIdentity(kind), settings);
    recorder.Start();
    uint64_t end = 0;
    for (uint64_t b = 0; b < blocks; ++b)
        AppendPlanBlock(recorder, module, kind, static_cast<uint32_t>(settings.ControlWords.size()), b, end);
    recorder.Close();
}

/// The module's frame index of every stored frame, from the plan's rows.
inline std::vector<uint64_t> PlanFrameIndexes(const std::vector<TBlockRow>& rows)
{
    std::vector<uint64_t> indexes;
    for (const TBlockRow& r : rows)
        for (uint64_t f = 0; f < r.Frames; ++f) indexes.push_back(r.FirstFrame + f);
    return indexes;
}

}  // namespace vexatest
