// How the modules of an instrument share one timeline; also stored with every block and recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa {

/// Strongest first: `Clock` (the leader passes its conversion clock out and the followers
/// convert on it: frame n is the same instant on every module), `TtlStart` (one TTL pulse starts
/// every module; each runs on its own crystal, whose rate is measured), `None` (a software start:
/// offsets and drift come from the host's arrival times alone). The values are stored in block
/// headers and recordings.
enum class TSyncMode : uint8_t { None = 0, Clock = 1, TtlStart = 2 };

/// "clock", "ttl-start", "none".
std::string_view SyncModeName(TSyncMode Mode);
/// The mode SyncModeName names; nullopt for anything else.
std::optional<TSyncMode> SyncModeFromName(std::string_view Name);

}  // namespace vexa
