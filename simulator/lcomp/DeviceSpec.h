// Identity, descriptor contents and signals of a simulated device, and the device-set syntax.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Signals.h"

namespace lcompsim {

/// Number of slots the driver library serves.
inline constexpr uint32_t kSlots = 128;

/// Everything needed to plug a device in.
struct DeviceSpec {
    uint32_t slot = 0;
    uint32_t boardType = 0;
    std::string serial;
    std::string name;
    char revision = 'B';
    std::string dspType;
    bool dacFitted = true;
    uint32_t quartz = 0;
    std::array<float, 16> koefAdc{};  ///< offsets of every range, then the scales (E14-140: 4 + 4)
    std::array<float, 4> koefDac{};
    std::array<std::optional<SignalSpec>, kInputs> signals{};  ///< overrides of the default signals
};

/// Defaults of a board type at a slot; nullopt for a board type the simulator does not model.
std::optional<DeviceSpec> DefaultSpec(uint32_t boardType, uint32_t slot);

/// Empty when the spec fits its board type (text lengths, coefficient count); else what is wrong.
std::string CheckSpec(const DeviceSpec& spec);

/// Parses the device-set syntax of VEXA_SIM_DEVICES (see lcomp_sim.h); malformed entries are skipped.
std::vector<DeviceSpec> ParseDeviceSet(std::string_view text);

/// The device set to present without explicit plugging: VEXA_SIM_DEVICES when set, else an
/// E14-140 at slot 0 and an L-791 at slot 1.
std::vector<DeviceSpec> DefaultDeviceSet();

/// Default signals of a board type's inputs.
std::array<SignalSpec, kInputs> DefaultSignals(uint32_t boardType);

}  // namespace lcompsim
