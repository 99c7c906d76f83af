// The session library's sinks and replay without a device: a raw file of either family read back
// frame by frame, what is left over or out of place counted; the CSV's frame and t columns from
// a block's info; a CSV pipe whose reader leaves part-way through a block, and what is counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CsvSink.h"
#include "FrameWriter.h"
#include "L791Scan.h"
#include "RawReplay.h"
#include "RawSink.h"
#include "SessionErrors.h"

using namespace vexa;
using namespace vexa::session;

namespace {

std::string TempPath(const std::string& name)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return (std::filesystem::temp_directory_path() /
            ("vexa-session-" + std::to_string(::getpid()) + "-" + info->name() + "-" + name))
        .string();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Keeps what a stream delivered.
class TCollect : public TBlockSink {
public:
    void Begin(const TStreamDescription& d) override { Channels = d.Table.size(); }
    void Block(const TBlockInfo& info, std::span<const int16_t> codes) override
    {
        EXPECT_EQ(info.FirstFrame, Codes.size() / Channels) << "blocks follow each other";
        EXPECT_EQ(info.Frames * Channels, codes.size());
        EXPECT_FALSE(info.HostTimeValid);
        Codes.insert(Codes.end(), codes.begin(), codes.end());
    }
    void End(const TStreamSummary& s) override
    {
        Ended = true;
        Frames = s.Frames;
    }
    size_t Channels = 0;
    std::vector<int16_t> Codes;
    bool Ended = false;
    uint64_t Frames = 0;
};

TStreamDescription Description(TFamily family, size_t channels)
{
    TStreamDescription d;
    d.Family = family;
    d.Table.assign(channels, 0);
    d.Unit = TFormatData::Code;
    return d;
}

// Codes 0, -1, 2, -3, ... : signs and both bytes exercised.
int16_t CodeAt(size_t i)
{
    return static_cast<int16_t>(i % 2 == 0 ? static_cast<int>(i) : -static_cast<int>(i));
}

TEST(SessionRawFiles, WrittenByTheRawSinkAndReadBackForEitherFamily)
{
    struct Case {
        TFamily Family;
        size_t Channels;
        size_t Samples;  // written whole; then Extra bytes of a sample cut short
        size_t Extra;
        uint64_t Frames;
        uint64_t Trailing;
    };
    const std::vector<Case> cases = {
        {TFamily::E140, 3, 3 * 70000, 0, 70000, 0},  // more than one block of the reader
        {TFamily::E140, 2, 7, 1, 3, 1},
        {TFamily::L791, 3, 3 * 70000, 0, 70000, 0},
        {TFamily::L791, 4, 10, 3, 2, 2},
        {TFamily::L791, 1, 5, 2, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.Family)) + ", " + std::to_string(c.Channels) + " channels, " +
                     std::to_string(c.Samples) + " samples");
        const std::string path = TempPath("m.raw");
        std::vector<int16_t> codes(c.Samples);
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = CodeAt(i);
        const TStreamDescription d = Description(c.Family, c.Channels);
        {
            TRawSink sink(std::make_unique<TSinkOutput>("--raw", path, nullptr, -1));
            sink.Begin(d);
            // The sink takes whole frames; the rest of the file is added by hand below.
            const size_t whole = c.Samples / c.Channels * c.Channels;
            sink.Block(TBlockInfo{}, std::span<const int16_t>(codes).first(whole));
            sink.End({});
            std::ofstream out(path, std::ios::binary | std::ios::app);
            for (size_t i = whole; i < c.Samples; ++i) {
                TL791MeasureRec rec{CodeAt(i), static_cast<uint8_t>(i % c.Channels), 0};
                out.write(reinterpret_cast<const char*>(&rec), static_cast<std::streamsize>(RawSampleBytes(c.Family)));
            }
            out.write("\x7f\x7f\x7f", static_cast<std::streamsize>(c.Extra));
        }
        ASSERT_EQ(std::filesystem::file_size(path), c.Samples * RawSampleBytes(c.Family) + c.Extra);

        TRawInput input = OpenRawInput(path);
        TCollect collect;
        const TReplayResult r = ReplayRaw(input, d, collect);
        EXPECT_TRUE(collect.Ended);
        EXPECT_EQ(r.Frames, c.Frames);
        EXPECT_EQ(collect.Frames, c.Frames);
        EXPECT_EQ(r.TrailingSamples, c.Trailing);
        EXPECT_EQ(r.LoneBytes, c.Extra);
        EXPECT_EQ(r.MisplacedRecords, 0u);
        ASSERT_EQ(collect.Codes.size(), c.Frames * c.Channels);
        for (size_t i = 0; i < collect.Codes.size(); ++i) ASSERT_EQ(collect.Codes[i], CodeAt(i)) << "sample " << i;
        std::filesystem::remove(path);
    }
}

TEST(SessionRawFiles, AnL791FileReadWithAnotherTableCountsTheRecordsOutOfPlace)
{
    const std::string path = TempPath("m.raw");
    {
        TRawSink sink(std::make_unique<TSinkOutput>("--raw", path, nullptr, -1));
        sink.Begin(Description(TFamily::L791, 2));
        const std::vector<int16_t> codes(12, 5);
        sink.Block(TBlockInfo{}, codes);
        sink.End({});
    }
    TRawInput input = OpenRawInput(path);
    TCollect collect;
    // Positions 0,1,0,1,... read as frames of three: positions 2 are never there, and a third of
    // the others lie at another place.
    const TReplayResult r = ReplayRaw(input, Description(TFamily::L791, 3), collect);
    EXPECT_EQ(r.Frames, 4u);
    EXPECT_EQ(r.MisplacedRecords, 8u);
    std::filesystem::remove(path);
}

TEST(SessionRawFiles, AFolderOrAMissingFileIsNoRawFile)
{
    EXPECT_THROW(OpenRawInput(std::filesystem::temp_directory_path().string()), TFileFailure);
    EXPECT_THROW(OpenRawInput(TempPath("missing.raw")), TFileFailure);
}

TEST(SessionCsvSink, FrameAndTimeColumnsFollowTheBlockInfo)
{
    struct Case {
        const char* What;
        bool Timed;
        bool Estimate;
        std::string Expected;
    };
    // Two frames after a gap of 3 frames at offset 1: indexes 10 and 14.
    TBlockInfo info;
    info.FirstFrame = 10;
    info.Frames = 2;
    info.Gaps = {{1, 3}};
    info.Rate.RateHz = 4.0;
    for (const Case& c : {Case{"nominal rate", true, false, "10,2,1\n14,2.8,2\n"},
                          Case{"measured rate", true, true, "10,2.5,1\n14,3.5,2\n"},
                          Case{"frames paced by pulses", false, true, "10,,1\n14,,2\n"}}) {
        SCOPED_TRACE(c.What);
        const std::string path = TempPath("t.csv");
        TStreamDescription d = Description(TFamily::E140, 1);
        d.RateKHz = 0.005;  // 5 frames a second of one channel
        d.Timed = c.Timed;
        info.Rate.Valid = c.Estimate;
        {
            TCsvSink sink(std::make_unique<TSinkOutput>("--csv", path, nullptr, -1), true);
            sink.Begin(d);
            const std::vector<int16_t> codes{1, 2};
            sink.Block(info, codes);
            sink.End({});
        }
        EXPECT_EQ(ReadAll(path), "frame,t,X1 ±10V [code]\n" + c.Expected);
        std::filesystem::remove(path);
    }
}

TEST(SessionFrameWriter, ACsvPipeClosedPartWayThroughABlockCountsTheLinesItsReaderGotWhole)
{
    // With SIGPIPE ignored a write to the closed pipe fails instead of ending the test.
    struct TIgnoreSigpipe {
        TIgnoreSigpipe() { Old = std::signal(SIGPIPE, SIG_IGN); }
        ~TIgnoreSigpipe() { std::signal(SIGPIPE, Old); }
        void (*Old)(int);
    } ignore;
    // One block far larger than the pipe's buffer; the reader leaves after some of it, whatever
    // the pipe's size, so the block's write is cut short part-way. The pipe is the standard
    // output or a named pipe given as the CSV file.
    for (const bool standardOutput : {true, false}) {
        for (const size_t readBytes : {size_t{1}, size_t{70000}, size_t{300001}}) {
            SCOPED_TRACE(std::string(standardOutput ? "standard output, " : "named pipe, ") + std::to_string(readBytes));
            const std::string fifo = TempPath("pipe");
            int fds[2] = {-1, -1};
            if (standardOutput) {
                ASSERT_EQ(::pipe(fds), 0);
            } else {
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            }
            std::string read;
            std::thread reader([&] {
                const int fd = standardOutput ? fds[0] : ::open(fifo.c_str(), O_RDONLY);
                char buffer[4096];
                // A guard, not a measure: a writer that never sends leaves the reader empty.
                pollfd p{fd, POLLIN, 0};
                while (read.size() < readBytes && ::poll(&p, 1, 20000) == 1) {
                    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, readBytes - read.size()));
                    if (n <= 0) break;
                    read.append(buffer, static_cast<size_t>(n));
                }
                ::close(fd);
            });
            std::ostringstream notThePipe;
            const size_t frames = 400000;
            std::vector<int16_t> codes(frames * 2);
            for (size_t i = 0; i < codes.size(); ++i) codes[i] = CodeAt(i % 4000);
            TFrameWriter writer;
            if (standardOutput) {
                writer.OpenCsv("-", notThePipe, fds[1]);
            } else {
                writer.OpenCsv(fifo, notThePipe, -1);
            }
            writer.Begin(Description(TFamily::E140, 2));
            EXPECT_THROW(writer.Block(TBlockInfo{}, codes), TFileFailure);
            reader.join();
            EXPECT_NO_THROW(writer.End({}));
            if (standardOutput) ::close(fds[1]);
            std::filesystem::remove(fifo);

            // The header is no frame; every line the reader got whole is counted, a cut one is not.
            const size_t headerEnd = read.find('\n');
            const size_t lines =
                headerEnd == std::string::npos ? 0 : static_cast<size_t>(std::count(read.begin(), read.end(), '\n')) - 1;
            const std::string header = "X1 ±10V [code],X1 ±10V [code]\n";
            EXPECT_EQ(read.substr(0, header.size()), header.substr(0, read.size()));
            EXPECT_GE(writer.Frames(), lines);
            EXPECT_LT(writer.Frames(), frames);
            // What is counted is a prefix of the block, in the statistics of every channel too.
            const std::vector<TChannelStats> stats = writer.Stats();
            ASSERT_EQ(stats.size(), 2u);
            for (const TChannelStats& s : stats) EXPECT_EQ(s.Count, writer.Frames());
            if (lines > 0) {
                std::string expected;
                for (size_t f = 0; f < lines; ++f)
                    expected += std::to_string(codes[2 * f]) + ',' + std::to_string(codes[2 * f + 1]) + '\n';
                EXPECT_EQ(read.substr(headerEnd + 1, expected.size()), expected);
            }
        }
    }
}

}  // namespace
