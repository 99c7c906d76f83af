// Blocks through a real nats-server (JetStream, file storage, 127.0.0.1, a free port, a scratch
// store): published by the session's publisher sink, collected into one recording and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlockCollector.h"
#include "BlockMessage.h"
#include "Hdf5Reading.h"
#include "NatsServer.h"
#include "PublishSink.h"
#include "Transport.h"
#include "TransportTestSupport.h"

namespace vexa::session {
namespace {

using namespace std::chrono_literals;
using natstest::TNatsServer;
using natstest::TScratch;

// Stream settings shared by every test: one stream named VEXA that takes each subject under
// "daq.", so all the daq.test.* subjects published below land in it.
transport::TStreamSettings Stream()
{
    transport::TStreamSettings s;
    s.Stream = "VEXA";
    s.Subjects = "daq.>";
    return s;
}

// Consumer settings for a durable consumer, "collect" unless named otherwise, filtered to the same
// subjects. With AckWait at 2 s, JetStream delivers a message again if it is not acknowledged
// within 2 s.
transport::TConsumerSettings Consumer(const std::string& Durable = "collect")
{
    transport::TConsumerSettings c;
    c.Durable = Durable;
    c.FilterSubject = "daq.>";
    c.AckWait = 2000ms;
    return c;
}

// Connects with empty access settings, as the plain servers here ask for none.
std::unique_ptr<transport::TTransport> Connect(const TNatsServer& Server)
{
    return transport::ConnectTransport(Server.Url(), {}, "vexa-tests");
}

/// Collects until the file holds Frames frames over all modules (or a hang ends).
struct TCollecting {
    // Declaration order matters: Link is built from Transport in the initializer list, and
    // Collector is built from *Link. Members are destroyed in reverse order, so the collector goes
    // first, then the link, then the transport.
    std::unique_ptr<transport::TTransport> Transport;
    std::unique_ptr<transport::TConsumerLink> Link;
    std::vector<std::string> Warnings;
    std::unique_ptr<TBlockCollector> Collector;

    // The collector is made in the body, after Link exists. Its warning callback captures this and
    // appends each warning to Warnings, which the tests then match by index.
    TCollecting(const TNatsServer& Server, const std::string& Path, TCollectorOptions Options = {},
                const std::string& Durable = "collect")
        : Transport(Connect(Server)), Link(Transport->Consumer(Stream(), Consumer(Durable)))
    {
        Collector = std::make_unique<TBlockCollector>(Path, *Link, Options,
                                                      [this](const std::string& w) { Warnings.push_back(w); });
    }
    // Steps the collector for up to 50 ms at a time until Done holds, and returns what
    // natstest::WaitFor returns for that predicate.
    bool Until(const std::function<bool()>& Done)
    {
        return natstest::WaitFor([&] {
            Collector->Step(50ms);
            return Done();
        });
    }
};

/// Reads every stored frame of a module and checks it against the pattern: frame indexes from
/// the blocks table, codes from the pattern of those indexes.
void ExpectPattern(const THdf5Reading& File, size_t Module, uint32_t Salt)
{
    // Codes are laid out frame by frame, so code c of stored frame i is at i * channels + c. The
    // expected code comes from the recorded frame index, not from i, so frames that follow a gap
    // are checked against their true frame numbers.
    const TRecordedModule& m = File.Module(Module);
    const auto codes = File.Codes16(Module, 0, m.Frames);
    const auto frames = File.FrameIndexes(Module, 0, m.Frames);
    const uint32_t channels = m.Channels();
    size_t wrong = 0;
    for (uint64_t i = 0; i < m.Frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            if (codes[i * channels + c] != natstest::Code(frames[i], c, Salt)) ++wrong;
    EXPECT_EQ(wrong, 0u) << m.Identity.Serial;
}

// M1 gets five plain blocks and then one lossy block; M2 gets only the five plain blocks. Both
// must be stored whole, in order, with M1's gap and time map kept.
TEST(ThroughServer, TwoModulesPublishedReachOneRecordingWholeAndInOrder)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    TPublishOptions options;
    options.Subject = "daq.test.M1";
    // The payload bound is 4 channels times 2 bytes per int16 code times 100 frames, so each
    // message carries at most 100 frames.
    options.MaxMessageBytes = BlockHeaderSize + 4 * 2 * 100;  // 100 frames a message
    TPublishSink first(transport->Publisher(Stream()), options);
    options.Subject = "daq.test.M2";
    TPublishSink second(transport->Publisher(Stream()), options);
    first.Begin(natstest::Module("M1"));
    second.Begin(natstest::Module("M2"));
    // Blocks of several lengths, one split into three messages, one with frames lost inside.
    uint64_t frame = 0;
    // The block lengths sum to 452, which is frame after the loop; the 250-frame block needs three
    // messages under the 100-frame bound.
    for (uint64_t frames : {1u, 37u, 250u, 100u, 64u}) {
        auto b1 = natstest::Block(frame, frames, 4, 1);
        first.Block(b1.Info, b1.Codes);
        auto b2 = natstest::Block(frame, frames, 4, 2);
        second.Block(b2.Info, b2.Codes);
        frame += frames;
    }
    // Starts at frame 452. Frames 452..471 are kept, 30 frames are lost, and the last 30 codes
    // belong to frames 502..531.
    auto lossy = natstest::Block(frame, 50, 4, 1);  // frames frame..frame+49, 30 lost after the 20th
    lossy.Info.Gaps = {{20, 30}};
    // Rewrites the codes after the loss with the frame indexes they stand for, so that
    // ExpectPattern, which reads indexes from the blocks table, finds them correct.
    for (uint64_t f = 20; f < 50; ++f)
        for (uint32_t c = 0; c < 4; ++c) lossy.Codes[f * 4 + c] = natstest::Code(frame + 30 + f, c, 1);
    first.Block(lossy.Info, lossy.Codes);
    // The first module's run ends with the whole run's timeline, the second's without one.
    TStreamSummary summary;
    // 452 + 50 = 502, the number of frames M1 stores.
    summary.Frames = frame + 50;
    // These values come back unchanged in M1's TimeMap checked below: rate 25000.5, 20 ppm, and
    // the two T0 times.
    summary.Rate = {true, 25000.5, 25000.0, 20.0, 0.5, 123456789, 80.0, 1781550000000000000};
    first.End(summary);
    second.End({});
    // After End, each sink must report every message acknowledged, none dropped and none left
    // pending.
    for (const TPublishSink* sink : {&first, &second}) {
        const TPublishReport r = sink->Report();
        EXPECT_TRUE(r.ModuleAcknowledged);
        EXPECT_TRUE(r.EndAcknowledged);
        EXPECT_EQ(r.Acknowledged, r.Messages);
        EXPECT_TRUE(r.Dropped.empty());
        EXPECT_TRUE(r.Unacknowledged.empty());
    }
    // One message each for the 1-, 37-, 100- and 64-frame blocks and three for the 250-frame
    // block. The expected count is two for the lossy block, although its 50 frames fit under the
    // size bound.
    EXPECT_EQ(first.Report().Messages, 1u + 1 + 3 + 1 + 1 + 2);

    const std::string path = dir.File("run.h5");
    {
        TCollecting c(server, path);
        // 2 * 452 + 50 = 954 frames: 452 for M2 and 502 for M1.
        ASSERT_TRUE(c.Until([&] { return c.Collector->Frames() == 2 * frame + 50; }));
        c.Collector->Finish();
        EXPECT_TRUE(c.Warnings.empty());
        // The loss inside the block splits it: the part after the loss follows a gap.
        EXPECT_EQ(c.Collector->Modules().at("M1").Gaps, 1u);
        EXPECT_EQ(c.Collector->Modules().at("M1").LostFrames, 30u);
        EXPECT_EQ(c.Collector->Modules().at("M2").Gaps, 0u);
    }
    THdf5Reading file(path);
    ASSERT_EQ(file.ModuleCount(), 2u);
    // The modules are looked up by serial, so their order in the file is not assumed.
    const size_t m1 = *file.FindModule("M1");
    const size_t m2 = *file.FindModule("M2");
    EXPECT_EQ(file.Module(m1).Frames, frame + 50);
    EXPECT_EQ(file.Module(m2).Frames, frame);
    EXPECT_EQ(file.Module(m1).Identity.Name, "E140");
    EXPECT_EQ(file.Module(m1).Settings.NominalRateHz, 25000.0);
    ExpectPattern(file, m1, 1);
    ExpectPattern(file, m2, 2);
    const TRateEstimate& map = file.Module(m1).TimeMap;
    EXPECT_TRUE(map.Valid);
    EXPECT_EQ(map.RateHz, 25000.5);
    EXPECT_EQ(map.Ppm, 20.0);
    EXPECT_EQ(map.T0MonotonicNs, 123456789);
    EXPECT_EQ(map.T0RealtimeNs, 1781550000000000000);
    // M2 ended with an empty summary, so it has no valid time map.
    EXPECT_FALSE(file.Module(m2).TimeMap.Valid);
    const auto gaps = file.Gaps(m1);
    ASSERT_EQ(gaps.size(), 1u);
    // frame + 50 = 502, the first frame index after the 30 lost ones.
    EXPECT_EQ(gaps[0].FirstFrame, frame + 50);
    EXPECT_EQ(gaps[0].LostFrames, 30u);
    EXPECT_TRUE(file.Gaps(m2).empty());
    const auto& rows = file.Module(m1).Blocks;
    // Each row's Sequence equals its position, so the blocks were stored in order with none
    // missing or repeated.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Sequence, i);
}

// JetStream drops a message whose Nats-Msg-Id was already stored, and reports it as a duplicate to
// the publisher.
TEST(ThroughServer, ARepublishedIdIsStoredOnce)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    auto link = transport->Publisher(Stream());
    // The fields are subject, message id, headers and body. Sending it twice with the same id
    // tests deduplication.
    transport::TOutgoingMessage m{"daq.test.dup", "run/serial/7", {{"Vexa-Type", "block"}}, {1, 2, 3}};
    ASSERT_TRUE(link->Send(1, m));
    ASSERT_TRUE(link->Send(2, m));
    m.Id = "run/serial/8";
    ASSERT_TRUE(link->Send(3, m));
    std::vector<transport::TPublishOutcome> outcomes;
    // Outcomes can arrive in several batches, so they are gathered until all three are in.
    ASSERT_TRUE(natstest::WaitFor([&] {
        for (auto& o : link->Outcomes(50ms)) outcomes.push_back(o);
        return outcomes.size() == 3;
    }));
    // Outcomes may come back in any order, so they are sorted by the token given to Send.
    std::sort(outcomes.begin(), outcomes.end(), [](const auto& a, const auto& b) { return a.Token < b.Token; });
    EXPECT_TRUE(outcomes[0].Stored && !outcomes[0].Duplicate);
    EXPECT_TRUE(outcomes[1].Stored && outcomes[1].Duplicate);
    EXPECT_TRUE(outcomes[2].Stored && !outcomes[2].Duplicate);

    auto consumer = transport->Consumer(Stream(), Consumer());
    std::vector<std::string> received;
    // Waits until at least two arrive. The result is not asserted, so the comparison below shows
    // exactly what came, including a third, repeated id.
    natstest::WaitFor([&] {
        for (auto& r : consumer->Fetch(10, 100ms)) {
            received.push_back(*r->Header("Nats-Msg-Id"));
            r->Ack();
        }
        return received.size() >= 2;
    }, 3);
    EXPECT_EQ(received, (std::vector<std::string>{"run/serial/7", "run/serial/8"}));
}

// Begin is acknowledged before the server stops, so the announcement is not part of the buffering
// under test.
TEST(ThroughServer, PublisherBuffersWhileTheServerIsAwayAndReportsExactlyWhatItDropped)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    TPublishOptions options;
    options.Subject = "daq.test.B1";
    options.MaxMessageBytes = BlockHeaderSize + 4 * 2 * 100;
    // Room for exactly five full 100-frame messages while no acknowledgment comes.
    options.BufferBytes = 5 * (BlockHeaderSize + 4 * 2 * 100);  // five messages of 100 frames
    options.AckTimeout = 500ms;
    TPublishSink sink(transport->Publisher(Stream()), options);
    sink.Begin(natstest::Module("B1"));
    ASSERT_TRUE(natstest::WaitFor([&] { return sink.Report().ModuleAcknowledged; }));

    // TNatsServer::Stop keeps the port, so the later Start brings the server back where this
    // sink's connection looks for it.
    server.Stop();
    // Blocks 0..4 fill the buffer and blocks 5..7 do not fit. That gives one dropped range:
    // sequences 5 to 7, first frame 500, 300 frames.
    for (uint64_t i = 0; i < 8; ++i) {
        auto b = natstest::Block(i * 100, 100, 4);
        sink.Block(b.Info, b.Codes);  // returns at once: queued or dropped
    }
    TPublishReport r = sink.Report();
    ASSERT_EQ(r.Dropped.size(), 1u);
    EXPECT_EQ(r.Dropped[0], (TSequenceRange{5, 7, 500, 300}));
    EXPECT_EQ(r.DroppedFrames(), 300u);
    EXPECT_EQ(r.Acknowledged, 0u);

    server.Start();
    // Only the five buffered blocks reach the restarted server.
    ASSERT_TRUE(natstest::WaitFor([&] { return sink.Report().Acknowledged == 5; }));
    for (uint64_t i = 8; i < 10; ++i) {
        auto b = natstest::Block(i * 100, 100, 4);
        sink.Block(b.Info, b.Codes);
    }
    sink.End({});
    r = sink.Report();
    // Ten blocks in all; three were dropped, so 7 are acknowledged, 7 * 100 = 700 frames.
    EXPECT_EQ(r.Messages, 10u);
    EXPECT_EQ(r.Acknowledged, 7u);
    EXPECT_EQ(r.AcknowledgedFrames, 700u);
    EXPECT_TRUE(r.Unacknowledged.empty());

    // The collector sees the sequence jump from 4 to 8 and marks the gap: exactly the frames dropped.
    const std::string path = dir.File("run.h5");
    {
        TCollecting c(server, path);
        // Blocks 0..4 and 8..9: 700 frames.
        ASSERT_TRUE(c.Until([&] { return c.Collector->Frames() == 700; }));
        c.Collector->Finish();
        EXPECT_EQ(c.Collector->Modules().at("B1").Gaps, 1u);
        EXPECT_EQ(c.Collector->Modules().at("B1").LostFrames, 300u);
    }
    THdf5Reading file(path);
    ASSERT_EQ(file.Gaps(0).size(), 1u);
    // The 300 lost frames are 500..799, and the next stored frame is 800.
    EXPECT_EQ(file.Gaps(0)[0], (TRecordedGap{500, 800, 300}));
    // Row 5 is the first block after the drop, the one starting at frame 800.
    EXPECT_NE(file.Module(0).Blocks[5].Flags & BlockFlags::GapBefore, 0u);
    ExpectPattern(file, 0, 0);
}

// Each bad message is sent right after a good block of G1 is stored. The collector must refuse
// each one once, with a warning naming its subject and reason, and keep every good frame.
TEST(ThroughServer, MalformedMessagesAreRefusedOnceAndAffectNothingElse)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    TPublishOptions options;
    options.Subject = "daq.test.G1";
    TPublishSink good(transport->Publisher(Stream()), options);
    good.Begin(natstest::Module("G1"));
    auto raw = transport->Publisher(Stream());

    // A well-formed block of G1 to damage in several ways.
    TBlockHeader h;
    // Same run and serial as the good sink, 4 channels, 10 frames, and a hash of the control table
    // {0, 1, 2, 3}: as published this header is acceptable, so each variant below differs in one
    // field only.
    h.RunId = good.RunId();
    h.Serial = "G1";
    h.Channels = 4;
    h.Frames = 10;
    h.Sequence = 1000;
    h.FirstFrame = 1000000;
    h.TableHash = ControlTableHash(std::vector<uint32_t>{0, 1, 2, 3});
    // 10 frames times 4 channels = 40 codes.
    const std::vector<int16_t> codes(40, 1);
    const auto valid = EncodeBlockMessage(h, std::span<const int16_t>(codes));
    auto truncated = valid;
    // Drops 2 bytes, one int16 code, so the body no longer matches the size its header states.
    truncated.resize(valid.size() - 2);
    auto badMagic = valid;
    badMagic[0] = 'X';
    TBlockHeader otherTable = h;
    // Flips one bit of the table hash, so it no longer matches the announced control table.
    otherTable.TableHash ^= 1;
    TBlockHeader stranger = h;
    stranger.Serial = "NOBODY";
    TBlockHeader otherRun = h;
    otherRun.RunId = NewRunId();
    // Not in the list below. It is sent only after the good blocks are stored, so its first frame,
    // 0, lies behind frames already recorded.
    TBlockHeader backwards = h;
    backwards.FirstFrame = 0;
    backwards.Sequence = 2000;
    struct TBad {
        std::string Type;
        std::vector<uint8_t> Data;
        std::string Reason;
    };
    // Each entry holds a type header (empty means none at all), a body, and a text the warning for
    // it must contain. Warnings are matched by position, so the order counts.
    const std::vector<TBad> bad = {
        {"", {1, 2, 3}, "no Vexa-Type header"},
        {"weather", {1}, "unknown message type 'weather'"},
        {"block", truncated, "bytes of codes where the header names"},
        {"block", badMagic, "bad block header"},
        {"block", EncodeBlockMessage(otherTable, std::span<const int16_t>(codes)), "another control table"},
        {"block", EncodeBlockMessage(stranger, std::span<const int16_t>(codes)), "never announced"},
        {"module", {'x', '=', '1'}, "module announcement"},
        {"block", EncodeBlockMessage(otherRun, std::span<const int16_t>(codes)), "one run per module"},
    };
    uint64_t frame = 0;
    // Eight rounds of a 40-frame good block, so frame ends at 320.
    for (size_t i = 0; i < bad.size(); ++i) {
        auto b = natstest::Block(frame, 40, 4);
        good.Block(b.Info, b.Codes);
        frame += 40;
        // Stored before the bad message, so that the module is known when that one comes.
        ASSERT_TRUE(natstest::WaitFor([&] { return good.Report().Acknowledged == i + 1; }));
        // Each bad message gets its own subject and id, so its warning can be traced back to it
        // and deduplication cannot drop it.
        transport::TOutgoingMessage m{"daq.test.bad" + std::to_string(i), "bad/" + std::to_string(i), {}, bad[i].Data};
        // With an empty type no header is set, which gives the first case, "no Vexa-Type header".
        if (!bad[i].Type.empty()) m.Headers = {{"Vexa-Type", bad[i].Type}};
        ASSERT_TRUE(raw->Send(i, m));
    }
    good.End({});
    ASSERT_EQ(good.Report().Acknowledged, bad.size());

    const std::string path = dir.File("run.h5");
    {
        TCollecting c(server, path);
        // Waits for both conditions. On failure, the frames seen and every warning are printed.
        const bool all = c.Until([&] { return c.Collector->Frames() == frame && c.Collector->Refused() == bad.size(); });
        std::string warnings;
        for (const std::string& w : c.Warnings) warnings += w + "\n";
        ASSERT_TRUE(all) << c.Collector->Frames() << " frames of " << frame << ", refused:\n" << warnings;
        // After the good blocks: a block of G1 whose frames go back is refused too.
        transport::TOutgoingMessage m{"daq.test.back", "bad/back", {{"Vexa-Type", "block"}},
                                      EncodeBlockMessage(backwards, std::span<const int16_t>(codes))};
        ASSERT_TRUE(raw->Send(100, m));
        ASSERT_TRUE(c.Until([&] { return c.Collector->Refused() == bad.size() + 1; }));
        c.Collector->Finish();
        // Eight refusals plus the backwards block: nine warnings.
        ASSERT_EQ(c.Warnings.size(), bad.size() + 1);
        for (size_t i = 0; i < bad.size(); ++i) {
            const std::string& w = c.Warnings[i];
            EXPECT_NE(w.find("daq.test.bad" + std::to_string(i)), std::string::npos) << w;
            EXPECT_NE(w.find(bad[i].Reason), std::string::npos) << w;
        }
        EXPECT_NE(c.Warnings.back().find("before the end of the blocks stored"), std::string::npos) << c.Warnings.back();
    }
    {
        // Refused messages were terminated: a collector started again gets none of them.
        TCollecting again(server, path);
        // Several steps give the server time to deliver anything that was left.
        for (int i = 0; i < 5; ++i) again.Collector->Step(100ms);
        again.Collector->Finish();
        EXPECT_TRUE(again.Warnings.empty());
        EXPECT_EQ(again.Collector->Refused(), 0u);
    }
    THdf5Reading file(path);
    ASSERT_EQ(file.ModuleCount(), 1u);
    EXPECT_EQ(file.Module(0).Frames, frame);
    // With no gaps and every pattern correct, no bad message changed the stored blocks.
    EXPECT_TRUE(file.Gaps(0).empty());
    ExpectPattern(file, 0, 0);
}

// Ten blocks of 30 frames are stored on the server before any collector starts.
TEST(ThroughServer, RestartedCollectorContinuesTheFileWithoutGapOrDuplicate)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    TPublishOptions options;
    options.Subject = "daq.test.R1";
    TPublishSink sink(transport->Publisher(Stream()), options);
    sink.Begin(natstest::Module("R1"));
    for (uint64_t i = 0; i < 10; ++i) {
        auto b = natstest::Block(i * 30, 30, 4);
        sink.Block(b.Info, b.Codes);
    }
    ASSERT_TRUE(natstest::WaitFor([&] { return sink.Report().Acknowledged == 10; }));
    const std::string path = dir.File("run.h5");
    {
        // Stores the announcement and three blocks and dies before acknowledging them: the file
        // holds them (its recorder closes), the server will deliver them again.
        TCollectorOptions o;
        // A batch of 4 and an hour-long flush interval keep the first collector from acknowledging
        // anything within this test.
        o.Batch = 4;
        o.FlushInterval = std::chrono::hours(1);
        TCollecting c(server, path, o);
        // The announcement and three blocks: 3 * 30 = 90 frames.
        ASSERT_EQ(c.Collector->Step(2000ms), 4u);
        EXPECT_EQ(c.Collector->Frames(), 90u);
    }
    for (uint64_t i = 10; i < 20; ++i) {
        auto b = natstest::Block(i * 30, 30, 4);
        sink.Block(b.Info, b.Codes);
    }
    sink.End({});
    {
        // Opens the same file again and uses the same durable consumer, so the three
        // unacknowledged blocks come back.
        TCollecting c(server, path);
        EXPECT_TRUE(c.Collector->Appended());
        // 17 * 30 = 510 new frames: all 20 blocks minus the three the first collector already
        // stored.
        ASSERT_TRUE(c.Until([&] { return c.Collector->Frames() == 17 * 30; }));
        // Extra steps so that anything still due arrives before Finish and would show as extra
        // frames or duplicates.
        for (int i = 0; i < 3; ++i) c.Collector->Step(100ms);
        c.Collector->Finish();
        // The three blocks delivered again are counted as duplicates, not stored twice.
        EXPECT_EQ(c.Collector->Modules().at("R1").Duplicates, 3u);
        EXPECT_EQ(c.Collector->Modules().at("R1").Gaps, 0u);
        EXPECT_EQ(c.Collector->Frames(), 17u * 30);
    }
    THdf5Reading file(path);
    // 20 blocks of 30 frames = 600, with no gaps.
    EXPECT_EQ(file.Module(0).Frames, 600u);
    EXPECT_EQ(file.Module(0).Blocks.size(), 20u);
    EXPECT_TRUE(file.Gaps(0).empty());
    ExpectPattern(file, 0, 0);
}

TEST(ThroughServer, MessagesHeldAcrossAServerRestartCanStillBeAcknowledged)
{
    // A collector holds the messages of a batch until its blocks are flushed; the server may
    // restart between, and the consumer is bound again on the next fetch. The held messages
    // stay usable, and the ones delivered again after the restart are the same, in order.
    // Acknowledging a held message runs inside libnats, which no sanitizer here instruments:
    // ctest also runs this test under memcheck (transport_held_messages_memcheck).
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    TPublishOptions options;
    options.Subject = "daq.test.H1";
    TPublishSink sink(transport->Publisher(Stream()), options);
    sink.Begin(natstest::Module("H1"));
    for (uint64_t i = 0; i < 3; ++i) {
        auto b = natstest::Block(i * 10, 10, 4);
        sink.Block(b.Info, b.Codes);
    }
    sink.End({});
    // Checked right after End, with no wait.
    ASSERT_EQ(sink.Report().Acknowledged, sink.Report().Messages);
    const size_t messages = 5;  // the announcement, three blocks, the run's end

    auto consumer = Connect(server);
    auto link = consumer->Consumer(Stream(), Consumer());
    std::vector<std::unique_ptr<transport::TReceivedMessage>> held;
    // Fetched but not acknowledged.
    ASSERT_TRUE(natstest::WaitFor([&] {
        for (auto& m : link->Fetch(16, 200ms)) held.push_back(std::move(m));
        return held.size() == messages;
    }));

    server.Stop();
    server.Start();
    std::vector<std::unique_ptr<transport::TReceivedMessage>> again;
    ASSERT_TRUE(natstest::WaitFor([&] {
        for (auto& m : link->Fetch(16, 200ms)) again.push_back(std::move(m));
        // Waits for at least five, so that any extra redelivery shows in the exact count below.
        return again.size() >= messages;
    }));
    ASSERT_EQ(again.size(), messages);
    for (size_t i = 0; i < held.size(); ++i) {
        // Stream sequences start at 1, and both deliveries give the five messages in the same
        // order with equal bodies.
        EXPECT_EQ(held[i]->StreamSequence(), i + 1);
        EXPECT_EQ(again[i]->StreamSequence(), i + 1);
        EXPECT_TRUE(std::ranges::equal(held[i]->Data(), again[i]->Data()));
        held[i]->Ack();
        again[i]->Ack();
    }
    held.clear();
    again.clear();
    // Acknowledged: nothing comes again.
    EXPECT_TRUE(link->Fetch(16, 3000ms).empty());
}

TEST(ThroughServer, ModuleJoiningAfterTheRecordingStartedIsAdded)
{
    TScratch dir;
    TNatsServer server(dir.Path() / "server");
    auto transport = Connect(server);
    const std::string path = dir.File("run.h5");
    // The collector runs before any module is announced.
    TCollecting c(server, path);
    TPublishOptions options;
    options.Subject = "daq.test.J1";
    TPublishSink early(transport->Publisher(Stream()), options);
    early.Begin(natstest::Module("J1"));
    auto b = natstest::Block(0, 100, 4, 1);
    early.Block(b.Info, b.Codes);
    ASSERT_TRUE(c.Until([&] { return c.Collector->Frames() == 100; }));

    options.Subject = "daq.test.J2";
    TPublishSink late(transport->Publisher(Stream()), options);
    // J2 has 3 channels, unlike J1's 4, so the recording must take a module with another shape.
    late.Begin(natstest::Module("J2", 3));
    auto l = natstest::Block(0, 70, 3, 2);
    late.Block(l.Info, l.Codes);
    b = natstest::Block(100, 100, 4, 1);
    early.Block(b.Info, b.Codes);
    early.End({});
    late.End({});
    // 200 frames of J1 plus 70 of J2.
    ASSERT_TRUE(c.Until([&] { return c.Collector->Frames() == 270; }));
    c.Collector->Finish();
    THdf5Reading file(path);
    ASSERT_EQ(file.ModuleCount(), 2u);
    EXPECT_EQ(file.Module(*file.FindModule("J1")).Frames, 200u);
    EXPECT_EQ(file.Module(*file.FindModule("J2")).Frames, 70u);
    ExpectPattern(file, *file.FindModule("J1"), 1);
    ExpectPattern(file, *file.FindModule("J2"), 2);
}

TEST(ThroughServer, AccessIsRequiredWhereTheServerAsksForIt)
{
    struct TCase {
        const char* Name;
        std::string Config;
        transport::TAccess Good;
        transport::TAccess Wrong;
    };
    transport::TAccess user;
    user.User = "lab";
    user.Password = "pw-7f3a";
    transport::TAccess wrongUser = user;
    wrongUser.Password = "pw-wrong-91";
    transport::TAccess token;
    token.Token = "tok-5e2b";
    transport::TAccess wrongToken;
    wrongToken.Token = "tok-wrong-17";
    const std::vector<TCase> cases = {
        {"user", "authorization { user: lab, password: pw-7f3a }\n", user, wrongUser},
        {"token", "authorization { token: tok-5e2b }\n", token, wrongToken},
    };
    // Each case gets its own scratch folder and a server that requires access.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratch dir;
        TNatsServer server(dir.Path() / c.Name, c.Config);
        // Both no access and wrong access must be refused.
        for (const transport::TAccess& refused : {transport::TAccess{}, c.Wrong}) {
            try {
                transport::ConnectTransport(server.Url(), refused, "vexa-tests");
                ADD_FAILURE() << "connected without the right access";
            } catch (const transport::ETransportError& e) {
                const std::string what = e.what();
                // The error must name the cause and the server URL.
                EXPECT_NE(what.find("authorization"), std::string::npos) << what;
                EXPECT_NE(what.find(server.Url()), std::string::npos) << what;
                // Empty strings are skipped because find("") matches at 0 in any text. The error
                // must contain none of the passwords or tokens.
                for (const std::string& secret : {c.Wrong.Password, c.Wrong.Token, c.Good.Password, c.Good.Token}) {
                    if (!secret.empty()) {
                        EXPECT_EQ(what.find(secret), std::string::npos) << what;
                    }
                }
            }
        }
        // With the right access a message is published and stored.
        auto transport = transport::ConnectTransport(server.Url(), c.Good, "vexa-tests");
        auto link = transport->Publisher(Stream());
        ASSERT_TRUE(link->Send(1, {"daq.test.a", "a/1", {}, {1}}));
        std::vector<transport::TPublishOutcome> outcomes;
        ASSERT_TRUE(natstest::WaitFor([&] {
            // Reassigned on each poll, not appended. There is only one send, so the first
            // non-empty batch holds its outcome.
            outcomes = link->Outcomes(100ms);
            return !outcomes.empty();
        }));
        EXPECT_TRUE(outcomes[0].Stored);
    }
}

}  // namespace
}  // namespace vexa::session
