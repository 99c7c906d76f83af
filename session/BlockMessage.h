// Blocks as messages between hosts: a module's announcement (what it is and how it measures),
// sent once before its blocks, then one message per block: the block header and its codes. The
// README ("Blocks between hosts") documents subjects, headers and ids.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "BlockHeader.h"
#include "RateEstimator.h"
#include "RecordingTypes.h"

namespace vexa {

/// Message header naming what a message holds: MessageTypeBlock or MessageTypeModule.
inline constexpr const char* MessageTypeHeader = "Vexa-Type";
inline constexpr const char* MessageTypeBlock = "block";
inline constexpr const char* MessageTypeModule = "module";
inline constexpr const char* MessageTypeEnd = "end";

/// A module as a publisher announces it before its first block: a collector adds it to its
/// recording from this alone.
struct TModuleAnnouncement {
    TRunId RunId{};
    TModuleIdentity Identity;
    TModuleSettings Settings;
    friend bool operator==(const TModuleAnnouncement&, const TModuleAnnouncement&) = default;
};

/// A module's run as its publisher ends it: the whole run's measured timeline (a short run's
/// blocks may carry none), for the recording's time map.
struct TRunEnd {
    TRunId RunId{};
    std::string Serial;
    /// Blocks (sequence numbers) the run made, and its frames delivered and samples lost.
    uint64_t Blocks = 0;
    uint64_t Frames = 0;
    uint64_t LostSamples = 0;
    TRateEstimate Rate;
    friend bool operator==(const TRunEnd& a, const TRunEnd& b)
    {
        const auto rate = [](const TRateEstimate& r) {
            return std::tie(r.Valid, r.RateHz, r.NominalRateHz, r.Ppm, r.PpmUncertainty, r.T0MonotonicNs, r.T0UncertaintyNs,
                            r.T0RealtimeNs);
        };
        return a.RunId == b.RunId && a.Serial == b.Serial && a.Blocks == b.Blocks && a.Frames == b.Frames &&
               a.LostSamples == b.LostSamples && rate(a.Rate) == rate(b.Rate);
    }
};

/// A message that is not what it claims: the text says what is wrong.
class EMessageError : public Exception {
public:
    using Exception::Exception;
};

/// "<run id>/<serial>/<sequence>": the id under which the server stores a block once.
std::string BlockMessageId(const TBlockHeader& Header);
/// "<run id>/<serial>/module".
std::string ModuleMessageId(const TModuleAnnouncement& Announcement);

/// The header's bytes followed by the codes, little-endian (int16 or int32 as the header's
/// sample type says). EBlockHeaderError when the codes are not Frames x Channels.
std::vector<uint8_t> EncodeBlockMessage(const TBlockHeader& Header, std::span<const int16_t> Codes);
std::vector<uint8_t> EncodeBlockMessage(const TBlockHeader& Header, std::span<const int32_t> Codes);

/// A block message read back: its header and its codes' bytes (a view into the message).
struct TBlockMessage {
    TBlockHeader Header;
    std::span<const uint8_t> Payload;
};
/// EBlockHeaderError for a bad header; EMessageError when the codes' size is not the one the
/// header names.
TBlockMessage DecodeBlockMessage(std::span<const uint8_t> Bytes);

/// Text lines "name=value": format, run_id, serial, kind, name, revision, control_words,
/// calibration, channel_names, nominal_rate_hz, sync_mode (lists separated by ';').
std::vector<uint8_t> EncodeModuleAnnouncement(const TModuleAnnouncement& Announcement);
/// EMessageError naming the line or field that is missing or wrong.
TModuleAnnouncement DecodeModuleAnnouncement(std::span<const uint8_t> Bytes);

/// "<run id>/<serial>/end".
std::string RunEndMessageId(const TRunEnd& End);
/// Text lines "name=value": format, run_id, serial, blocks, frames, lost_samples, rate_valid,
/// rate_hz, nominal_rate_hz, ppm, ppm_uncertainty, t0_monotonic_ns, t0_uncertainty_ns,
/// t0_realtime_ns.
std::vector<uint8_t> EncodeRunEnd(const TRunEnd& End);
/// EMessageError naming the field that is missing or wrong.
TRunEnd DecodeRunEnd(std::span<const uint8_t> Bytes);

}  // namespace vexa
