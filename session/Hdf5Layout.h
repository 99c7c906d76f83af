// The recording's layout in the file: names, the format version and the blocks table's row,
// shared by the recorder and the reader. The README's "Recordings (HDF5)" describes it for users.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>

#include "BlockHeader.h"
#include "Hdf5Support.h"

namespace vexa {

/// Root attribute `format` and the version of the layout this library writes and reads.
inline constexpr const char* RecordingFormat = "vexa-recording";
inline constexpr uint32_t RecordingFormatVersion = 1;

/// One row of a module's `blocks` table: a block header's per-block fields and where its frames
/// lie in `samples` (the fields that stay the same through the run are attributes).
struct TBlockRow {
    uint64_t Sequence = 0;
    /// Index of the block's first frame among the frames of `samples`.
    uint64_t Row = 0;
    uint64_t FirstFrame = 0;
    uint32_t Frames = 0;
    uint32_t Flags = 0;
    uint64_t LostSamplesBefore = 0;
    int64_t HostMonotonicNs = 0;
    int64_t HostRealtimeNs = 0;
    double RateHz = 0.0;
    double Ppm = 0.0;
    double PpmUncertainty = 0.0;
    int64_t T0MonotonicNs = 0;
    int64_t T0RealtimeNs = 0;
    double T0UncertaintyNs = 0.0;
    friend bool operator==(const TBlockRow&, const TBlockRow&) = default;
};

/// The row of a header stored at Row.
TBlockRow BlockRowOf(const TBlockHeader& Header, uint64_t Row);

namespace hdf5 {

/// Member names of the blocks table, in file order.
inline constexpr const char* BlockRowMembers[] = {
    "sequence", "row", "first_frame", "frames", "flags", "lost_samples_before", "host_monotonic_ns",
    "host_realtime_ns", "rate_hz", "ppm", "ppm_uncertainty", "t0_monotonic_ns", "t0_realtime_ns",
    "t0_uncertainty_ns"};

/// The row as the file stores it: packed, little-endian. Fails naming File.
THandle BlockRowFileType(const std::string& File);
/// The row in memory (TBlockRow); converts from the file type member by member, by name.
THandle BlockRowMemType(const std::string& File);

}  // namespace hdf5

}  // namespace vexa
