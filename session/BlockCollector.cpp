/*
 * Drains a consumer's messages into one HDF5 recording, keeping statistics, run and gap
 * bookkeeping per module serial. Step fetches a batch and routes each message by its type header
 * to AddModule, AddBlock or EndRun. A message whose handler rejects it is refused and terminated,
 * while a handled one is queued for acknowledgement. FlushAndAck flushes the recorder before
 * acknowledging that queue, so FlushedFrames trails Frames until then. Finish flushes and
 * acknowledges a last time and then closes the recorder.
 */
#include "BlockCollector.h"

#include <filesystem>

#include "BlockMessage.h"

namespace vexa::session {

TBlockCollector::TBlockCollector(std::string Path, transport::TConsumerLink& Consumer, TCollectorOptions Options,
                                 std::function<void(const std::string&)> Warn)
    : FPath(std::move(Path)), FConsumer(Consumer), FOptions(Options), FWarn(std::move(Warn))
{
    // The error code keeps a failed existence check from throwing. Such a failure reads as absent,
    // so a new recording is made with Exclusive set.
    std::error_code ec;
    if (std::filesystem::exists(FPath, ec)) {
        FRecorder = std::make_unique<THdf5Recorder>(FPath, AppendTo);
        FAppended = true;
    } else {
        THdf5RecorderOptions options;
        options.Exclusive = true;
        FRecorder = std::make_unique<THdf5Recorder>(FPath, options);
    }
    FLastFlush = std::chrono::steady_clock::now();
}

TBlockCollector::~TBlockCollector() = default;

uint64_t TBlockCollector::Frames() const
{
    uint64_t frames = 0;
    for (const auto& [serial, m] : FModules) frames += m.Frames;
    return frames;
}

size_t TBlockCollector::Step(std::chrono::milliseconds Wait)
{
    auto messages = FConsumer.Fetch(FOptions.Batch, Wait);
    const size_t n = messages.size();
    for (auto& m : messages) Handle(std::move(m));
    // Flushes only when something awaits acknowledgement. It then flushes once FlushInterval (250
    // ms by default) has passed since the last flush, or as soon as a fetch comes back empty, so a
    // quiet stream does not hold acknowledgements back.
    if (!FToAck.empty() && (std::chrono::steady_clock::now() - FLastFlush >= FOptions.FlushInterval || n == 0))
        FlushAndAck();
    return n;
}

void TBlockCollector::Finish()
{
    FlushAndAck();
    FRecorder->Close();
}

void TBlockCollector::FlushAndAck()
{
    // Flush runs only once the recorder holds a module; the queued acknowledgements go out either
    // way.
    if (FRecorder->ModuleCount() != 0) FRecorder->Flush();
    // Only now are the blocks safe from a crash of this process: their messages may go.
    for (auto& m : FToAck) m->Ack();
    FToAck.clear();
    // Every stored frame is now flushed, so each module's flushed count catches up with its stored
    // count.
    for (auto& [serial, m] : FModules) m.FlushedFrames = m.Frames;
    FLastFlush = std::chrono::steady_clock::now();
}

void TBlockCollector::Refuse(transport::TReceivedMessage& Message, const std::string& Reason)
{
    const uint64_t sequence = Message.StreamSequence();
    // A sequence of 0 is not tracked, so such a message is warned about on every delivery. A
    // tracked sequence seen before is terminated again, without a warning and without counting in
    // FRefused.
    if (sequence != 0 && !FRefusedSequences.insert(sequence).second) {
        Message.Terminate();
        return;
    }
    ++FRefused;
    FWarn("refused a message on " + Message.Subject() + ": " + Reason);
    Message.Terminate();
}

void TBlockCollector::Handle(std::unique_ptr<transport::TReceivedMessage> Message)
{
    // A missing header gives nullopt, which equals none of the types and falls to the last branch.
    const std::optional<std::string> type = Message->Header(MessageTypeHeader);
    try {
        if (type == MessageTypeBlock) {
            AddBlock(*Message);
        } else if (type == MessageTypeModule) {
            AddModule(*Message);
        } else if (type == MessageTypeEnd) {
            EndRun(*Message);
        } else {
            Refuse(*Message, type ? "unknown message type '" + *type + "'" : std::string("no ") + MessageTypeHeader +
                                                                                  " header (not a block or module message)");
            return;
        }
    } catch (const EBlockHeaderError& e) {
        Refuse(*Message, std::string("bad block header: ") + e.what());
        return;
    } catch (const EMessageError& e) {
        Refuse(*Message, e.what());
        return;
    }
    // Only a handled message is queued, to be acknowledged at the next FlushAndAck. Duplicate and
    // late blocks return normally, so they are acknowledged too.
    FToAck.push_back(std::move(Message));
}

void TBlockCollector::CheckRun(const std::string& Serial, const TRunId& Run, const std::string& What)
{
    // The first run seen for a serial, from any message type, is kept for the session. A later
    // message of the same run passes, one of another run is refused.
    const auto [it, added] = FRuns.emplace(Serial, Run);
    if (!added && it->second != Run)
        throw EMessageError(What + " belongs to run " + RunIdText(Run) + ", but the recording holds run " +
                            RunIdText(it->second) + " of " + Serial + " (one run per module and file)");
}

void TBlockCollector::AddModule(transport::TReceivedMessage& Message)
{
    const TModuleAnnouncement a = DecodeModuleAnnouncement(Message.Data());
    TModuleSettings settings;
    try {
        settings = CompleteSettings(a.Identity.Kind, a.Settings, "module " + a.Identity.Serial);
    } catch (const ERecordingError& e) {
        throw EMessageError(e.what());
    }
    CheckRun(a.Identity.Serial, a.RunId, "the announcement of " + a.Identity.Serial);
    // A module already in the recording, from this session or from the appended file, must match
    // in kind, channel count and table hash. A match changes nothing and is acknowledged.
    if (const auto known = FRecorder->FindModule(a.Identity.Serial)) {
        const TBlockHeader& t = FRecorder->HeaderTemplate(*known);
        if (t.Kind != a.Identity.Kind || t.Channels != settings.ControlWords.size() ||
            t.TableHash != ControlTableHash(settings.ControlWords))
            throw EMessageError("module " + a.Identity.Serial +
                                " announced with another kind or control table than the recording holds for it");
        return;  // announced again (a restarted publisher, a redelivery): nothing new
    }
    FRecorder->AddLateModule(a.Identity, settings);
    // operator[] creates the module's zeroed statistics, so it shows in Modules() before its first
    // block.
    FModules[a.Identity.Serial];
}

void TBlockCollector::EndRun(transport::TReceivedMessage& Message)
{
    const TRunEnd e = DecodeRunEnd(Message.Data());
    const auto index = FRecorder->FindModule(e.Serial);
    if (!index) throw EMessageError("end of the run of module " + e.Serial + ", which was never announced");
    CheckRun(e.Serial, e.RunId, "the end of the run of " + e.Serial);
    // The run end's rate becomes the module's time map; each delivery of a run end calls
    // SetTimeMap again.
    FRecorder->SetTimeMap(*index, e.Rate);
}

void TBlockCollector::AddBlock(transport::TReceivedMessage& Message)
{
    TBlockMessage b = DecodeBlockMessage(Message.Data());
    TBlockHeader& h = b.Header;
    const auto index = FRecorder->FindModule(h.Serial);
    if (!index) throw EMessageError("block " + std::to_string(h.Sequence) + " of module " + h.Serial + ", which was never announced");
    const TBlockHeader& t = FRecorder->HeaderTemplate(*index);
    if (h.Kind != t.Kind || h.SampleType != t.SampleType)
        throw EMessageError("block " + std::to_string(h.Sequence) + " of " + h.Serial + " is of another kind than its module");
    if (h.Channels != t.Channels || h.TableHash != t.TableHash)
        throw EMessageError("block " + std::to_string(h.Sequence) + " of " + h.Serial +
                            " was taken under another control table than its module's");
    CheckRun(h.Serial, h.RunId, "block " + std::to_string(h.Sequence) + " of " + h.Serial);
    TCollectedModule& stats = FModules[h.Serial];
    const std::optional<uint64_t> last = FRecorder->LastSequence(*index);
    // A sequence at or below the last stored one is never stored. If it lies inside a recorded
    // missing range it is counted late and warned about; otherwise it counts as a duplicate.
    if (last && h.Sequence <= *last) {
        for (const auto& [from, to] : FMissing[h.Serial])
            if (h.Sequence >= from && h.Sequence <= to) {
                ++stats.Late;
                FWarn("block " + std::to_string(h.Sequence) + " of " + h.Serial + " on " + Message.Subject() +
                      " came after its gap was recorded; not stored");
                return;
            }
        ++stats.Duplicates;
        return;
    }
    const uint64_t end = FRecorder->EndFrame(*index);
    // Frames only move forward: a block overlapping the stored ones is refused.
    if (h.FirstFrame < end)
        throw EMessageError("block " + std::to_string(h.Sequence) + " of " + h.Serial + " starts at frame " +
                            std::to_string(h.FirstFrame) + ", before the end of the blocks stored (" + std::to_string(end) +
                            ")");
    // Example: stored blocks end at frame 1000 with last sequence 7, and block 10 starts at frame
    // 1300. It is flagged, 300 frames count as lost, and sequences 8 to 9 are remembered so they
    // count as late if they ever arrive.
    if (h.FirstFrame > end) {
        // Frames went missing on the way (blocks the publisher dropped): a marked gap.
        h.Flags |= BlockFlags::GapBefore;
        ++stats.Gaps;
        if (last && h.Sequence > *last + 1) FMissing[h.Serial].emplace_back(*last + 1, h.Sequence - 1);
        stats.LostFrames += h.FirstFrame - end;
    }
    FRecorder->AppendBlock(*index, h, b.Payload);
    ++stats.Blocks;
    stats.Frames += h.Frames;
}

}  // namespace vexa::session
