// TTL lines between devices: which synchronisation inputs listen to a line, and which digital
// output drives it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "DeviceProfile.h"

namespace lcompsim {

/// Number of TTL lines a lab's set-up offers.
inline constexpr uint32_t kTtlLines = 8;
/// Digital output lines of a module.
inline constexpr uint32_t kDioBits = 16;

/// Every TTL line of the simulator. Like clock wires, the connections belong to slots and stay
/// while devices are unplugged. Thread-safe.
class TtlLines {
public:
    /// slot's synchronisation input listens to `line` (one line per input).
    void Listen(uint32_t line, uint32_t slot);
    /// slot's input listens to no line.
    void Unlisten(uint32_t slot);
    /// The slots whose inputs listen to `line`.
    std::vector<uint32_t> Listeners(uint32_t line) const;
    /// slot's digital output `bit` drives `line`; nullopt releases the line.
    void Drive(uint32_t line, std::optional<uint32_t> slot, uint32_t bit);
    /// The lines that rising edges of slot's output bits `rising` fire.
    std::vector<uint32_t> LinesDrivenBy(uint32_t slot, uint16_t rising) const;
    /// No connection left.
    void Clear();

private:
    struct Driver {
        uint32_t slot;
        uint32_t bit;
    };

    mutable std::mutex m_;  // guards every member below
    std::array<std::optional<uint32_t>, kSlots> listening_{};
    std::array<std::optional<Driver>, kTtlLines> drivers_{};
};

}  // namespace lcompsim
