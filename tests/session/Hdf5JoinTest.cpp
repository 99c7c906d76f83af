// Rows joined from consecutive blocks (THdf5RecorderOptions::JoinRowBytes): a block that follows
// the row before it with nothing lost extends that row while the row is below the size and not
// yet flushed, and (unless JoinAcrossFits) carries the same rate fit. The row then dates its last
// frame, as a block does; everything else starts a new row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hdf5Reading.h"
#include "SessionTestSupport.h"

using namespace vexa;
using namespace vexatest;

namespace {

constexpr uint64_t BlockFrames = 10;

/// One step of a case: a block of 10 frames, what happens before it, or a flush.
struct TStep {
    enum TKind { Block, Gap, Overrun, NewFit, Flush } Kind = Block;
};

struct TJoinCase {
    const char* Name;
    uint32_t JoinRowBytes;  ///< in blocks of 10 frames; 0: no joining
    bool AcrossFits;
    std::vector<TStep::TKind> Steps;
    std::vector<uint64_t> RowFrames;  ///< the rows expected
};

class Hdf5Join : public ScratchDir {};

TEST_F(Hdf5Join, ConsecutiveBlocksJoinUntilALossAFlushTheSizeOrANewFit)
{
    using S = TStep;
    const TJoinCase cases[] = {
        {"off: a row per block", 0, false, {S::Block, S::Block, S::Block}, {10, 10, 10}},
        {"consecutive blocks", 100, false, {S::Block, S::Block, S::Block, S::Block}, {40}},
        {"a gap starts a row", 100, false, {S::Block, S::Block, S::Gap, S::Block, S::Block}, {20, 20}},
        {"an overrun starts a row", 100, false, {S::Block, S::Overrun, S::Block, S::Block}, {10, 20}},
        {"a flush starts a row", 100, false, {S::Block, S::Block, S::Flush, S::Block}, {20, 10}},
        {"a full row starts a row", 2, false, {S::Block, S::Block, S::Block, S::Block, S::Block}, {20, 20, 10}},
        {"a new fit starts a row", 100, false, {S::Block, S::Block, S::NewFit, S::Block}, {20, 10}},
        {"joined across fits", 100, true, {S::Block, S::Block, S::NewFit, S::Block}, {30}},
    };
    const TModuleKind kind = TModuleKind::E140;
    const TModuleSettings settings = PlanSettings(kind);
    const size_t channels = settings.ControlWords.size();
    const uint32_t blockBytes = static_cast<uint32_t>(BlockFrames * channels * sizeof(int16_t));
    for (const TJoinCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = File("join.h5");
        std::vector<int64_t> hostTimes;  // of every block, in order
        std::vector<double> rates;
        {
            THdf5RecorderOptions options;
            options.JoinRowBytes = c.JoinRowBytes * blockBytes;
            options.JoinAcrossFits = c.AcrossFits;
            options.FlushInterval = std::chrono::hours(1);
            THdf5Recorder recorder(path, options);
            const size_t m = recorder.AddModule(PlanIdentity(kind), settings);
            recorder.Start();
            TBlockInfo info;
            info.HostTimeValid = true;
            info.Rate = {true, 1000.0, 1000.0, 0.0, 1.0, 5'000, 10.0, 7'000};
            uint64_t next = 0;
            int16_t code = 0;
            for (const TStep::TKind step : c.Steps) {
                switch (step) {
                case S::Gap: next += 5; continue;
                case S::Overrun: info.LostSamplesBefore = 3 * channels; next += 3; continue;
                case S::NewFit: info.Rate.RateHz += 0.5; continue;
                case S::Flush: recorder.Flush(); continue;
                case S::Block: break;
                }
                info.FirstFrame = next;
                info.Frames = BlockFrames;
                info.HostMonotonicRawNs = 1'000'000 * static_cast<int64_t>(hostTimes.size() + 1);
                info.HostRealtimeNs = info.HostMonotonicRawNs + 42;
                std::vector<int16_t> codes(BlockFrames * channels);
                for (int16_t& k : codes) k = code++;
                recorder.Append(m, info, std::span<const int16_t>(codes));
                hostTimes.push_back(info.HostMonotonicRawNs);
                rates.push_back(info.Rate.RateHz);
                info.LostSamplesBefore = 0;
                next += BlockFrames;
            }
            recorder.Close();
        }
        const THdf5Reading reading(path);
        const std::vector<TBlockRow>& rows = reading.Module(0).Blocks;
        std::vector<uint64_t> frames;
        for (const TBlockRow& r : rows) frames.push_back(r.Frames);
        EXPECT_EQ(frames, c.RowFrames);
        // Each row dates its last frame: the host time and the fit of its last block; its codes
        // are the blocks' in order.
        size_t lastBlock = 0;
        for (const TBlockRow& r : rows) {
            lastBlock += r.Frames / BlockFrames;
            EXPECT_EQ(r.HostMonotonicNs, hostTimes[lastBlock - 1]);
            EXPECT_EQ(r.HostRealtimeNs, hostTimes[lastBlock - 1] + 42);
            EXPECT_EQ(r.RateHz, rates[lastBlock - 1]);
        }
        const std::vector<int16_t> codes = reading.Codes16(0, 0, reading.Module(0).Frames);
        for (size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(codes[i], static_cast<int16_t>(i));
    }
}

}  // namespace
