/*
 * Holds the process-wide simulator state: the shared clock, clock wires and TTL lines between
 * slots, the plugged device models, a queue of one-time injected failures, per-slot counters, and
 * the last requests made at each slot. Get creates the single instance on first use and publishes
 * it so a static guard can stop all producer threads at exit. Device objects call TakeFailure at
 * the start of their entries and write Record* results here; test controls plug, unplug, wire and
 * reset through the public methods. Each group of state has its own mutex, and device models are
 * copied out under slotsM_ so work on them runs without that lock.
 */
#include "Simulator.h"

#include <lcomp_sim.h>

#include <algorithm>
#include <cstring>

#include "E140Model.h"
#include "L791Model.h"

namespace lcompsim {

namespace {

// Searched linearly by OpByName with an exact, case-sensitive match on the entry name.
constexpr std::pair<std::string_view, Op> kOpNames[] = {
    {"CreateInstance", Op::CreateInstance},
    {"QueryInterface", Op::QueryInterface},
    {"OpenLDevice", Op::OpenLDevice},
    {"CloseLDevice", Op::CloseLDevice},
    {"GetSlotParam", Op::GetSlotParam},
    {"ReadPlataDescr", Op::ReadPlataDescr},
    {"RequestBufferStream", Op::RequestBufferStream},
    {"FillDAQparameters", Op::FillDAQparameters},
    {"SetParametersStream", Op::SetParametersStream},
    {"InitStartLDeviceEx", Op::InitStartLDeviceEx},
    {"StartLDeviceEx", Op::StartLDeviceEx},
    {"StopLDeviceEx", Op::StopLDeviceEx},
    {"IoAsync", Op::IoAsync},
};

std::atomic<Simulator*> g_instance{nullptr};

// Stops the producer threads when the process exits, before anything they use goes away.
struct ExitGuard {
    // Runs during static destruction; if Get was never called the pointer is null and nothing is
    // done. The acquire load pairs with the release store in Get.
    ~ExitGuard()
    {
        if (Simulator* sim = g_instance.load(std::memory_order_acquire)) sim->Shutdown();
    }
} exitGuard;

}  // namespace

std::optional<Op> OpByName(std::string_view name)
{
    for (const auto& [n, op] : kOpNames)
        if (n == name) return op;
    return std::nullopt;
}

std::shared_ptr<DeviceModel> MakeDeviceModel(const DeviceProfile& profile, SimClock& clock)
{
    switch (profile.boardType) {
    case BOARD_TYPE_E140:
        return std::make_shared<E140Model>(profile, clock);
    case BOARD_TYPE_L791:
        return std::make_shared<L791Model>(profile, clock);
    default:
        return nullptr;
    }
}

Simulator& Simulator::Get()
{
    // Never destroyed: objects a client still holds at exit keep working.
    static Simulator* instance = [] {
        auto* sim = new Simulator;
        g_instance.store(sim, std::memory_order_release);
        return sim;
    }();
    return *instance;
}

Simulator::Simulator() { PlugDefaults(); }

void Simulator::PlugDefaults()
{
    const auto set = DefaultDeviceSet();
    // Plug results are not checked here; a profile that fails leaves its slot empty.
    for (const DeviceProfile& profile : set) Plug(profile);
    // Wires once every device is in: a clock wire checks the device at its other end.
    for (const DeviceProfile& profile : set) {
        if (profile.clockFrom) WireClock(*profile.clockFrom, profile.slot);
        if (profile.ttlLine) WireTtl(*profile.ttlLine, profile.slot);
    }
}

namespace {

bool IsL791(const std::shared_ptr<DeviceModel>& model) { return model && model->BoardType() == BOARD_TYPE_L791; }

}  // namespace

int Simulator::WireClock(uint32_t from, uint32_t to)
{
    // A device cannot clock itself; from equal to to is refused.
    if (from >= kSlots || to >= kSlots || from == to) return LCOMPSIM_EINVAL;
    // The L-791 has neither a clock output nor an external clock input.
    if (IsL791(Device(from)) || IsL791(Device(to))) return LCOMPSIM_EINVAL;
    // The wire change is stamped with the current time, and Kick wakes producers waiting on the
    // clock.
    clockWires_.Wire(from, to, clock_.NowUs());
    clock_.Kick();
    return LCOMPSIM_OK;
}

int Simulator::CutClock(uint32_t to)
{
    if (to >= kSlots) return LCOMPSIM_EINVAL;
    clockWires_.Cut(to, clock_.NowUs());
    clock_.Kick();
    return LCOMPSIM_OK;
}

int Simulator::WireTtl(uint32_t line, uint32_t slot)
{
    if (line >= kTtlLines || slot >= kSlots) return LCOMPSIM_EINVAL;
    ttlLines_.Listen(line, slot);
    return LCOMPSIM_OK;
}

int Simulator::UnwireTtl(uint32_t slot)
{
    if (slot >= kSlots) return LCOMPSIM_EINVAL;
    ttlLines_.Unlisten(slot);
    return LCOMPSIM_OK;
}

int Simulator::FireTtlLine(uint32_t line)
{
    if (line >= kTtlLines) return LCOMPSIM_EINVAL;
    const uint64_t now = clock_.NowUs();
    // Listeners whose slot is empty are skipped.
    for (const uint32_t slot : ttlLines_.Listeners(line))
        if (auto model = Device(slot)) model->FireTtlAt(now);
    // Woken once every input has the edge: no stream sees the line before another.
    clock_.Kick();
    return LCOMPSIM_OK;
}

int Simulator::DriveTtlLine(uint32_t line, int32_t slot, uint32_t bit)
{
    if (line >= kTtlLines || slot < -1 || slot >= static_cast<int32_t>(kSlots) || bit >= kDioBits)
        return LCOMPSIM_EINVAL;
    // Slot -1 passes no slot to TtlLines.
    ttlLines_.Drive(line, slot < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(slot)), bit);
    return LCOMPSIM_OK;
}

void Simulator::DioRose(uint32_t slot, uint16_t rising)
{
    // Each line fires through FireTtlLine, with its own time reading and Kick.
    for (const uint32_t line : ttlLines_.LinesDrivenBy(slot, rising)) FireTtlLine(line);
}

int Simulator::ExtClock(uint32_t slot, uint32_t pulses)
{
    auto model = Device(slot);
    // Device returns null both for an empty slot and for one out of range; the range decides the
    // code, for example ENODEV for an empty slot 1 and EINVAL for a slot at kSlots or above.
    if (!model) return slot < kSlots ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
    if (clockWires_.Source(slot)) return LCOMPSIM_ESTATE;
    model->ExtClock(pulses);
    return LCOMPSIM_OK;
}

std::shared_ptr<DeviceModel> Simulator::Device(uint32_t slot)
{
    if (slot >= kSlots) return nullptr;
    std::lock_guard lock(slotsM_);
    // Returns a copy of the pointer, so the caller keeps the model alive even if the slot is
    // unplugged meanwhile.
    return slots_[slot];
}

int Simulator::Plug(const DeviceProfile& profile)
{
    // Any problem reported by CheckProfile refuses the profile.
    if (!CheckProfile(profile).empty()) return LCOMPSIM_EINVAL;
    // Built before slotsM_ is taken; if the slot turns out taken, the new model is dropped and
    // EBUSY returned.
    auto model = MakeDeviceModel(profile, clock_);
    if (!model) return LCOMPSIM_EINVAL;
    std::lock_guard lock(slotsM_);
    if (slots_[profile.slot]) return LCOMPSIM_EBUSY;
    slots_[profile.slot] = std::move(model);
    return LCOMPSIM_OK;
}

int Simulator::Unplug(uint32_t slot)
{
    if (slot >= kSlots) return LCOMPSIM_EINVAL;
    std::shared_ptr<DeviceModel> model;
    {
        std::lock_guard lock(slotsM_);
        model = std::move(slots_[slot]);
    }
    if (!model) return LCOMPSIM_ENODEV;
    // Called after slotsM_ is released.
    model->Unplug();
    return LCOMPSIM_OK;
}

void Simulator::Reset()
{
    // Unplugs every slot first; ENODEV results for empty slots are ignored.
    for (uint32_t slot = 0; slot < kSlots; ++slot) Unplug(slot);
    clockWires_.Clear(clock_.NowUs());
    ttlLines_.Clear();
    ClearFailures();
    ResetCounters();
    {
        std::lock_guard lock(recordsM_);
        for (auto& r : records_) r = SlotRecords{};
    }
    // Back to real time before the defaults are plugged and wired.
    clock_.SetManual(false);
    PlugDefaults();
}

void Simulator::Shutdown()
{
    std::array<std::shared_ptr<DeviceModel>, kSlots> models;
    {
        std::lock_guard lock(slotsM_);
        // The slots are copied under the lock, then streams are halted outside it.
        models = slots_;
    }
    for (const auto& m : models)
        if (m) m->HaltStreams();
}

int Simulator::AddFailure(std::string_view operation, int32_t slot, int32_t stream)
{
    const auto op = OpByName(operation);
    // Slot and stream -1 mean any; for example ("OpenLDevice", -1, -1) fails the next open at any
    // slot, while an unknown name, slot -2 or a slot at kSlots is EINVAL.
    if (!op || slot < -1 || slot >= static_cast<int32_t>(kSlots) || stream < -1) return LCOMPSIM_EINVAL;
    std::lock_guard lock(failM_);
    failures_.push_back({*op, slot, stream});
    return LCOMPSIM_OK;
}

size_t Simulator::PendingFailures()
{
    std::lock_guard lock(failM_);
    return failures_.size();
}

void Simulator::ClearFailures()
{
    std::lock_guard lock(failM_);
    failures_.clear();
}

bool Simulator::TakeFailure(Op op, uint32_t slot, int64_t stream)
{
    std::lock_guard lock(failM_);
    // Queue order decides: the first matching failure is removed, so two queued failures for the
    // same call fail two successive calls.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != op) continue;
        if (it->slot != -1 && static_cast<uint32_t>(it->slot) != slot) continue;
        // Calls without a stream pass -1, so a failure queued with a stream number never matches
        // them.
        if (it->stream != -1 && it->stream != stream) continue;
        failures_.erase(it);
        return true;
    }
    return false;
}

void Simulator::ResetCounters()
{
    // liveRefs is left alone because objects still alive decrement it on release; zeroing it would
    // make those decrements wrap below zero.
    for (auto& c : counters_) {
        c.opens = 0;
        c.closes = 0;
        c.addRefs = 0;
        c.releases = 0;
        c.created = 0;
        c.freed = 0;
    }
}

void Simulator::RecordAdc(uint32_t slot, const ADC_PAR_0& in, const ADC_PAR_0& out)
{
    std::lock_guard lock(recordsM_);
    auto& r = records_[slot];
    r.haveAdc = true;
    r.adcIn = in;
    r.adcOut = out;
}

void Simulator::RecordDac(uint32_t slot, const void* in, const void* out, size_t bytes)
{
    // Clamped to the size of the arrays the record is copied into.
    bytes = std::min(bytes, sizeof(DAC_PAR_0));
    std::lock_guard lock(recordsM_);
    auto& r = records_[slot];
    r.haveDac = true;
    r.dacBytes = bytes;
    // Zeroed first so a shorter record leaves zeros, not bytes of an earlier longer one, after its
    // end.
    r.dacIn.fill(0);
    r.dacOut.fill(0);
    std::memcpy(r.dacIn.data(), in, bytes);
    std::memcpy(r.dacOut.data(), out, bytes);
}

void Simulator::RecordAsync(uint32_t slot, const ASYNC_PAR& par)
{
    // Only the first kAsyncKinds request kinds are kept; others are dropped without error.
    if (par.Head.ParamKind >= kAsyncKinds) return;
    std::lock_guard lock(recordsM_);
    auto& slotRecord = records_[slot].async[par.Head.ParamKind];
    // Each kind's record is allocated on its first request and overwritten afterwards.
    if (!slotRecord) slotRecord = std::make_unique<ASYNC_PAR>();
    *slotRecord = par;
}

void Simulator::RecordBuffer(uint32_t slot, uint32_t stream, uint32_t requested, uint32_t granted)
{
    // Only streams 1 and 2 are recorded; index 0 of the arrays stays unused.
    if (stream < 1 || stream > 2) return;
    std::lock_guard lock(recordsM_);
    auto& r = records_[slot];
    r.haveBuffer[stream] = true;
    r.bufferRequested[stream] = requested;
    r.bufferGranted[stream] = granted;
}

}  // namespace lcompsim
