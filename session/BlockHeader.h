// The block header: what one block of a module's codes is and where it lies in time. One fixed
// little-endian record, the same for every store and transport of blocks: a message is this
// header followed by the codes, and a recording's blocks table holds the same fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FileStream.h"
#include "SyncMode.h"

namespace vexa {

/// The module family; it fixes the sample type (E14-140: int16, L-791: int32).
enum class TModuleKind : uint8_t { E140 = 1, L791 = 2 };
/// How the codes of a frame are stored.
enum class TSampleType : uint8_t { Int16 = 1, Int32 = 2 };

/// A run's identity: 16 random bytes, unique across hosts without any coordination.
using TRunId = std::array<uint8_t, 16>;

/// Flag bits of TBlockHeader::Flags.
namespace BlockFlags {
/// The first frame is not where the previous block of the module ended (frames were lost).
inline constexpr uint32_t GapBefore = 1u << 0;
/// The module reported samples lost before the block (the driver's ring was overrun).
inline constexpr uint32_t Overrun = 1u << 1;
/// The host clocks were read for the block (false for a replay).
inline constexpr uint32_t HostTimeValid = 1u << 2;
/// The rate and t0 fields hold a fit of the module's rate.
inline constexpr uint32_t RateValid = 1u << 3;
inline constexpr uint32_t Known = GapBefore | Overrun | HostTimeValid | RateValid;
}  // namespace BlockFlags

/// One block of consecutive frames of one module: frames x channels codes follow it.
struct TBlockHeader {
    TRunId RunId{};
    /// The module's serial number, at most SerialBytes bytes.
    std::string Serial;
    TModuleKind Kind = TModuleKind::E140;
    TSampleType SampleType = TSampleType::Int16;
    TSyncMode SyncMode = TSyncMode::None;
    uint32_t Flags = 0;
    /// Counts the module's blocks in the run from 0; a jump means a block went missing.
    uint64_t Sequence = 0;
    /// The module's index of the first frame, lost frames counted: a loss shows as a jump.
    uint64_t FirstFrame = 0;
    uint32_t Frames = 0;
    /// Codes per frame (logical channels).
    uint32_t Channels = 0;
    uint64_t LostSamplesBefore = 0;
    /// ControlTableHash of the module's control table.
    uint64_t TableHash = 0;
    /// CLOCK_MONOTONIC_RAW and CLOCK_REALTIME, ns, when the host read the block's last frame.
    int64_t HostMonotonicNs = 0;
    int64_t HostRealtimeNs = 0;
    /// The module's measured timeline (TRateEstimate): frame n at T0 + n / RateHz.
    double RateHz = 0.0;
    double Ppm = 0.0;
    double PpmUncertainty = 0.0;
    int64_t T0MonotonicNs = 0;
    int64_t T0RealtimeNs = 0;
    double T0UncertaintyNs = 0.0;

    friend bool operator==(const TBlockHeader&, const TBlockHeader&) = default;
};

/// A header that cannot be encoded or decoded: the message says which field and why.
class EBlockHeaderError : public Exception {
public:
    using Exception::Exception;
};

/// Encoding: "VXBH", then the version and the header's size as uint16, then the fields in the
/// order of TBlockHeader (the serial NUL-padded to SerialBytes, the three enumerations as bytes
/// and a zero byte before Flags), all little-endian, with no padding. Offsets are documented in
/// the README ("Recordings (HDF5)", block header).
inline constexpr std::array<uint8_t, 4> BlockHeaderMagic{'V', 'X', 'B', 'H'};
inline constexpr uint16_t BlockHeaderVersion = 1;
inline constexpr size_t BlockHeaderSize = 152;
inline constexpr size_t SerialBytes = 16;

/// The header's bytes; EBlockHeaderError for a serial longer than SerialBytes or holding a NUL.
std::array<uint8_t, BlockHeaderSize> EncodeBlockHeader(const TBlockHeader& Header);
/// Reads a header from the start of Bytes (the payload may follow). EBlockHeaderError when the
/// bytes are too few, the magic, version or size differ, an enumeration or flag is unknown, the
/// reserved byte is not 0, frames or channels are 0, the sample type does not fit the kind, or a
/// double is not finite.
TBlockHeader DecodeBlockHeader(std::span<const uint8_t> Bytes);

/// Bytes of one code.
size_t SampleBytes(TSampleType Type);
/// The sample type of a module family.
TSampleType SampleTypeOf(TModuleKind Kind);
/// Bytes of the codes that follow a header: frames x channels x sample size.
uint64_t PayloadBytes(const TBlockHeader& Header);

/// FNV-1a 64 over the control words, each as 4 little-endian bytes: tells a receiver whether two
/// blocks were taken under the same table.
uint64_t ControlTableHash(std::span<const uint32_t> Words);

/// "E14-140", "L-791" (the sync modes' names are in SyncMode.h).
std::string_view ModuleKindName(TModuleKind Kind);
std::optional<TModuleKind> ModuleKindFromName(std::string_view Name);

/// A new random run id.
TRunId NewRunId();
/// The run id as 32 lower-case hexadecimal digits.
std::string RunIdText(const TRunId& Id);
/// The run id from 32 hexadecimal digits; empty for any other text.
std::optional<TRunId> RunIdFromText(std::string_view Text);

}  // namespace vexa
