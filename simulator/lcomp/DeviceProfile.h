// Identity, descriptor contents and signals of a simulated device, and the device-set syntax.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClockModel.h"
#include "Signals.h"

namespace lcompsim {

/// Number of slots the driver library serves.
inline constexpr uint32_t kSlots = 128;

/// Everything needed to plug a device in.
struct DeviceProfile {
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
    std::array<std::optional<SignalSetting>, kInputs> signals{};  ///< overrides of the default signals
    ClockModel clock;  ///< clock error, start latency and delivery
    std::optional<uint32_t> clockFrom;  ///< description only: clock input wired from that slot's output
    std::optional<uint32_t> ttlLine;    ///< description only: TTL input on that line
};

/// Defaults of a board type at a slot; nullopt for a board type the simulator does not model.
std::optional<DeviceProfile> DefaultProfile(uint32_t boardType, uint32_t slot);

/// Empty when the profile fits its board type (text lengths, coefficient count) and its clock
/// model is within limits; else what is wrong.
std::string CheckProfile(const DeviceProfile& profile);

/// Parses the device-set syntax of VEXA_SIM_DEVICES (see lcomp_sim.h); malformed entries are skipped.
std::vector<DeviceProfile> ParseDeviceSet(std::string_view text);

/// The device set to present without explicit plugging: VEXA_SIM_DEVICES when set, else an
/// E14-140 at slot 0 and an L-791 at slot 1.
std::vector<DeviceProfile> DefaultDeviceSet();

/// Default signals of a board type's inputs.
std::array<SignalSetting, kInputs> DefaultSignals(uint32_t boardType);

}  // namespace lcompsim
