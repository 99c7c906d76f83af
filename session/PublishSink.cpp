/*
 * Turns a measurement's blocks into transport messages and sends them from a thread of the sink's
 * own. Begin builds the header template and the size limits, queues the module announcement and
 * starts Run. Block splits each sequencer segment into messages of at most FMaxFrames frames, and
 * Queue appends them under FMutex, dropping any that would push the buffered block bytes past
 * FLimit. Run sends a window of the oldest entries, matches the transport's outcomes to entries by
 * token, resends on timeout or refusal, and pops stored entries from the front. End queues the
 * run's end; Stop sets the drain deadline and joins the thread; whatever blocks are still queued
 * are then reported as unacknowledged.
 */
#include "PublishSink.h"

#include <algorithm>

#include <unistd.h>

#include "ControlTable.h"
#include "StreamModule.h"

namespace vexa::session {

namespace {

using TSteady = std::chrono::steady_clock;

// Appends a message to a list of ranges, joining it to the last range when it follows it.
void AddToRanges(std::vector<TSequenceRange>& ranges, uint64_t sequence, uint64_t firstFrame, uint64_t frames)
{
    // Joins only when the sequence directly follows the range's last one: with {3..5} a sequence 6
    // makes {3..6} and adds its frames, while 8 opens a new range {8..8} starting at its own first
    // frame.
    if (!ranges.empty() && ranges.back().LastSequence + 1 == sequence) {
        ranges.back().LastSequence = sequence;
        ranges.back().Frames += frames;
        return;
    }
    ranges.push_back({sequence, sequence, firstFrame, frames});
}

uint64_t SumFrames(const std::vector<TSequenceRange>& ranges)
{
    uint64_t frames = 0;
    for (const TSequenceRange& r : ranges) frames += r.Frames;
    return frames;
}

uint64_t SumMessages(const std::vector<TSequenceRange>& ranges)
{
    uint64_t n = 0;
    // A range counts Last − First + 1 messages, so {3..6} counts 4.
    for (const TSequenceRange& r : ranges) n += r.LastSequence - r.FirstSequence + 1;
    return n;
}

std::string Token(const std::string& Name)
{
    // An empty name becomes "_" so that no subject token is empty; "lab.pc 1" becomes "lab_pc_1".
    std::string t = Name.empty() ? std::string("_") : Name;
    for (char& c : t)
        if (c == '.' || c == '*' || c == '>' || c == ' ' || c == '\t') c = '_';
    return t;
}

}  // namespace

std::string DefaultSubject(const std::string& Host, const std::string& Serial)
{
    return "daq." + Token(Host) + "." + Token(Serial);
}

std::string HostName()
{
    char name[256] = {};
    // One byte less than the zeroed buffer is handed over, so the name stays terminated even when
    // it is cut short; on failure "localhost" is used.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

uint64_t TPublishReport::DroppedMessages() const { return SumMessages(Dropped); }
uint64_t TPublishReport::UnacknowledgedMessages() const { return SumMessages(Unacknowledged); }

uint64_t TPublishReport::DroppedFrames() const { return SumFrames(Dropped); }
uint64_t TPublishReport::UnacknowledgedFrames() const { return SumFrames(Unacknowledged); }

/// A message waiting in the buffer, from queued until acknowledged.
struct TPublishSink::TEntry {
    uint64_t Token = 0;
    bool Block = true;  ///< false: the module's announcement or the run's end
    bool End = false;   ///< the run's end
    uint64_t Sequence = 0;
    uint64_t FirstFrame = 0;
    uint64_t Frames = 0;
    transport::TOutgoingMessage Message;
    bool Sent = false;
    bool Acked = false;
    TSteady::time_point SentAt;
};

TPublishSink::TPublishSink(std::unique_ptr<transport::TPublisherLink> Link, TPublishOptions Options)
    : FLink(std::move(Link)), FOptions(std::move(Options))
{
    FRunId = FOptions.RunId.value_or(NewRunId());
}

TPublishSink::~TPublishSink() { Stop(); }

void TPublishSink::Begin(const TStreamDescription& Description)
{
    TModuleAnnouncement a;
    a.RunId = FRunId;
    a.Identity = StreamIdentity(Description);
    a.Settings = StreamSettings(Description);
    // Fixed here, before any message is made, so the announcement and every block go to the same
    // subject.
    if (FOptions.Subject.empty()) FOptions.Subject = DefaultSubject(HostName(), a.Identity.Serial);

    FTemplate = TBlockHeader{};
    FTemplate.RunId = FRunId;
    FTemplate.Serial = a.Identity.Serial;
    FTemplate.Kind = a.Identity.Kind;
    FTemplate.SampleType = SampleTypeOf(a.Identity.Kind);
    FTemplate.SyncMode = a.Settings.SyncMode;
    FTemplate.Channels = static_cast<uint32_t>(Description.Table.size());
    FTemplate.TableHash = ControlTableHash(Description.Table);
    // The sequencer starts from the template; the segments it returns carry headers built from it.
    FSequencer.emplace(FTemplate);

    const uint64_t frameBytes = uint64_t{FTemplate.Channels} * SampleBytes(FTemplate.SampleType);
    // Frames per message, at least one: whatever of MaxMessageBytes the header leaves, divided by
    // the bytes of one frame of all channels.
    FMaxFrames = static_cast<uint32_t>(std::max<uint64_t>(1, (FOptions.MaxMessageBytes - BlockHeaderSize) / frameBytes));
    const double rate = a.Settings.NominalRateHz;
    // BufferBytes when given; otherwise BufferSeconds of data at the nominal rate, e.g. 10 s ×
    // 1000 Hz × 32-byte frames = 320000 bytes; without a known rate, 64 MiB.
    FLimit = FOptions.BufferBytes != 0 ? FOptions.BufferBytes
             : rate > 0.0              ? static_cast<uint64_t>(FOptions.BufferSeconds * rate * static_cast<double>(frameBytes))
                                       : uint64_t{64} << 20;
    // At least one whole message always fits.
    FLimit = std::max<uint64_t>(FLimit, FMaxFrames * frameBytes + BlockHeaderSize);

    // The announcement never passes Queue, so the limit cannot drop it and its bytes are not
    // counted in FQueuedBytes.
    auto entry = std::make_shared<TEntry>();
    entry->Block = false;
    entry->Message.Subject = FOptions.Subject;
    entry->Message.Id = ModuleMessageId(a);
    entry->Message.Headers = {{MessageTypeHeader, MessageTypeModule}};
    entry->Message.Data = EncodeModuleAnnouncement(a);
    {
        std::lock_guard lock(FMutex);
        // Tokens start at 1 and grow under FMutex; the transport's outcomes are matched back to
        // entries by them.
        entry->Token = FNextToken++;
        FQueue.push_back(std::move(entry));
    }
    // Started only after the announcement is queued, so the announcement is the first message
    // sent.
    FThread = std::thread([this] { Run(); });
}

void TPublishSink::Block(const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    // Before Begin, or with an empty table, blocks are ignored.
    if (!FSequencer || FTemplate.Channels == 0) return;
    for (const TBlockSegment& segment : FSequencer->Next(Info)) {
        const TBlockHeader& whole = segment.Header;
        // Splits a segment into messages: with FMaxFrames 1000 a 2500-frame segment goes as 1000,
        // 1000 and 500 frames starting at FirstFrame +0, +1000 and +2000, each with a new sequence
        // number.
        for (uint64_t done = 0; done < whole.Frames;) {
            TBlockHeader h = whole;
            h.Frames = static_cast<uint32_t>(std::min<uint64_t>(FMaxFrames, whole.Frames - done));
            h.FirstFrame = whole.FirstFrame + done;
            h.Sequence = FNextSequence++;
            if (done != 0) {
                // The losses were before the first part.
                h.Flags &= ~(BlockFlags::GapBefore | BlockFlags::Overrun);
                h.LostSamplesBefore = 0;
            }
            // FrameOffset and done count frames within Codes, so both are multiplied by the
            // channel count to give sample positions.
            const auto codes = Codes.subspan((segment.FrameOffset + done) * FTemplate.Channels,
                                             uint64_t{h.Frames} * FTemplate.Channels);
            if (FTemplate.SampleType == TSampleType::Int16) {
                Queue(h, EncodeBlockMessage(h, codes));
            } else {
                // The L-791's codes travel 32 bits wide, as a recording stores them.
                FWide.assign(codes.begin(), codes.end());
                // FWide is a member reused from part to part and keeps its capacity between them.
                Queue(h, EncodeBlockMessage(h, std::span<const int32_t>(FWide)));
            }
            done += h.Frames;
        }
    }
}

void TPublishSink::Queue(const TBlockHeader& Header, std::vector<uint8_t> Bytes)
{
    auto entry = std::make_shared<TEntry>();
    entry->Sequence = Header.Sequence;
    entry->FirstFrame = Header.FirstFrame;
    entry->Frames = Header.Frames;
    entry->Message.Subject = FOptions.Subject;
    entry->Message.Id = BlockMessageId(Header);
    entry->Message.Headers = {{MessageTypeHeader, MessageTypeBlock}};
    entry->Message.Data = std::move(Bytes);
    {
        std::lock_guard lock(FMutex);
        ++FReport.Messages;
        // Only block bytes count against the limit; a dropped block has still used its sequence
        // number and counts in Messages, and the thread is not woken for it.
        if (FQueuedBytes + entry->Message.Data.size() > FLimit) {
            AddToRanges(FReport.Dropped, entry->Sequence, entry->FirstFrame, entry->Frames);
            return;
        }
        FQueuedBytes += entry->Message.Data.size();
        entry->Token = FNextToken++;
        FQueue.push_back(std::move(entry));
    }
    // Notified after the lock is released.
    FWake.notify_one();
}

void TPublishSink::Run()
{
    auto retryAfter = TSteady::now();
    // After the server was away or refused a message, only the oldest message is sent until it is
    // stored: a server coming back may refuse the first messages of a burst (its stream not yet
    // ready) and store the later ones, which would put the module's blocks out of order.
    bool careful = false;
    // A change in the link's reconnect count means the server was away, so sending turns careful.
    uint64_t reconnects = FLink->Reconnects();
    for (;;) {
        if (FLink->Reconnects() != reconnects) {
            reconnects = FLink->Reconnects();
            careful = true;
        }
        // The window: the oldest messages, sent or to be sent, in order.
        std::vector<std::shared_ptr<TEntry>> window;
        {
            std::unique_lock lock(FMutex);
            // With nothing queued the thread waits up to 50 ms and ends only when stopping; a
            // queue that still holds entries keeps it running until the drain deadline.
            if (FQueue.empty()) {
                if (FStopping) return;
                FWake.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            if (FStopping && TSteady::now() >= FDrainDeadline) return;
            // Careful sending offers only the oldest entry; otherwise up to Window entries are
            // offered.
            const size_t n = std::min(FQueue.size(), careful ? size_t{1} : FOptions.Window);
            window.assign(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(n));
        }
        const auto now = TSteady::now();
        // No acknowledgement in time: everything from the oldest unacknowledged message on goes
        // again, in order, so that the stream keeps each module's blocks in order.
        if (window.front()->Sent && !window.front()->Acked && now - window.front()->SentAt > FOptions.AckTimeout) {
            // The timeout is judged on the oldest entry only; then every sent, unacknowledged
            // entry of the window is marked unsent and counted as resent.
            for (const auto& e : window)
                if (e->Sent && !e->Acked) {
                    e->Sent = false;
                    std::lock_guard lock(FMutex);
                    ++FReport.Resent;
                }
            careful = true;
        }
        // A failed Send ends the pass, pauses sending for 100 ms and turns careful; the entries
        // after it stay unsent.
        if (now >= retryAfter) {
            for (const auto& e : window) {
                if (e->Sent || e->Acked) continue;
                if (!FLink->Send(e->Token, e->Message)) {
                    retryAfter = TSteady::now() + std::chrono::milliseconds(100);
                    careful = true;
                    break;
                }
                e->Sent = true;
                e->SentAt = TSteady::now();
            }
        }
        // Waits up to 20 ms for answers, before the lock is taken, so Block can keep queueing
        // meanwhile.
        const std::vector<transport::TPublishOutcome> outcomes = FLink->Outcomes(std::chrono::milliseconds(20));
        std::lock_guard lock(FMutex);
        // Answers to messages beyond a careful window of one count too.
        const auto last = FQueue.begin() + static_cast<std::ptrdiff_t>(std::min(FQueue.size(), FOptions.Window));
        for (const transport::TPublishOutcome& o : outcomes) {
            // An answer for a token outside the first Window entries, such as one already popped,
            // or for an entry already stored is ignored.
            const auto it = std::find_if(FQueue.begin(), last, [&](const auto& e) { return e->Token == o.Token; });
            if (it == last || (*it)->Acked) continue;
            TEntry& e = **it;
            if (o.Stored) {
                e.Acked = true;
                // Careful sending ends only when the front of the queue is stored.
                if (&e == FQueue.front().get()) careful = false;
                // The announcement and the run's end only set their flags and are not counted as
                // blocks.
                if (!e.Block) {
                    (e.End ? FReport.EndAcknowledged : FReport.ModuleAcknowledged) = true;
                    continue;
                }
                ++FReport.Acknowledged;
                FReport.AcknowledgedFrames += e.Frames;
                // A duplicate still counts as acknowledged.
                if (o.Duplicate) ++FReport.Duplicates;
            } else {
                // Refused for now (the stream is not there yet, the server is restarting): sent
                // again after a pause.
                FReport.LastError = o.Error;
                // A refusal makes every unstored entry among the first Window unsent and pauses
                // sending for 250 ms.
                for (auto w = FQueue.begin(); w != last; ++w)
                    if (!(*w)->Acked) (*w)->Sent = false;
                retryAfter = TSteady::now() + std::chrono::milliseconds(250);
                careful = true;
            }
        }
        // Entries leave only from the front: an entry stored behind an unstored one stays queued,
        // with its bytes counted, until all before it are stored.
        while (!FQueue.empty() && FQueue.front()->Acked) {
            if (FQueue.front()->Block) FQueuedBytes -= FQueue.front()->Message.Data.size();
            FQueue.pop_front();
        }
    }
}

void TPublishSink::Stop()
{
    {
        std::lock_guard lock(FMutex);
        // The deadline is set only once, so the Stop of the destructor after End does not extend
        // it, and finds no thread left to join.
        if (!FStopping) {
            FStopping = true;
            FDrainDeadline = TSteady::now() + FOptions.DrainTimeout;
        }
    }
    FWake.notify_one();
    if (FThread.joinable()) FThread.join();
}

void TPublishSink::End(const TStreamSummary& Summary)
{
    // Only when Begin ran and the thread still runs; the end entry bypasses the limit, and Blocks
    // is every sequence number given, dropped blocks included.
    if (FSequencer && FThread.joinable()) {
        // The run's end, with the whole run's measured timeline: never dropped, like the
        // announcement.
        TRunEnd end;
        end.RunId = FRunId;
        end.Serial = FTemplate.Serial;
        end.Blocks = FNextSequence;
        end.Frames = Summary.Frames;
        end.LostSamples = Summary.LostSamples;
        end.Rate = Summary.Rate;
        auto entry = std::make_shared<TEntry>();
        entry->Block = false;
        entry->End = true;
        entry->Message.Subject = FOptions.Subject;
        entry->Message.Id = RunEndMessageId(end);
        entry->Message.Headers = {{MessageTypeHeader, MessageTypeEnd}};
        entry->Message.Data = EncodeRunEnd(end);
        std::lock_guard lock(FMutex);
        entry->Token = FNextToken++;
        FQueue.push_back(std::move(entry));
    }
    Stop();
    std::lock_guard lock(FMutex);
    // Rebuilt from what is still queued after the thread stopped.
    FReport.Unacknowledged.clear();
    for (const auto& e : FQueue)
        if (e->Block && !e->Acked) AddToRanges(FReport.Unacknowledged, e->Sequence, e->FirstFrame, e->Frames);
}

TPublishReport TPublishSink::Report() const
{
    std::lock_guard lock(FMutex);
    return FReport;
}

}  // namespace vexa::session
