// Recordings written by the recorder and read back by the reader: every code, row, setting and
// the time map as written, for both module families, several modules in one file, blocks that
// arrive as headers, and the recorder's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "BlockSequencer.h"
#include "Hdf5Layout.h"
#include "Hdf5Reading.h"
#include "Hdf5Support.h"
#include "SessionTestSupport.h"

using namespace vexa;
using namespace vexatest;

namespace {

// Blocks per module in each round-trip recording.
constexpr uint64_t kBlocks = 12;

// Runs every round-trip test once per module family, as instantiated below.
class RecordingRoundTrip : public ScratchDir, public testing::WithParamInterface<TModuleKind> {};

TEST_P(RecordingRoundTrip, ReadsBackEveryCodeRowAndSetting)
{
    const TModuleKind kind = GetParam();
    const std::string path = File("run.h5");
    // The second pass writes the same plan with deflate level 6 and 64-frame chunks, so every
    // check below holds for a compressed, chunked file as well as for the default options.
    // SCOPED_TRACE marks any failure with the level of its pass.
    THdf5RecorderOptions compressed;
    compressed.DeflateLevel = 6;
    compressed.ChunkFrames = 64;
    for (const THdf5RecorderOptions& options : {THdf5RecorderOptions{}, compressed}) {
        SCOPED_TRACE(options.DeflateLevel);
        // The same path is written again in each pass.
        WritePlan(path, kind, kBlocks, options);

        THdf5Reading file(path);
        EXPECT_EQ(file.FormatVersion(), 1u);
        ASSERT_EQ(file.ModuleCount(), 1u);
        const TRecordedModule& m = file.Module(0);
        EXPECT_EQ(m.Identity, PlanIdentity(kind));
        const TModuleSettings settings = PlanSettings(kind);
        EXPECT_EQ(m.Settings.ControlWords, settings.ControlWords);
        EXPECT_EQ(m.Settings.Calibration, settings.Calibration);
        EXPECT_EQ(m.Settings.NominalRateHz, PlanNominalRateHz);
        // The E14-140 stores 16-bit codes and the L791 32-bit ones.
        EXPECT_EQ(m.SampleType, kind == TModuleKind::E140 ? TSampleType::Int16 : TSampleType::Int32);
        EXPECT_EQ(m.TableHash, ControlTableHash(settings.ControlWords));

        // Frames counts stored frames, one for each planned frame index. It is not the last row's
        // end, because the rows jump.
        const uint32_t channels = m.Channels();
        const std::vector<TBlockRow> rows = PlanRows(channels, kBlocks);
        EXPECT_EQ(m.Blocks, rows);
        const std::vector<uint64_t> indexes = PlanFrameIndexes(rows);
        ASSERT_EQ(m.Frames, indexes.size());
        EXPECT_EQ(file.FrameIndexes(0, 0, m.Frames), indexes);

        // Codes come frame by frame, channel within frame, so code c of stored frame f is at f *
        // channels + c. Each is compared with the plan's code for that frame's index.
        const std::vector<int32_t> codes = file.Codes32(0, 0, m.Frames);
        ASSERT_EQ(codes.size(), indexes.size() * channels);
        for (size_t f = 0; f < indexes.size(); ++f)
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_EQ(codes[f * channels + c], PlanCode(kind, indexes[f], c)) << "frame " << f << " channel " << c;
        // A slice from the middle, across a block's end.
        const std::vector<int32_t> slice = file.Codes32(0, 60, 7);
        // The seven frames of the slice must equal elements 60 * channels up to 67 * channels of
        // the full read.
        EXPECT_EQ(slice, std::vector<int32_t>(codes.begin() + 60 * channels, codes.begin() + 67 * channels));
        if (kind == TModuleKind::E140) {
            // Read narrow, the E14-140's codes equal the widened ones element for element.
            const std::vector<int16_t> narrow = file.Codes16(0, 0, m.Frames);
            EXPECT_TRUE(std::equal(narrow.begin(), narrow.end(), codes.begin()));
        } else {
            // A narrow read of 32-bit codes is refused, even for a single frame.
            EXPECT_THROW(file.Codes16(0, 0, 1), ERecordingError);
        }

        // The last block's estimate is the time map; frames are dated by its rate.
        const TBlockRow& last = rows.back();
        EXPECT_TRUE(m.TimeMap.Valid);
        EXPECT_EQ(m.TimeMap.RateHz, last.RateHz);
        EXPECT_EQ(m.TimeMap.Ppm, last.Ppm);
        EXPECT_EQ(m.TimeMap.T0MonotonicNs, last.T0MonotonicNs);
        EXPECT_EQ(m.TimeMap.T0RealtimeNs, last.T0RealtimeNs);
        EXPECT_EQ(m.TimeMap.T0UncertaintyNs, last.T0UncertaintyNs);
        // Seconds follow the frame index, not the stored position, so a frame after a gap is dated
        // by its index. For example, index 1000 at a rate of 2000 Hz gives 0.5 s.
        const std::vector<double> seconds = file.FrameSeconds(0, 0, m.Frames);
        for (size_t f = 0; f < indexes.size(); ++f)
            ASSERT_DOUBLE_EQ(seconds[f], static_cast<double>(indexes[f]) / last.RateHz);

        // Gaps where the first frames jump.
        std::vector<TRecordedGap> gaps;
        // end is where the next row would start without a gap. A row that starts elsewhere records
        // its row, its first frame and the jump, so a row at frame 130 after one ending at 100
        // gives a gap of 30. A first row that starts past frame 0 counts as a gap too.
        uint64_t end = 0;
        for (const TBlockRow& r : rows) {
            if (r.FirstFrame != end) gaps.push_back({r.Row, r.FirstFrame, r.FirstFrame - end});
            end = r.FirstFrame + r.Frames;
        }
        // The plan must contain at least one jump, or comparing with Gaps would check nothing.
        EXPECT_FALSE(gaps.empty());
        EXPECT_EQ(file.Gaps(0), gaps);

        // These reads are refused: one starting at Frames, one running a frame past the end, and
        // one naming a second module, which this file lacks.
        EXPECT_THROW(file.Codes32(0, m.Frames, 1), ERecordingError);
        EXPECT_THROW(file.Codes32(0, 1, m.Frames), ERecordingError);
        EXPECT_THROW(file.Codes32(1, 0, 1), ERecordingError);
    }
}

// Names the instances by family instead of by index.
INSTANTIATE_TEST_SUITE_P(BothFamilies, RecordingRoundTrip, testing::Values(TModuleKind::E140, TModuleKind::L791),
                         [](const auto& info) { return info.param == TModuleKind::E140 ? "E140" : "L791"; });

using RecordingContents = ScratchDir;

// The scale from code to volts is the one the components apply: range / full scale x the
// calibration's scale, the calibration's offset in codes; a digital-input entry keeps its code.
TEST_F(RecordingContents, VoltsFollowEachChannelsScale)
{
    struct TCase {
        TModuleKind Kind;
        std::vector<TChannelScale> Expected;
    };
    // Expected offset and factor for each channel. The f suffix rounds the calibration's scale to
    // float before it is multiplied, so the expectation carries float rounding. Channel 0 of the
    // E14-140 is 1.001f * 10 / 8000, near 0.00125125.
    const TCase cases[] = {
        {TModuleKind::E140,
         {{1.5, 1.001f * 10.0 / 8000.0}, {-2.0, 0.999f * 2.5 / 8000.0}, {0.25, 1.0 * 0.625 / 8000.0},
          {1.5, 1.001f * 10.0 / 8000.0}}},
        {TModuleKind::L791, {{0.0, 1.008f * 10.0 / 8191.0}, {1.5, 1.011f * 1.25 / 8191.0}, {0.0, 1.0}}},
    };
    for (const TCase& c : cases) {
        // Each family gets its own file, named by ModuleKindName.
        const std::string path = File(std::string(ModuleKindName(c.Kind)) + ".h5");
        WritePlan(path, c.Kind, 4);
        THdf5Reading file(path);
        const TRecordedModule& m = file.Module(0);
        ASSERT_EQ(m.Settings.Scale.size(), c.Expected.size());
        for (size_t i = 0; i < c.Expected.size(); ++i) {
            EXPECT_NEAR(m.Settings.Scale[i].Offset, c.Expected[i].Offset, 1e-6) << i;
            // The factor's tolerance is relative, a millionth of its size, because the factors are
            // small.
            EXPECT_NEAR(m.Settings.Scale[i].Factor, c.Expected[i].Factor, 1e-6 * std::abs(c.Expected[i].Factor)) << i;
        }
        EXPECT_EQ(m.Settings.ChannelNames.front(), "ch0");
        const std::vector<int32_t> codes = file.Codes32(0, 0, m.Frames);
        const std::vector<double> volts = file.Volts(0, 0, m.Frames);
        ASSERT_EQ(volts.size(), codes.size());
        for (size_t i = 0; i < codes.size(); ++i) {
            // Codes are frame-major, so element i belongs to channel i modulo the channel count. A
            // code of 100 on E14-140 channel 0 gives (100 + 1.5) times that channel's factor.
            const TChannelScale& s = c.Expected[i % c.Expected.size()];
            ASSERT_NEAR(volts[i], (codes[i] + s.Offset) * s.Factor, 1e-9) << i;
        }
    }
}

// An instrument: modules in the order added, each with its own settings and alignment; given
// names, ranges and scales are kept as given.
TEST_F(RecordingContents, SeveralModulesInOneFile)
{
    const std::string path = File("instrument.h5");
    // Both modules are synchronised by clock. The follower's names, ranges and scales are replaced
    // by plain values, so reading them back shows they are stored as given.
    TModuleSettings leader = PlanSettings(TModuleKind::L791);
    leader.SyncMode = TSyncMode::Clock;
    TModuleSettings follower = PlanSettings(TModuleKind::E140);
    follower.SyncMode = TSyncMode::Clock;
    follower.ChannelNames = {"a", "b", "c", "d"};
    follower.RangesV = {1, 2, 3, 4};
    follower.Scale = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    const TAlignment aligned{"6A2B40917C", 1500.0, 20.0};
    TRunId runId{};
    {
        // The recorder lives in this scope, so it is gone before the reading opens the file. The
        // run id is kept to compare with the one read back.
        THdf5Recorder recorder(path);
        runId = recorder.RunId();
        // Both modules are added with the leader's serial and zero alignment; only the follower's
        // is changed, after Start.
        const size_t l = recorder.AddModule(PlanIdentity(TModuleKind::L791), leader, TAlignment{"6A2B40917C", 0, 0});
        const size_t e = recorder.AddModule(PlanIdentity(TModuleKind::E140), follower, TAlignment{"6A2B40917C", 0, 0});
        recorder.Start();
        recorder.SetAlignment(e, aligned);
        uint64_t endL = 0, endE = 0;
        // Six L791 blocks of 3 channels and four E14-140 blocks of 4, interleaved. Each module
        // keeps its own end frame.
        for (uint64_t b = 0; b < 6; ++b) {
            AppendPlanBlock(recorder, l, TModuleKind::L791, 3, b, endL);
            if (b < 4) AppendPlanBlock(recorder, e, TModuleKind::E140, 4, b, endE);
        }
        // A second alignment naming another serial is refused.
        EXPECT_THROW(recorder.SetAlignment(e, TAlignment{"other", 0, 0}), ERecordingError);
    }
    THdf5Reading file(path);
    EXPECT_EQ(file.RunId(), runId);
    ASSERT_EQ(file.ModuleCount(), 2u);
    // Modules keep the order they were added in, with the L791 first.
    EXPECT_EQ(file.Module(0).Identity.Serial, "6A2B40917C");
    EXPECT_EQ(file.Module(1).Identity.Serial, "1D356895");
    // FindModule gives the index for a serial, and an empty optional for one not in the file.
    EXPECT_EQ(file.FindModule("1D356895"), 1u);
    EXPECT_FALSE(file.FindModule("nobody").has_value());
    EXPECT_EQ(file.Module(0).Blocks, PlanRows(3, 6));
    EXPECT_EQ(file.Module(1).Blocks, PlanRows(4, 4));
    EXPECT_EQ(file.Module(1).Settings, follower);
    EXPECT_EQ(file.Module(1).Alignment, aligned);
    // The leader keeps the alignment it was added with.
    EXPECT_EQ(file.Module(0).Alignment, (TAlignment{"6A2B40917C", 0, 0}));
    EXPECT_EQ(file.Module(0).Settings.SyncMode, TSyncMode::Clock);
}

// A module without a fitted rate dates its frames by the nominal rate.
TEST_F(RecordingContents, TimeMapBeforeAnyFitIsTheNominalRate)
{
    const std::string path = File("early.h5");
    // A two-block recording, which the test expects to hold no fitted rate.
    WritePlan(path, TModuleKind::E140, 2);
    THdf5Reading file(path);
    const TRecordedModule& m = file.Module(0);
    EXPECT_FALSE(m.TimeMap.Valid);
    EXPECT_EQ(m.TimeMap.RateHz, PlanNominalRateHz);
    // Frame 10 is dated at 10 divided by the nominal rate.
    EXPECT_DOUBLE_EQ(file.FrameSeconds(0, 10, 1).front(), 10.0 / PlanNominalRateHz);
}

// A module that comes after the recording started (a collector learns its modules as they
// announce themselves) joins it; the modules before it go on where they were.
TEST_F(RecordingContents, ModuleAddedLateJoinsTheStartedRecording)
{
    const std::string path = File("late.h5");
    {
        THdf5Recorder recorder(path);
        const size_t l = recorder.AddModule(PlanIdentity(TModuleKind::L791), PlanSettings(TModuleKind::L791));
        recorder.Start();
        uint64_t endL = 0, endE = 0;
        // Six L791 blocks are stored before the E14-140 exists.
        for (uint64_t b = 0; b < 6; ++b) AppendPlanBlock(recorder, l, TModuleKind::L791, 3, b, endL);
        // Added after Start, the late module takes the next index.
        const size_t e = recorder.AddLateModule(PlanIdentity(TModuleKind::E140), PlanSettings(TModuleKind::E140));
        EXPECT_EQ(e, 1u);
        for (uint64_t b = 0; b < 4; ++b) {
            AppendPlanBlock(recorder, e, TModuleKind::E140, 4, b, endE);
            // The L791 goes on with block numbers 6 to 9, so it ends with ten rows while the late
            // module has four.
            AppendPlanBlock(recorder, l, TModuleKind::L791, 3, 6 + b, endL);
        }
        EXPECT_THROW(recorder.AddLateModule(PlanIdentity(TModuleKind::E140), PlanSettings(TModuleKind::E140)),
                     ERecordingError);  // the same serial twice
        recorder.Close();
    }
    THdf5Reading file(path);
    ASSERT_EQ(file.ModuleCount(), 2u);
    EXPECT_EQ(file.Module(0).Blocks, PlanRows(3, 10));
    EXPECT_EQ(file.Module(1).Blocks, PlanRows(4, 4));
    // The late module's stored settings equal what CompleteSettings gives for the plan's settings.
    EXPECT_EQ(file.Module(1).Settings, CompleteSettings(TModuleKind::E140, PlanSettings(TModuleKind::E140), "e"));
    // Module 0 is the L791 and module 1 the E14-140. Each one's codes are checked against the plan
    // by frame index.
    for (size_t m = 0; m < 2; ++m) {
        const TModuleKind kind = m == 0 ? TModuleKind::L791 : TModuleKind::E140;
        const uint32_t channels = file.Module(m).Channels();
        const std::vector<uint64_t> indexes = PlanFrameIndexes(file.Module(m).Blocks);
        const std::vector<int32_t> codes = file.Codes32(m, 0, file.Module(m).Frames);
        for (size_t f = 0; f < indexes.size(); ++f)
            for (uint32_t c = 0; c < channels; ++c) ASSERT_EQ(codes[f * channels + c], PlanCode(kind, indexes[f], c));
    }
}

// A closed recording opened to append goes on as if it had never been closed: the same rows and
// codes as one written in one go.
TEST_F(RecordingContents, RecordingOpenedToAppendContinuesEachModule)
{
    const std::string path = File("continued.h5");
    const std::string whole = File("whole.h5");
    // The same plan written twice: five blocks to be continued, and nine as the reference.
    WritePlan(path, TModuleKind::E140, 5);
    WritePlan(whole, TModuleKind::E140, 9);
    TRunId runId{};
    {
        // Opening to append reads the modules, the run id and each module's last row back from the
        // file.
        THdf5Recorder recorder(path, AppendTo);
        runId = recorder.RunId();
        ASSERT_EQ(recorder.ModuleCount(), 1u);
        EXPECT_EQ(recorder.FindModule("1D356895"), 0u);
        const std::vector<TBlockRow> rows = PlanRows(4, 5);
        // The last sequence and the end frame come from the last stored row.
        EXPECT_EQ(recorder.LastSequence(0), rows.back().Sequence);
        EXPECT_EQ(recorder.EndFrame(0), rows.back().FirstFrame + rows.back().Frames);
        uint64_t end = 0;
        // Blocks 0 to 4 are only planned, not appended. This moves end to where the file stops
        // before blocks 5 to 8 are appended.
        for (uint64_t b = 0; b < 5; ++b) PlanBlock(TModuleKind::E140, 4, b, end);
        for (uint64_t b = 5; b < 9; ++b) AppendPlanBlock(recorder, 0, TModuleKind::E140, 4, b, end);
        recorder.Close();
    }
    THdf5Reading continued(path);
    THdf5Reading reference(whole);
    // The run id stays that of the file.
    EXPECT_EQ(continued.RunId(), runId);
    EXPECT_EQ(continued.Module(0).Blocks, reference.Module(0).Blocks);
    EXPECT_EQ(continued.Codes16(0, 0, continued.Module(0).Frames), reference.Codes16(0, 0, reference.Module(0).Frames));
    // Appending needs an existing file.
    EXPECT_THROW(THdf5Recorder(File("missing.h5"), AppendTo), ERecordingError);
}

// A recording whose last chunk is partly filled, opened to append under other options: the
// codes already in that chunk stay, and every chunk after it holds the codes written into it
// (the file's own chunks, filtered or not, for both sample types).
TEST_F(RecordingContents, AppendingKeepsTheFilesPartlyFilledChunk)
{
    // The chunk sizes and deflate levels the file is written with, two cases per family, one
    // unfiltered and one deflated.
    struct TCase {
        TModuleKind Kind;
        hsize_t ChunkFrames;
        int DeflateLevel;
    };
    for (const TCase& c : {TCase{TModuleKind::E140, 64, 0}, TCase{TModuleKind::E140, 37, 6},
                           TCase{TModuleKind::L791, 100, 0}, TCase{TModuleKind::L791, 29, 4}}) {
        SCOPED_TRACE(std::string(ModuleKindName(c.Kind)) + " chunk " + std::to_string(c.ChunkFrames) + " deflate " +
                     std::to_string(c.DeflateLevel));
        THdf5RecorderOptions written;
        written.ChunkFrames = c.ChunkFrames;
        written.DeflateLevel = c.DeflateLevel;
        const std::string path = File("partial.h5");
        const std::string whole = File("whole.h5");
        WritePlan(path, c.Kind, 5, written);
        WritePlan(whole, c.Kind, 11, written);
        // One channel per control word.
        const uint32_t channels = static_cast<uint32_t>(PlanSettings(c.Kind).ControlWords.size());
        // Two append sessions, each asking for 1000-frame chunks unlike the file's. The first adds
        // blocks 5 to 7 and the second 8 to 10, so the file ends with the reference's 11 blocks.
        for (uint64_t from : {uint64_t{5}, uint64_t{8}}) {
            THdf5RecorderOptions other;
            other.ChunkFrames = 1000;
            THdf5Recorder recorder(path, AppendTo, other);
            uint64_t end = 0;
            // Planning the blocks already stored moves end to where the file stops.
            for (uint64_t b = 0; b < from; ++b) PlanBlock(c.Kind, channels, b, end);
            for (uint64_t b = from; b < from + 3; ++b) AppendPlanBlock(recorder, 0, c.Kind, channels, b, end);
            recorder.Close();
        }
        THdf5Reading continued(path);
        THdf5Reading reference(whole);
        ASSERT_EQ(continued.Module(0).Blocks, reference.Module(0).Blocks);
        const uint64_t frames = reference.Module(0).Frames;
        // The reference must end inside a chunk, or the partly filled chunk this case is about
        // would not arise.
        ASSERT_NE(frames % c.ChunkFrames, 0u);
        ASSERT_EQ(continued.Module(0).Frames, frames);
        EXPECT_EQ(continued.Codes32(0, 0, frames), reference.Codes32(0, 0, frames));
    }
}

// Blocks that arrive as headers and little-endian codes (from a transport) are stored as their
// headers name them; headers that do not fit the module or do not follow are refused.
TEST_F(RecordingContents, BlocksAppendedAsHeadersAndCodes)
{
    const std::string path = File("headers.h5");
    const TModuleKind kind = TModuleKind::L791;
    const TModuleSettings settings = PlanSettings(kind);
    {
        THdf5Recorder recorder(path);
        const size_t module = recorder.AddModule(PlanIdentity(kind), settings);
        recorder.Start();
        // The sequencer takes the module's header template. It turns each planned block's info
        // into segments, each with its own header and a frame offset into the block.
        TBlockSequencer sequencer(recorder.HeaderTemplate(module));
        uint64_t end = 0;
        TBlockHeader last;
        for (uint64_t b = 0; b < 8; ++b) {
            const TPlanBlock block = PlanBlock(kind, 3, b, end);
            for (const TBlockSegment& s : sequencer.Next(block.Info)) {
                std::vector<uint8_t> payload;
                // Each L791 code is written as four little-endian bytes, lowest first, so
                // 0x01020304 becomes 04 03 02 01. The range covers the segment's frames times 3
                // channels.
                for (uint64_t i = s.FrameOffset * 3; i < (s.FrameOffset + s.Header.Frames) * 3; ++i)
                    for (int k = 0; k < 4; ++k) payload.push_back(static_cast<uint8_t>(static_cast<uint32_t>(block.Codes[i]) >> (8 * k)));
                recorder.AppendBlock(module, s.Header, payload);
                // The last header appended is the base for the refusals below.
                last = s.Header;
            }
        }
        // A zeroed payload of the size the last header names.
        const std::vector<uint8_t> codes(PayloadBytes(last));
        struct TCase {
            const char* Name;
            std::function<void(TBlockHeader&)> Change;
            size_t PayloadBytes;
            const char* Message;
        };
        // Each case changes a copy of the last header, which was already appended. Moving only the
        // first frame leaves the sequence repeated, and advancing only the sequence leaves the
        // frames repeated. The unchanged header with one byte less is refused for its length.
        const TCase cases[] = {
            {"another module", [](TBlockHeader& h) { h.Serial = "X"; }, codes.size(), "another module"},
            {"another table", [](TBlockHeader& h) { h.TableHash ^= 1; }, codes.size(), "another control table"},
            {"short payload", [](TBlockHeader&) {}, codes.size() - 1, "bytes of codes"},
            {"sequence again", [](TBlockHeader& h) { h.FirstFrame += 1000; }, codes.size(), "does not follow"},
            {"frames again", [](TBlockHeader& h) { ++h.Sequence; }, codes.size(), "does not follow"},
        };
        for (const TCase& c : cases) {
            TBlockHeader h = last;
            c.Change(h);
            try {
                // Only the first PayloadBytes bytes are passed.
                recorder.AppendBlock(module, h, std::span(codes.data(), c.PayloadBytes));
                ADD_FAILURE() << c.Name << ": accepted";
            } catch (const ERecordingError& e) {
                EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
                // Here the path may appear anywhere in the message.
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
        }
    }
    THdf5Reading file(path);
    // The refused headers added no rows.
    EXPECT_EQ(file.Module(0).Blocks, PlanRows(3, 8));
    const std::vector<uint64_t> indexes = PlanFrameIndexes(PlanRows(3, 8));
    const std::vector<int32_t> codes = file.Codes32(0, 0, file.Module(0).Frames);
    for (size_t f = 0; f < indexes.size(); ++f)
        for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(codes[f * 3 + c], PlanCode(kind, indexes[f], c));
}

// Misuse of the recorder: an error that names the file and what was wrong, and a recording that
// stays readable.
TEST_F(RecordingContents, RecorderRefusals)
{
    const TModuleIdentity e140 = PlanIdentity(TModuleKind::E140);
    const TModuleSettings settings = PlanSettings(TModuleKind::E140);
    struct TCase {
        const char* Name;
        std::function<void(THdf5Recorder&, size_t)> Act;
        const char* Message;
    };
    // One frame of four zero codes, as 16-bit and as 32-bit values, and block info for one frame.
    const std::vector<int16_t> frame(4);
    const std::vector<int32_t> frame32(4);
    TBlockInfo one;
    one.Frames = 1;
    // The E14-140 is added before each case runs, which is what makes adding it again a duplicate.
    // first(3) passes three of the four codes of a frame, and m + 1 names a module never added. A
    // serial with a slash or of 17 characters is refused as a name.
    const TCase cases[] = {
        {"int32 codes for an E14-140", [&](THdf5Recorder& r, size_t m) { r.Start(); r.Append(m, one, std::span(frame32)); }, "int32 codes"},
        {"part of a frame", [&](THdf5Recorder& r, size_t m) { r.Start(); r.Append(m, one, std::span(frame).first(3)); }, "whole frames"},
        {"append before Start", [&](THdf5Recorder& r, size_t m) { r.Append(m, one, std::span(frame)); }, "before Start"},
        {"unknown module", [&](THdf5Recorder& r, size_t m) { r.Start(); r.Append(m + 1, one, std::span(frame)); }, "were added"},
        {"module after Start", [&](THdf5Recorder& r, size_t) { r.Start(); r.AddModule(PlanIdentity(TModuleKind::L791), PlanSettings(TModuleKind::L791)); }, "after Start"},
        {"module twice", [&](THdf5Recorder& r, size_t) { r.AddModule(e140, settings); }, "added twice"},
        {"serial with '/'", [&](THdf5Recorder& r, size_t) { r.AddModule({TModuleKind::L791, "a/b", "", ""}, settings); }, "cannot name"},
        {"serial too long", [&](THdf5Recorder& r, size_t) { r.AddModule({TModuleKind::L791, "12345678901234567", "", ""}, settings); }, "cannot name"},
        {"empty table", [&](THdf5Recorder& r, size_t) { r.AddModule({TModuleKind::L791, "L1", "", ""}, TModuleSettings{}); }, "control table of 0"},
        {"names not per channel", [&](THdf5Recorder& r, size_t) { TModuleSettings s = settings; s.ChannelNames = {"x"}; r.AddModule({TModuleKind::E140, "E2", "", ""}, s); }, "1 channel names"},
        {"alignment never set", [&](THdf5Recorder& r, size_t m) { r.SetAlignment(m, {}); }, "without an alignment"},
        {"append after Close", [&](THdf5Recorder& r, size_t m) { r.Start(); r.Close(); r.Append(m, one, std::span(frame)); }, "closed"},
    };
    // Each case writes refusal.h5 anew.
    for (const TCase& c : cases) {
        const std::string path = File("refusal.h5");
        {
            THdf5Recorder recorder(path);
            const size_t module = recorder.AddModule(e140, settings);
            try {
                c.Act(recorder, module);
                ADD_FAILURE() << c.Name << ": accepted";
            } catch (const ERecordingError& e) {
                EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
                // The message must begin with the path.
                EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << c.Name << ": " << e.what();
            }
        }
        // After any refusal the file still opens, with module 0 and no frames, whether or not
        // Start or Close ran.
        THdf5Reading file(path);
        EXPECT_EQ(file.Module(0).Frames, 0u) << c.Name;
    }

    // A path in folders that do not exist cannot be created.
    const std::string missing = File("no/such/folder/run.h5");
    try {
        THdf5Recorder recorder(missing);
        ADD_FAILURE() << "created in a missing folder";
    } catch (const ERecordingError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(missing + ": cannot create", 0), 0u) << e.what();
    }
    const std::string existing = File("existing.h5");
    WritePlan(existing, TModuleKind::E140, 1);
    THdf5RecorderOptions exclusive;
    exclusive.Exclusive = true;
    // With Exclusive set, a recorder refuses a path that already holds a file.
    EXPECT_THROW({ THdf5Recorder r(existing, exclusive); }, ERecordingError);
    exclusive.Exclusive = false;
    // A deflate level of 10 is refused.
    exclusive.DeflateLevel = 10;
    EXPECT_THROW({ THdf5Recorder r(File("deflate.h5"), exclusive); }, ERecordingError);
}

// Append flushes by itself once the interval has passed; a flushed block is counted as such.
TEST_F(RecordingContents, AppendAndPollFlushAfterTheInterval)
{
    const std::string path = File("interval.h5");
    // Interval 0 flushes on every Append. An hour never passes during the test, so Append and Poll
    // leave the block unflushed until Flush is called. Each pass opens a new recorder on the same
    // path after the previous one is destroyed.
    for (const auto interval : {std::chrono::milliseconds(0), std::chrono::milliseconds(3'600'000)}) {
        THdf5RecorderOptions options;
        options.FlushInterval = interval;
        THdf5Recorder recorder(path, options);
        const size_t module = recorder.AddModule(PlanIdentity(TModuleKind::E140), PlanSettings(TModuleKind::E140));
        recorder.Start();
        uint64_t end = 0;
        AppendPlanBlock(recorder, module, TModuleKind::E140, 4, 0, end);
        EXPECT_EQ(recorder.AppendedBlocks(module), 1u);
        EXPECT_EQ(recorder.FlushedBlocks(module), interval.count() == 0 ? 1u : 0u);
        recorder.Poll();
        EXPECT_EQ(recorder.FlushedBlocks(module), interval.count() == 0 ? 1u : 0u);
        recorder.Flush();
        EXPECT_EQ(recorder.FlushedBlocks(module), 1u);
    }
    // The last block before a pause: Poll flushes it once the interval has passed.
    THdf5RecorderOptions options;
    options.FlushInterval = std::chrono::milliseconds(20);
    THdf5Recorder recorder(path, options);
    const size_t module = recorder.AddModule(PlanIdentity(TModuleKind::E140), PlanSettings(TModuleKind::E140));
    recorder.Start();
    uint64_t end = 0;
    AppendPlanBlock(recorder, module, TModuleKind::E140, 4, 0, end);
    // Sleeping 30 ms lets the 20 ms interval pass with no further Append, so only Poll can flush
    // the block.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    recorder.Poll();
    EXPECT_EQ(recorder.FlushedBlocks(module), 1u);
}

}  // namespace

// What a killed writer leaves: codes beyond the last row, into a chunk the last row ends inside.
// Opened to append, the file is cut to its whole blocks, modules join later (the file leaves and
// re-enters single-writer mode each time) and every module goes on: the rows and codes are those
// of a file written in one go.
TEST_F(RecordingContents, AppendedRecordingCutMidChunkTakesLateModules)
{
    // Each pass writes 37-frame chunks, once unfiltered and once deflated: five blocks to be
    // damaged and continued, and twelve as the reference.
    for (const int deflate : {0, 4}) {
        SCOPED_TRACE("deflate " + std::to_string(deflate));
        THdf5RecorderOptions written;
        written.ChunkFrames = 37;
        written.DeflateLevel = deflate;
        const std::string path = File("killed.h5");
        const std::string whole = File("whole.h5");
        WritePlan(path, TModuleKind::E140, 5, written);
        WritePlan(whole, TModuleKind::E140, 12, written);
        {
            // Codes the killed writer wrote without their row: 50 frames more.
            using namespace hdf5;
            // These handles close at the end of this scope, before the recorder opens the file.
            THandle file = Check(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose, path, "open");
            THandle samples = Dataset(H5Dopen2(file.Id(), "1D356895/samples", H5P_DEFAULT), path, "samples");
            THandle space = Space(H5Dget_space(samples.Id()), path, "space");
            hsize_t dims[2] = {0, 0};
            H5Sget_simple_extent_dims(space.Id(), dims, nullptr);
            // The stored frames must end inside a chunk, so the 50 extra frames go partly into
            // that chunk and partly past it.
            ASSERT_NE(dims[0] % written.ChunkFrames, 0u);
            const hsize_t grown[2] = {dims[0] + 50, dims[1]};
            Check(H5Dset_extent(samples.Id(), grown), path, "grow");
            // Every extra code is the filler 0x5a5a, so any that survived would not match the
            // reference.
            std::vector<int16_t> junk(50 * dims[1], 0x5a5a);
            THandle fileSpace = Space(H5Dget_space(samples.Id()), path, "space");
            const hsize_t start[2] = {dims[0], 0};
            const hsize_t count[2] = {50, dims[1]};
            // Selects the 50 new frames across all channels and writes the filler there.
            H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr);
            THandle memSpace = Space(H5Screate_simple(2, count, nullptr), path, "mem");
            Check(H5Dwrite(samples.Id(), H5T_NATIVE_INT16, memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, junk.data()), path,
                  "junk");
        }
        {
            // Opened to append, the file is cut back to the end of its last row before any block
            // is added.
            THdf5Recorder recorder(path, AppendTo);
            uint64_t end = 0, endL = 0;
            // Planning the five stored blocks moves end to the file's end. Block 5 is appended
            // before the L791 joins.
            for (uint64_t b = 0; b < 5; ++b) PlanBlock(TModuleKind::E140, 4, b, end);
            AppendPlanBlock(recorder, 0, TModuleKind::E140, 4, 5, end);
            // The L791 joins after Start as module 1. It gets blocks 0 to 5 while the E14-140 gets
            // 6 to 11, and each round is flushed.
            const size_t l = recorder.AddLateModule(PlanIdentity(TModuleKind::L791), PlanSettings(TModuleKind::L791));
            for (uint64_t b = 6; b < 12; ++b) {
                AppendPlanBlock(recorder, 0, TModuleKind::E140, 4, b, end);
                AppendPlanBlock(recorder, l, TModuleKind::L791, 3, b - 6, endL);
                recorder.Flush();
            }
            recorder.Close();
        }
        THdf5Reading continued(path);
        THdf5Reading reference(whole);
        ASSERT_EQ(continued.ModuleCount(), 2u);
        // The E14-140's rows and codes equal the reference's, so none of the filler survives.
        EXPECT_EQ(continued.Module(0).Blocks, reference.Module(0).Blocks);
        const uint64_t frames = reference.Module(0).Frames;
        ASSERT_EQ(continued.Module(0).Frames, frames);
        EXPECT_EQ(continued.Codes16(0, 0, frames), reference.Codes16(0, 0, frames));
        // The late module holds its six rows.
        EXPECT_EQ(continued.Module(1).Blocks, PlanRows(3, 6));
    }
}

// A writer killed after its datasets were flushed but before the file was: the codes of its last
// row lie in a new chunk past the end the file's superblock still records. Opened to append, the
// file takes that space as its own: the row and its codes stay, and the next block follows them.
TEST_F(RecordingContents, AppendingAfterAKillBetweenDatasetAndFileFlushKeepsTheLastRow)
{
    using namespace hdf5;
    THdf5RecorderOptions written;
    written.ChunkFrames = 37;
    const std::string path = File("killed.h5");
    WritePlan(path, TModuleKind::E140, 5, written);
    // The temporary reading closes at the end of the statement, before the child opens the file.
    const TRecordedModule before = THdf5Reading(path).Module(0);
    const TBlockRow last = before.Blocks.back();
    const uint64_t frames = before.Frames;
    // Frames enough to reach into a chunk that does not exist yet.
    const uint64_t added = (frames / 37 + 1) * 37 - frames + 5;
    std::vector<int16_t> codes(added * 4);
    // Distinct codes from 1000 upward, so each stored position can be told apart.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int16_t>(1000 + i);
    // The killed row follows the last one: the next sequence, stored from the current frame count,
    // and a first frame at the last row's end, so there is no gap. It has no flags.
    TBlockRow row = last;
    row.Sequence = last.Sequence + 1;
    row.Row = frames;
    row.FirstFrame = last.FirstFrame + last.Frames;
    row.Frames = static_cast<uint32_t>(added);
    row.Flags = 0;

    // The child opens the file itself and leaves by _exit, which runs no destructors or exit
    // handlers. The file is therefore never closed or flushed as a whole; only the two datasets
    // were flushed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: codes, their flush, the row, its flush, and death before H5Fflush.
        THandle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        // HDF5 needs the latest file format bounds to open a file in single-writer mode.
        H5Pset_libver_bounds(fapl.Id(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR | H5F_ACC_SWMR_WRITE, fapl.Id());
        const hid_t samples = H5Dopen2(file, "1D356895/samples", H5P_DEFAULT);
        const hid_t blocks = H5Dopen2(file, "1D356895/blocks", H5P_DEFAULT);
        const hsize_t dims[2] = {frames + added, 4};
        // ok is chained with && so the first failing step skips the rest and the child exits with
        // 1.
        bool ok = file >= 0 && samples >= 0 && blocks >= 0 && H5Dset_extent(samples, dims) >= 0;
        const hid_t space = H5Dget_space(samples);
        const hsize_t start[2] = {frames, 0};
        const hsize_t count[2] = {added, 4};
        ok = ok && H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0;
        const hid_t memSpace = H5Screate_simple(2, count, nullptr);
        ok = ok && H5Dwrite(samples, H5T_NATIVE_INT16, memSpace, space, H5P_DEFAULT, codes.data()) >= 0 &&
             H5Dflush(samples) >= 0;
        // The blocks table grows by one row, written at the former row count.
        const hsize_t rows = before.Blocks.size() + 1;
        ok = ok && H5Dset_extent(blocks, &rows) >= 0;
        const hid_t rowSpace = H5Dget_space(blocks);
        const hsize_t at = before.Blocks.size(), one = 1;
        ok = ok && H5Sselect_hyperslab(rowSpace, H5S_SELECT_SET, &at, nullptr, &one, nullptr) >= 0;
        const hid_t oneSpace = H5Screate_simple(1, &one, nullptr);
        ok = ok && H5Dwrite(blocks, BlockRowMemType(path).Id(), oneSpace, rowSpace, H5P_DEFAULT, &row) >= 0 &&
             H5Dflush(blocks) >= 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only a child that exited normally with 0 leaves the file in the state this test needs.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    {
        // Reopening must find the killed row as the last one.
        THdf5Recorder recorder(path, AppendTo);
        ASSERT_EQ(recorder.LastSequence(0), row.Sequence);
        // The next header starts from the module's template and continues the killed row, with 40
        // frames of -7.
        TBlockHeader next = recorder.HeaderTemplate(0);
        next.Sequence = row.Sequence + 1;
        next.FirstFrame = row.FirstFrame + row.Frames;
        next.Frames = 40;
        std::vector<int16_t> more(40 * 4, -7);
        // The 16-bit codes are passed as their bytes, two per code.
        recorder.AppendBlock(0, next, std::span(reinterpret_cast<const uint8_t*>(more.data()), more.size() * 2));
        recorder.Close();
    }
    THdf5Reading file(path);
    const TRecordedModule& m = file.Module(0);
    // Two rows beyond the first five: the killed one, unchanged, and the new one.
    ASSERT_EQ(m.Blocks.size(), before.Blocks.size() + 2);
    EXPECT_EQ(m.Blocks[before.Blocks.size()], row);
    ASSERT_EQ(m.Frames, frames + added + 40);
    // The stored frames from the old end hold the child's codes, then the 40 new ones.
    const std::vector<int16_t> stored = file.Codes16(0, frames, added + 40);
    EXPECT_TRUE(std::equal(codes.begin(), codes.end(), stored.begin()));
    EXPECT_TRUE(std::all_of(stored.begin() + static_cast<std::ptrdiff_t>(codes.size()), stored.end(),
                            [](int16_t c) { return c == -7; }));
}
