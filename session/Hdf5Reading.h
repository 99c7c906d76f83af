// Reads a recording: checks its format, version, types and shapes, and gives each module's
// identity, settings, blocks, codes or volts, frame times and gaps; follows a file that is still
// being written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "Hdf5Layout.h"
#include "RateEstimator.h"
#include "RecordingTypes.h"

namespace vexa {

/// Frames missing from a module's recording: after stored frame Row - 1 the module's frames jump
/// from FirstFrame - LostFrames to FirstFrame.
struct TRecordedGap {
    uint64_t Row = 0;
    uint64_t FirstFrame = 0;
    uint64_t LostFrames = 0;
    friend bool operator==(const TRecordedGap&, const TRecordedGap&) = default;
};

/// What the file says about one module.
struct TRecordedModule {
    TModuleIdentity Identity;
    TModuleSettings Settings;
    TSampleType SampleType = TSampleType::Int16;
    uint64_t TableHash = 0;
    /// The latest time map (Valid false: none was fitted; RateHz is then the nominal rate).
    TRateEstimate TimeMap;
    std::optional<TAlignment> Alignment;
    /// Rows of the blocks table that the file holds whole.
    std::vector<TBlockRow> Blocks;
    /// Frames that the blocks name: the readable part of `samples`.
    uint64_t Frames = 0;
    uint32_t Channels() const { return static_cast<uint32_t>(Settings.ControlWords.size()); }
};

/// An open recording. Opening checks everything the accessors rely on; a file that is not a
/// recording, of another format version, truncated, or with an object of the wrong type or shape
/// is refused with ERecordingError naming the file and the object. A file being written (or left
/// by a writer that was killed) is opened in single-writer/multiple-reader mode; Refresh takes in
/// what was flushed since. Rows of the blocks table that a killed writer had reserved but not yet
/// written (no frames) are left out. HDF5's own error printing is off while it works.
class THdf5Reading {
public:
    explicit THdf5Reading(std::string Path);
    ~THdf5Reading();
    THdf5Reading(const THdf5Reading&) = delete;
    THdf5Reading& operator=(const THdf5Reading&) = delete;

    const std::string& Path() const;
    uint32_t FormatVersion() const;
    const TRunId& RunId() const;
    /// CLOCK_REALTIME, ns, when the file was created.
    int64_t CreatedRealtimeNs() const;

    /// Modules in the order they were added.
    size_t ModuleCount() const;
    const TRecordedModule& Module(size_t Index) const;
    /// Index of the module with that serial; empty when there is none.
    std::optional<size_t> FindModule(const std::string& Serial) const;

    /// Takes in the blocks and the time map flushed since opening or the last Refresh; true when
    /// anything changed.
    bool Refresh();

    /// Codes of stored frames First .. First + Count - 1, frame after frame, one per channel.
    /// int16 reads an E14-140 recording, int32 either; ERecordingError for frames beyond
    /// Module().Frames or an int16 read of int32 codes.
    std::vector<int16_t> Codes16(size_t Module, uint64_t First, uint64_t Count) const;
    std::vector<int32_t> Codes32(size_t Module, uint64_t First, uint64_t Count) const;
    /// The same frames in volts, through each channel's scale.
    std::vector<double> Volts(size_t Module, uint64_t First, uint64_t Count) const;
    /// The module's own index of each stored frame (losses counted).
    std::vector<uint64_t> FrameIndexes(size_t Module, uint64_t First, uint64_t Count) const;
    /// Seconds from the module's frame 0 to each stored frame, at the time map's rate (the nominal
    /// rate when no rate was fitted).
    std::vector<double> FrameSeconds(size_t Module, uint64_t First, uint64_t Count) const;
    /// Where frames are missing, from the blocks' first frames.
    std::vector<TRecordedGap> Gaps(size_t Module) const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace vexa
