// A recording read by another process while it is written, and after its writer was killed:
// the reader sees exactly the blocks flushed so far, whole and in order, and a SIGKILL takes
// none of them away. The writer is tests/session/RecordingWriterMain.cpp.
#include <gtest/gtest.h>

#include <memory>

#include "ChildProcess.h"
#include "Hdf5Reading.h"
#include "Hdf5Recorder.h"
#include "SessionTestSupport.h"

using namespace vexa;
using namespace vexatest;

namespace {

// Checks recordings that another process writes, for each module family. A child writer is run
// with a block count and a flush period, and it reports each flush as a line "flushed up to block
// N". The tests open the file with THdf5Reading while it grows, after a SIGKILL, and after
// appending to it with a new THdf5Recorder. Each time, the rows must equal PlanRows for some
// number of plan blocks, and the codes must equal PlanCode at each row's frame indexes.
class Follow : public ScratchDir, public testing::WithParamInterface<TModuleKind> {
protected:
    // The family name as the writer takes it on its command line.
    const char* KindArg() const { return GetParam() == TModuleKind::E140 ? "e140" : "l791"; }
    uint32_t Channels() const { return static_cast<uint32_t>(PlanSettings(GetParam()).ControlWords.size()); }

    /// The reader holds what the first `blocks` blocks of the plan make, exactly.
    void ExpectPlanPrefix(const THdf5Reading& file, uint64_t blocks)
    {
        const TRecordedModule& m = file.Module(0);
        // PlanRows gives the rows that many plan blocks make; a row is not necessarily one block.
        const std::vector<TBlockRow> rows = PlanRows(Channels(), blocks);
        ASSERT_EQ(m.Blocks, rows) << blocks << " blocks";
        ExpectCodesOfRows(file, rows);
        // With fewer than 3 blocks stored the reader must report no time map; from 3 on, it must
        // carry the last row's rate.
        if (blocks >= 3) {
            EXPECT_TRUE(m.TimeMap.Valid);
            EXPECT_EQ(m.TimeMap.RateHz, rows.back().RateHz);
        } else {
            EXPECT_FALSE(m.TimeMap.Valid);
        }
    }

    void ExpectCodesOfRows(const THdf5Reading& file, const std::vector<TBlockRow>& rows)
    {
        // Codes are checked against the module frame index of each stored frame, not its position,
        // so a gap in the plan moves the expected pattern.
        const std::vector<uint64_t> indexes = PlanFrameIndexes(rows);
        ASSERT_EQ(file.Module(0).Frames, indexes.size());
        const std::vector<int32_t> codes = file.Codes32(0, 0, indexes.size());
        const uint32_t channels = Channels();
        for (size_t f = 0; f < indexes.size(); ++f)
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_EQ(codes[f * channels + c], PlanCode(GetParam(), indexes[f], c)) << "frame " << f;
    }
};

TEST_P(Follow, ReaderSeesEveryFlushedBlockWhileTheFileGrows)
{
    const std::string path = File("growing.h5");
    TChild writer;
    // With --step the writer is expected to answer each "flush" line with a report, 4 blocks
    // further each time, up to 40.
    ASSERT_TRUE(writer.Start(SESSION_WRITER, {path, KindArg(), "40", "--flush-every", "4", "--step"}));
    std::unique_ptr<THdf5Reading> file;
    for (uint64_t expected = 4; expected <= 40; expected += 4) {
        writer.WriteLine("flush");
        const auto line = writer.ReadLine();
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(FlushedBlocks(*line), expected) << *line;
        // The reader is opened only after the first report, then kept; each later report must make
        // Refresh find new blocks.
        if (!file) {
            file = std::make_unique<THdf5Reading>(path);
        } else {
            EXPECT_TRUE(file->Refresh());
        }
        ExpectPlanPrefix(*file, expected);
        // A second Refresh with nothing flushed since must report no change.
        EXPECT_FALSE(file->Refresh()) << "nothing new was flushed";
    }
    EXPECT_EQ(writer.ReadLine(), "closed");
    const int status = writer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // At the end, both the long-lived reader and a freshly opened one must hold all 40 blocks.
    file->Refresh();
    ExpectPlanPrefix(*file, 40);
    ExpectPlanPrefix(THdf5Reading(path), 40);
}

TEST_P(Follow, SigkillKeepsEveryFlushedBlock)
{
    const std::string path = File("killed.h5");
    TChild writer;
    // The block count is large enough that the writer is still running when it is killed; without
    // --step it reports on its own.
    ASSERT_TRUE(writer.Start(SESSION_WRITER, {path, KindArg(), "100000000", "--flush-every", "3"}));
    uint64_t flushed = 0;
    while (flushed < 60) {
        const auto line = writer.ReadLine();
        ASSERT_TRUE(line.has_value());
        ASSERT_TRUE(FlushedBlocks(*line).has_value()) << *line;
        flushed = *FlushedBlocks(*line);
    }
    writer.Kill(SIGKILL);
    const int status = writer.Wait();
    // The wait status tells a writer killed by SIGKILL from one that exited first.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before the kill";

    THdf5Reading file(path);
    const TRecordedModule& m = file.Module(0);
    // Every block flushed before the kill, and perhaps some flushed after the last report.
    const size_t atLeast = PlanRows(Channels(), flushed).size();
    ASSERT_GE(m.Blocks.size(), atLeast);
    // Blocks flushed after the last report come 3 at a time. Taking 3 more blocks for each extra
    // row, plus 3, and cutting the plan to the file's row count requires the file to be an exact
    // plan prefix. For example, 60 reported and 2 extra rows compare against 69 blocks cut to
    // size.
    std::vector<TBlockRow> rows = PlanRows(Channels(), flushed + 3 * (m.Blocks.size() - atLeast + 1));
    rows.resize(m.Blocks.size());
    EXPECT_EQ(m.Blocks, rows);
    ExpectCodesOfRows(file, rows);
}

// A recording whose writer was killed is continued by opening it to append: the blocks after
// the last whole one follow it, as if the writer had never stopped.
TEST_P(Follow, KilledRecordingIsContinuedFromItsLastWholeBlock)
{
    const std::string path = File("continued.h5");
    TChild writer;
    ASSERT_TRUE(writer.Start(SESSION_WRITER, {path, KindArg(), "100000000", "--flush-every", "3"}));
    for (uint64_t flushed = 0; flushed < 30;) {
        const auto line = writer.ReadLine();
        ASSERT_TRUE(line.has_value());
        ASSERT_TRUE(FlushedBlocks(*line).has_value()) << *line;
        flushed = *FlushedBlocks(*line);
    }
    writer.Kill(SIGKILL);
    writer.Wait();

    const size_t rows = THdf5Reading(path).Module(0).Blocks.size();
    uint64_t blocks = 0;
    while (PlanRows(Channels(), blocks).size() < rows) ++blocks;
    ASSERT_EQ(PlanRows(Channels(), blocks).size(), rows) << "the file ends inside a block";
    {
        THdf5Recorder recorder(path, AppendTo);
        uint64_t end = 0;
        // Replays the blocks already in the file without writing them, only to bring `end` to
        // where the plan stood after them.
        for (uint64_t b = 0; b < blocks; ++b) PlanBlock(GetParam(), Channels(), b, end);
        for (uint64_t b = blocks; b < blocks + 6; ++b) AppendPlanBlock(recorder, 0, GetParam(), Channels(), b, end);
        recorder.Close();
    }
    THdf5Reading file(path);
    // The continued file must equal a plan of blocks + 6 written without a break.
    const std::vector<TBlockRow> expected = PlanRows(Channels(), blocks + 6);
    EXPECT_EQ(file.Module(0).Blocks, expected);
    ExpectCodesOfRows(file, expected);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Follow, testing::Values(TModuleKind::E140, TModuleKind::L791),
                         [](const auto& info) { return info.param == TModuleKind::E140 ? "E140" : "L791"; });

}  // namespace
