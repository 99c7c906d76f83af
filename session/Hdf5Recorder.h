// Writes a run to one HDF5 file: one group per module with its identity, settings, codes, blocks
// table and time map, written so that the file can be read while it grows and survives the
// writer's death (HDF5's single-writer/multiple-reader mode).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "BlockInfo.h"
#include "RecordingTypes.h"

namespace vexa {

struct THdf5RecorderOptions {
    /// Deflate level of `samples`, 1 to 9 (with the byte shuffle in front); 0 stores codes as
    /// they are.
    int DeflateLevel = 0;
    /// Frames of one chunk of `samples`; 0 chooses about 128 KiB per chunk.
    uint32_t ChunkFrames = 0;
    /// Longest time between two flushes while blocks are appended (at most a second by default).
    std::chrono::milliseconds FlushInterval{1000};
    /// The run's id; a new random one when not given.
    std::optional<TRunId> RunId;
    /// Refuse to replace an existing file.
    bool Exclusive = false;
    /// Joins a block into the row before it while that row holds fewer than this many bytes of
    /// codes and waits for its flush, when the block follows it without a loss (no gap, no
    /// overrun, host times of the same kind) and carries the same rate fit: the row then covers
    /// both, with the host times of the later one (when its last frame was read) and its
    /// sequence number. For blocks that are only what one step read (a row of a few frames
    /// would cost more than its codes); 0 keeps one row per block.
    uint32_t JoinRowBytes = 0;
    /// Joined rows may also span updates of the rate fit, keeping the latest (for readers that
    /// date frames by the time map alone, not by the fit each block was delivered with).
    bool JoinAcrossFits = false;
};

/// Opening an existing recording to append to it (THdf5Recorder(Path, AppendTo)).
struct TAppendTo {};
inline constexpr TAppendTo AppendTo{};

/// One run written to one file. The order is fixed by the single-writer mode: create (or open one
/// to append), add every module, Start, Append blocks, Close. HDF5 lets no object be created once
/// readers may follow the file, so AddModule after Start is refused; AddLateModule adds one all
/// the same by leaving that mode for the moment it takes (the file is flushed, closed and opened
/// again around the new group): a reader that follows the file opens it again to see the new
/// module, and should expect to fail while it is added.
///
/// A block becomes visible to readers, and survives a SIGKILL of the writer, when it is flushed:
/// its codes first, then its row of the blocks table, so a row always names codes that are in
/// the file. Append and Poll flush when FlushInterval has passed since the last flush; Flush and
/// Close flush at once. Errors are ERecordingError naming the file. Not thread-safe: one thread owns it.
class THdf5Recorder {
public:
    /// Creates (or replaces) the file; the root carries the format and its version.
    explicit THdf5Recorder(std::string Path, const THdf5RecorderOptions& Options = {});
    /// Opens an existing recording to append to it, started when it holds a module (else add them
    /// with AddLateModule): its modules are there, each
    /// continuing after its last whole block. What a killed writer left beyond that (codes without
    /// a row, rows without codes) is cut off, the file's single-writer mark is cleared and its end
    /// moved past what its datasets were flushed to.
    /// ERecordingError when the file is not a recording this version writes.
    THdf5Recorder(std::string Path, TAppendTo, const THdf5RecorderOptions& Options = {});
    /// Closes the file; an error at this point is lost (call Close to see it).
    ~THdf5Recorder();
    THdf5Recorder(const THdf5Recorder&) = delete;
    THdf5Recorder& operator=(const THdf5Recorder&) = delete;

    /// Adds a module's group (named by its serial) and returns its index for Append. Settings
    /// left empty get their defaults (CompleteSettings). An alignment makes the module part of an
    /// instrument: its attributes are written, and SetAlignment may update them later.
    size_t AddModule(const TModuleIdentity& Identity, const TModuleSettings& Settings,
                     const std::optional<TAlignment>& Alignment = std::nullopt);
    /// Adds a module whenever it comes (a collector learns its modules as their blocks arrive):
    /// before Start it is AddModule followed by Start; after it, see the class.
    size_t AddLateModule(const TModuleIdentity& Identity, const TModuleSettings& Settings);
    /// Switches to single-writer mode; readers may open the file from here on.
    void Start();

    /// Appends a delivered block of the module: Info.Frames whole frames of codes, frame after
    /// frame, one code per logical channel (int16 for the E14-140, int32 for the L-791). The block
    /// becomes one row of the blocks table, or several when frames were lost inside it. Returns
    /// the sequence number of its last row.
    uint64_t Append(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes);
    uint64_t Append(size_t Module, const TBlockInfo& Info, std::span<const int32_t> Codes);
    /// Appends a block as its header names it (a block that arrived by transport): the serial,
    /// kind, channels and table hash must be the module's, the sequence and first frame must
    /// follow the module's last block. Payload: PayloadBytes(Header) bytes of little-endian codes.
    void AppendBlock(size_t Module, const TBlockHeader& Header, std::span<const uint8_t> Payload);
    /// Sets the module's time map to an estimate made outside the blocks (the whole run's, at its
    /// end); written at the next flush. Ignored when not Valid: the blocks' last estimate stays.
    void SetTimeMap(size_t Module, const TRateEstimate& Estimate);
    /// Updates the module's alignment attributes (added with an alignment only).
    void SetAlignment(size_t Module, const TAlignment& Alignment);

    /// Writes out every appended block and the time map now.
    void Flush();
    /// Flushes when blocks wait and FlushInterval has passed since the last flush. Append does the
    /// same; a loop that waits for blocks calls Poll too, so that the last block before a pause
    /// is flushed in time.
    void Poll();
    /// Flushes and closes the file; nothing can be appended afterwards. Closing twice is allowed.
    void Close();

    const std::string& Path() const;
    const TRunId& RunId() const;
    size_t ModuleCount() const;
    /// Rows of the module's blocks table appended (a row per block unless joined), and of those
    /// the ones flushed: what a reader sees and what a SIGKILL of the writer cannot take away.
    uint64_t AppendedBlocks(size_t Module) const;
    uint64_t FlushedBlocks(size_t Module) const;
    /// The header fields that stay the same for the module through the run.
    const TBlockHeader& HeaderTemplate(size_t Module) const;
    const TModuleIdentity& Identity(size_t Module) const;
    /// The module with that serial; empty when there is none.
    std::optional<size_t> FindModule(const std::string& Serial) const;
    /// The sequence number of the module's last block, and the frame after it; empty and 0 before
    /// its first block.
    std::optional<uint64_t> LastSequence(size_t Module) const;
    uint64_t EndFrame(size_t Module) const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace vexa
