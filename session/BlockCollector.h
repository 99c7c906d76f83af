// The collector: takes the blocks that publishers sent through the transport, from a durable
// consumer, and writes every module's blocks into one recording; a message is acknowledged only
// once its block is flushed to the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Hdf5Recorder.h"
#include "Transport.h"

namespace vexa::session {

/// What the collector did for one module.
struct TCollectedModule {
    uint64_t Blocks = 0;      ///< stored by this collector
    uint64_t Frames = 0;
    /// Of those, flushed to the file (and acknowledged).
    uint64_t FlushedFrames = 0;
    uint64_t Gaps = 0;        ///< blocks stored after missing frames (marked GapBefore)
    uint64_t LostFrames = 0;  ///< frames missing before those blocks
    uint64_t Duplicates = 0;  ///< messages whose block the file already held (skipped)
    /// Blocks that came after the block behind them was stored with a gap for them (not stored;
    /// each is warned about). The consumer delivers in order, so this stays 0.
    uint64_t Late = 0;
};

struct TCollectorOptions {
    /// A stored block is flushed, and its message acknowledged, at the latest this long after.
    std::chrono::milliseconds FlushInterval{250};
    /// Messages taken per fetch at most.
    size_t Batch = 256;
};

/// Writes the blocks of the consumer's messages into Path: a new recording, or, when the file
/// exists, the recording it holds, continued (THdf5Recorder(Path, AppendTo)). A module joins the
/// recording when its announcement comes (a module message); each block must follow its module's
/// last (its run's end, a module message too, gives the recording the whole run's time map): a
/// sequence number at or below it is a duplicate (acknowledged, skipped), a jump of the
/// first frame is a gap, marked with the GapBefore flag on the block after it. A message that is
/// not a well-formed announcement or block, or that contradicts what the file says of its module
/// (kind, channels, table hash, frames going backwards, another run of a module already
/// recorded), is refused: Warn is told the subject and
/// the reason, and the message is terminated so that it never comes again. Errors of the file are
/// ERecordingError, which end the collection (what was flushed is acknowledged).
class TBlockCollector {
public:
    TBlockCollector(std::string Path, transport::TConsumerLink& Consumer, TCollectorOptions Options,
                    std::function<void(const std::string&)> Warn);
    ~TBlockCollector();
    TBlockCollector(const TBlockCollector&) = delete;
    TBlockCollector& operator=(const TBlockCollector&) = delete;

    /// Takes what comes within Wait, stores it, flushes and acknowledges when due. Returns the
    /// messages handled.
    size_t Step(std::chrono::milliseconds Wait);
    /// Flushes, acknowledges and closes the recording.
    void Finish();

    /// Per module serial.
    const std::map<std::string, TCollectedModule>& Modules() const { return FModules; }
    uint64_t Refused() const { return FRefused; }
    /// True when the file existed and was continued.
    bool Appended() const { return FAppended; }
    /// Frames stored in this session over every module.
    uint64_t Frames() const;

private:
    void Handle(std::unique_ptr<transport::TReceivedMessage> Message);
    void Refuse(transport::TReceivedMessage& Message, const std::string& Reason);
    void AddModule(transport::TReceivedMessage& Message);
    void AddBlock(transport::TReceivedMessage& Message);
    void EndRun(transport::TReceivedMessage& Message);
    void FlushAndAck();

    std::string FPath;
    transport::TConsumerLink& FConsumer;
    TCollectorOptions FOptions;
    std::function<void(const std::string&)> FWarn;
    std::unique_ptr<THdf5Recorder> FRecorder;
    bool FAppended = false;
    std::vector<std::unique_ptr<transport::TReceivedMessage>> FToAck;
    std::chrono::steady_clock::time_point FLastFlush;
    std::map<std::string, TCollectedModule> FModules;
    /// Per module, the sequence numbers (first, last) skipped by a gap in this session.
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> FMissing;
    /// Per module, the run its blocks belong to (from its announcement or its first block in this
    /// session): a recording holds one run per module.
    std::map<std::string, TRunId> FRuns;
    void CheckRun(const std::string& Serial, const TRunId& Run, const std::string& What);
    uint64_t FRefused = 0;
    /// Stream sequences refused in this session: one delivered again (after a reconnection, before
    /// its refusal reached the server) is terminated again without a second warning.
    std::set<uint64_t> FRefusedSequences;
};

}  // namespace vexa::session
