// The simulator as a whole: slots, injected failures, counters and records of requests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <ioctl.h>

#include "ClockWires.h"
#include "DeviceModel.h"
#include "DeviceProfile.h"
#include "SimClock.h"
#include "TtlLines.h"

namespace lcompsim {

/// Driver operations that can be made to fail.
enum class Op : int {
    CreateInstance,
    QueryInterface,
    OpenLDevice,
    CloseLDevice,
    GetSlotParam,
    ReadPlataDescr,
    RequestBufferStream,
    FillDAQparameters,
    SetParametersStream,
    InitStartLDeviceEx,
    StartLDeviceEx,
    StopLDeviceEx,
    IoAsync,
};

/// Operation named by its entry name.
std::optional<Op> OpByName(std::string_view name);

/// Counters of one slot (see lcompsim_get_counters).
struct SlotCounters {
    std::atomic<uint32_t> opens{0};
    std::atomic<uint32_t> closes{0};
    std::atomic<uint32_t> addRefs{0};
    std::atomic<uint32_t> releases{0};
    std::atomic<uint32_t> created{0};
    std::atomic<uint32_t> freed{0};
    std::atomic<uint32_t> liveRefs{0};
};

/// Request kinds of IoAsync that are recorded.
inline constexpr uint32_t kAsyncKinds = 16;

/// Last requests made at one slot.
struct SlotRecords {
    bool haveAdc = false;
    ADC_PAR_0 adcIn{};
    ADC_PAR_0 adcOut{};
    bool haveDac = false;
    size_t dacBytes = 0;  ///< size of the device's DAC record (DAC_PAR_0 or the shorter DAC_PAR_1)
    std::array<uint8_t, sizeof(DAC_PAR_0)> dacIn{};
    std::array<uint8_t, sizeof(DAC_PAR_0)> dacOut{};
    std::array<std::unique_ptr<ASYNC_PAR>, kAsyncKinds> async;
    std::array<bool, 3> haveBuffer{};
    std::array<uint32_t, 3> bufferRequested{};
    std::array<uint32_t, 3> bufferGranted{};
};

/// Process-wide simulator. It lives until the process ends; at exit every stream is stopped.
class Simulator {
public:
    /// The instance, created with the default device set on first use.
    static Simulator& Get();

    SimClock& Clock() { return clock_; }
    ClockWires& Wires() { return clockWires_; }

    // Wires between devices; LCOMPSIM_* results (see lcomp_sim.h).
    int WireClock(uint32_t from, uint32_t to);
    int CutClock(uint32_t to);
    int WireTtl(uint32_t line, uint32_t slot);
    int UnwireTtl(uint32_t slot);
    /// One edge on a line: every device listening logs it at the same instant.
    int FireTtlLine(uint32_t line);
    int DriveTtlLine(uint32_t line, int32_t slot, uint32_t bit);
    /// Digital output bits of a slot went from 0 to 1: the lines they drive fire.
    void DioRose(uint32_t slot, uint16_t rising);
    /// Hand pulses at the clock input of a slot; LCOMPSIM_ESTATE while a wire drives it.
    int ExtClock(uint32_t slot, uint32_t pulses);

    /// Device plugged at a slot, or null.
    std::shared_ptr<DeviceModel> Device(uint32_t slot);
    /// Plugs a device; LCOMPSIM_* result.
    int Plug(const DeviceProfile& profile);
    /// Unplugs the device at a slot; LCOMPSIM_* result.
    int Unplug(uint32_t slot);
    /// Default device set, no failures, cleared counters and records, real time.
    void Reset();
    /// Stops every stream (process exit).
    void Shutdown();

    /// Queues a one-time failure; LCOMPSIM_* result.
    int AddFailure(std::string_view operation, int32_t slot, int32_t stream);
    /// Drops every queued failure.
    void ClearFailures();
    /// Queued failures not yet taken.
    size_t PendingFailures();
    /// True (and consumed) when a queued failure matches a call; stream -1 for calls without one.
    bool TakeFailure(Op op, uint32_t slot, int64_t stream);

    /// Counters of a slot (slot < kSlots).
    SlotCounters& Counters(uint32_t slot) { return counters_[slot]; }
    /// Zeroes every counter except the live references.
    void ResetCounters();

    /// Records an ADC parameter record as received and as adjusted.
    void RecordAdc(uint32_t slot, const ADC_PAR_0& in, const ADC_PAR_0& out);
    /// Records a DAC parameter record of `bytes` bytes as received and as adjusted.
    void RecordDac(uint32_t slot, const void* in, const void* out, size_t bytes);
    /// Records an IoAsync request as the device left it.
    void RecordAsync(uint32_t slot, const ASYNC_PAR& par);
    /// Records a buffer request.
    void RecordBuffer(uint32_t slot, uint32_t stream, uint32_t requested, uint32_t granted);
    /// Runs fn on the records of a slot under their lock.
    template <class Fn>
    auto WithRecords(uint32_t slot, Fn fn)
    {
        std::lock_guard lock(recordsM_);
        return fn(records_[slot]);
    }

private:
    Simulator();
    void PlugDefaults();

    SimClock clock_;
    ClockWires clockWires_;
    TtlLines ttlLines_;

    std::mutex slotsM_;  // guards slots_
    std::array<std::shared_ptr<DeviceModel>, kSlots> slots_;

    struct Failure {
        Op op;
        int32_t slot;
        int32_t stream;
    };
    std::mutex failM_;  // guards failures_
    std::vector<Failure> failures_;

    std::array<SlotCounters, kSlots> counters_;

    std::mutex recordsM_;  // guards records_
    std::array<SlotRecords, kSlots> records_;
};

/// Makes the device model of a profile's board type; null for a board type not modelled.
std::shared_ptr<DeviceModel> MakeDeviceModel(const DeviceProfile& profile, SimClock& clock);

}  // namespace lcompsim
