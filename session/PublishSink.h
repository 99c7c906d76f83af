// The publisher: every block of a measurement becomes a message (block header + codes) sent
// through the transport from a thread of its own, so that the scan never waits for the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BlockMessage.h"
#include "BlockSequencer.h"
#include "BlockSink.h"
#include "Transport.h"

namespace vexa::session {

struct TPublishOptions {
    /// Empty: DefaultSubject of this host and the module's serial.
    std::string Subject;
    /// The buffer for blocks not yet acknowledged: this many seconds of the module's data at its
    /// nominal rate (BufferBytes, when not 0, gives it in bytes).
    double BufferSeconds = 10.0;
    uint64_t BufferBytes = 0;
    /// Messages sent and not yet acknowledged at most.
    size_t Window = 64;
    /// A message not acknowledged within this time is sent again (the server drops the
    /// duplicate if the first copy was stored after all).
    std::chrono::milliseconds AckTimeout{2000};
    /// At the end, how long to wait for the buffer to empty before giving up on what is left.
    std::chrono::milliseconds DrainTimeout{10000};
    /// Largest message; a longer block is sent as several, each with its own header.
    uint32_t MaxMessageBytes = 256 * 1024;
    /// The run's id (a new random one when not given).
    std::optional<TRunId> RunId;
};

/// "daq.<host>.<serial>", each name made a single subject token (no '.', '*', '>' or spaces).
std::string DefaultSubject(const std::string& Host, const std::string& Serial);
/// This machine's host name.
std::string HostName();

/// Consecutive messages (sequence numbers First..Last) of a module, and the frames they held.
struct TSequenceRange {
    uint64_t FirstSequence = 0;
    uint64_t LastSequence = 0;
    uint64_t FirstFrame = 0;
    uint64_t Frames = 0;
    friend bool operator==(const TSequenceRange&, const TSequenceRange&) = default;
};

/// What became of the blocks.
struct TPublishReport {
    uint64_t Messages = 0;       ///< block messages made (sequence numbers given)
    uint64_t Acknowledged = 0;   ///< block messages the server stored (Duplicates among them)
    uint64_t Duplicates = 0;     ///< acknowledged as already stored (a resend after a lost ack)
    uint64_t Resent = 0;         ///< sends repeated after no acknowledgement came in time
    uint64_t AcknowledgedFrames = 0;
    /// Refused because the buffer was full (the newest blocks are dropped: what the buffer holds
    /// is the continuation of what the server has).
    std::vector<TSequenceRange> Dropped;
    /// Still unacknowledged when the drain time ran out at the end.
    std::vector<TSequenceRange> Unacknowledged;
    bool ModuleAcknowledged = false;
    bool EndAcknowledged = false;  ///< the run's end (TRunEnd), sent by End
    std::string LastError;       ///< the last reason a send failed, for the summary
    uint64_t DroppedMessages() const;
    uint64_t DroppedFrames() const;
    uint64_t UnacknowledgedMessages() const;
    uint64_t UnacknowledgedFrames() const;
};

/// Publishes blocks: Begin announces the module (TModuleAnnouncement), each Block becomes one
/// message per run of consecutive frames and per MaxMessageBytes, with the id
/// "<run>/<serial>/<sequence>". Block only encodes and queues: a thread sends, awaits the
/// acknowledgements in a window, resends what was not acknowledged in time and in order (after a
/// server restart too), and keeps at most the buffer; past it new blocks are dropped and counted
/// exactly. End sends the run's end (TRunEnd: the whole run's measured timeline) and waits up to
/// DrainTimeout for the rest.
class TPublishSink : public TBlockSink {
public:
    TPublishSink(std::unique_ptr<transport::TPublisherLink> Link, TPublishOptions Options);
    ~TPublishSink() override;
    TPublishSink(const TPublishSink&) = delete;
    TPublishSink& operator=(const TPublishSink&) = delete;

    void Begin(const TStreamDescription& Description) override;
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    void End(const TStreamSummary& Summary) override;

    /// So far (all of it after End).
    TPublishReport Report() const;
    const TRunId& RunId() const { return FRunId; }
    /// The subject the blocks go to (known from Begin on when it is the default).
    const std::string& Subject() const { return FOptions.Subject; }
    /// Bytes the buffer holds at most.
    uint64_t BufferLimit() const { return FLimit; }

private:
    struct TEntry;
    void Queue(const TBlockHeader& Header, std::vector<uint8_t> Bytes);
    void Run();
    void Stop();

    std::unique_ptr<transport::TPublisherLink> FLink;
    TPublishOptions FOptions;
    TRunId FRunId{};
    std::optional<TBlockSequencer> FSequencer;
    TBlockHeader FTemplate;
    uint64_t FNextSequence = 0;
    uint32_t FMaxFrames = 1;
    uint64_t FLimit = 0;
    std::vector<int32_t> FWide;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TEntry>> FQueue;
    uint64_t FQueuedBytes = 0;
    uint64_t FNextToken = 1;
    bool FStopping = false;
    std::chrono::steady_clock::time_point FDrainDeadline;
    TPublishReport FReport;
    std::thread FThread;
};

}  // namespace vexa::session
