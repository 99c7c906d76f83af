// Exported entry points: the driver factory and the control interface of lcomp_sim.h.
#include <lcomp_sim.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <ifc_ldev.h>

#include "SimLDevice.h"
#include "Simulator.h"

using namespace lcompsim;

namespace {

// How long lcompsim_advance_us waits for the streams to catch up.
constexpr std::chrono::milliseconds kAdvanceTimeout{30000};

// Slot numbers run from 0 to kSlots-1. Entry points that index per-slot records or counters test
// this first.
bool ValidSlot(uint32_t slot) { return slot < kSlots; }

// Writes text into a fixed char field, cutting it to size-1 bytes and zero-filling the rest, so
// the field ends in a NUL. A 10-character serial copied into an 8-byte field keeps 7 characters.
// Callers pass the sizeof of a char array.
void CopyText(char* dst, size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size - 1, text.size()));
}

// Reads a fixed field that may lack a terminating NUL. strnlen stops at size, so a full 8-byte
// field gives 8 characters without reading past its end.
std::string TextOf(const char* src, size_t size) { return std::string(src, strnlen(src, size)); }

// Copies the C struct of lcomp_sim.h into the internal model, field by field, with no checks.
// lcompsim_set_clock checks the result with CheckClockModel.
ClockModel ModelOf(const lcompsim_clock& c)
{
    ClockModel m;
    m.ppm = c.ppm;
    m.wanderPpm = c.wander_ppm;
    m.wanderPeriodS = c.wander_period_s;
    m.startLatencyUs = c.start_latency_us;
    m.quantumUs = c.quantum_us;
    m.jitterUs = c.jitter_us;
    m.lateProbability = c.late_probability;
    m.lateMaxUs = c.late_max_us;
    m.seed = c.seed;
    return m;
}

// The reverse copy. Value-initialising c zeroes any part of the C struct that has no model field.
lcompsim_clock ClockOf(const ClockModel& m)
{
    lcompsim_clock c{};
    c.ppm = m.ppm;
    c.wander_ppm = m.wanderPpm;
    c.wander_period_s = m.wanderPeriodS;
    c.start_latency_us = m.startLatencyUs;
    c.quantum_us = m.quantumUs;
    c.jitter_us = m.jitterUs;
    c.late_probability = m.lateProbability;
    c.late_max_us = m.lateMaxUs;
    c.seed = m.seed;
    return c;
}

// Wraps an entry point so that no C++ exception crosses the C boundary: any throw becomes
// LCOMPSIM_EINTERNAL. fn must return an int status.
template <class Fn>
int Guarded(Fn fn)
{
    try {
        return fn();
    } catch (...) {
        return LCOMPSIM_EINTERNAL;
    }
}

}  // namespace

// Driver factory. It returns a new device object for a plugged slot. It returns null for a slot
// out of range, an empty slot, a failure queued for this operation, or any exception. The object
// is cast to IDaqLDevice* before it converts to the returned LUnknown*.
extern "C" LCOMPSIM_API LUnknown* CreateInstance(uint32_t slot)
{
    try {
        Simulator& sim = Simulator::Get();
        // ValidSlot comes first in the ||, so a bad slot never consumes a failure queued by
        // lcompsim_fail_next.
        if (!ValidSlot(slot) || sim.TakeFailure(Op::CreateInstance, slot, -1)) return nullptr;
        auto model = sim.Device(slot);
        if (!model) return nullptr;
        return static_cast<IDaqLDevice*>(new SimLDevice(std::move(model), sim));
    } catch (...) {
        // Null is the factory's only way to report failure, so every exception ends here.
        return nullptr;
    }
}

extern "C" {

// Fills out with the built-in profile of a board type at a slot. out is zeroed first, so text
// fields and any member not set below are zero. Gives EINVAL when out is null or when
// DefaultProfile has no such board.
int lcompsim_default_device(uint32_t board_type, uint32_t slot, lcompsim_device* out)
{
    return Guarded([&] {
        if (out == nullptr) return LCOMPSIM_EINVAL;
        const auto profile = DefaultProfile(board_type, slot);
        if (!profile) return LCOMPSIM_EINVAL;
        std::memset(out, 0, sizeof *out);
        out->slot = profile->slot;
        out->board_type = profile->boardType;
        CopyText(out->serial, sizeof out->serial, profile->serial);
        CopyText(out->name, sizeof out->name, profile->name);
        out->revision = profile->revision;
        CopyText(out->dsp_type, sizeof out->dsp_type, profile->dspType);
        out->dac_fitted = profile->dacFitted ? 1 : 0;
        out->quartz = profile->quartz;
        // std::copy takes its length from the profile's arrays, so the C arrays must be at least
        // as long.
        std::copy(profile->koefAdc.begin(), profile->koefAdc.end(), out->koef_adc);
        std::copy(profile->koefDac.begin(), profile->koefDac.end(), out->koef_dac);
        out->clock = ClockOf(profile->clock);
        return LCOMPSIM_OK;
    });
}

// Builds a profile from the C description and returns the simulator's Plug status unchanged.
// ModelOf does no checking here.
int lcompsim_plug(const lcompsim_device* device)
{
    return Guarded([&] {
        if (device == nullptr) return LCOMPSIM_EINVAL;
        DeviceProfile profile;
        profile.slot = device->slot;
        profile.boardType = device->board_type;
        // TextOf bounds each read by the field's size, so a name that fills its whole field
        // without a NUL is taken whole.
        profile.serial = TextOf(device->serial, sizeof device->serial);
        profile.name = TextOf(device->name, sizeof device->name);
        profile.revision = device->revision;
        profile.dspType = TextOf(device->dsp_type, sizeof device->dsp_type);
        profile.dacFitted = device->dac_fitted != 0;
        profile.quartz = device->quartz;
        std::copy(std::begin(device->koef_adc), std::end(device->koef_adc), profile.koefAdc.begin());
        std::copy(std::begin(device->koef_dac), std::end(device->koef_dac), profile.koefDac.begin());
        profile.clock = ModelOf(device->clock);
        return Simulator::Get().Plug(profile);
    });
}

int lcompsim_unplug(uint32_t slot)
{
    return Guarded([&] { return Simulator::Get().Unplug(slot); });
}

// Answers 1 or 0 rather than a status code; a throw still gives LCOMPSIM_EINTERNAL.
int lcompsim_is_plugged(uint32_t slot)
{
    return Guarded([&] { return Simulator::Get().Device(slot) ? 1 : 0; });
}

int lcompsim_reset(void)
{
    return Guarded([] {
        Simulator::Get().Reset();
        return LCOMPSIM_OK;
    });
}

// Slot, input and signal kind are checked before the device is looked up. A bad argument gives
// EINVAL even for an empty slot; an empty valid slot gives ENODEV.
int lcompsim_set_signal(uint32_t slot, uint32_t input, int kind, double amplitude, double frequency_hz,
                        double offset)
{
    return Guarded([&] {
        if (!ValidSlot(slot) || input >= kInputs || !ValidSignalKind(kind)) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return LCOMPSIM_ENODEV;
        model->SetSignal(input, {static_cast<SignalKind>(kind), amplitude, frequency_hz, offset});
        return LCOMPSIM_OK;
    });
}

int lcompsim_fire_ttl(uint32_t slot)
{
    return Guarded([&] {
        auto model = Simulator::Get().Device(slot);
        // When no device comes back, ValidSlot only chooses the error: ENODEV for an empty slot in
        // range, EINVAL for one out of range. The same pattern recurs below.
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        model->FireTtl();
        return LCOMPSIM_OK;
    });
}

// The simulator validates slot and pulse count and returns the status itself.
int lcompsim_ext_clock(uint32_t slot, uint32_t pulses)
{
    return Guarded([&] {
        return Simulator::Get().ExtClock(slot, pulses);
    });
}

// Wiring checks and their status come from the simulator.
int lcompsim_wire_clock(uint32_t from_slot, uint32_t to_slot)
{
    return Guarded([&] { return Simulator::Get().WireClock(from_slot, to_slot); });
}

int lcompsim_cut_clock(uint32_t to_slot)
{
    return Guarded([&] { return Simulator::Get().CutClock(to_slot); });
}

int lcompsim_wire_ttl(uint32_t line, uint32_t slot)
{
    return Guarded([&] { return Simulator::Get().WireTtl(line, slot); });
}

int lcompsim_unwire_ttl(uint32_t slot)
{
    return Guarded([&] { return Simulator::Get().UnwireTtl(slot); });
}

int lcompsim_fire_ttl_line(uint32_t line)
{
    return Guarded([&] { return Simulator::Get().FireTtlLine(line); });
}

int lcompsim_drive_ttl_line(uint32_t line, int32_t slot, uint32_t dio_bit)
{
    return Guarded([&] { return Simulator::Get().DriveTtlLine(line, slot, dio_bit); });
}

int lcompsim_set_dio_inputs(uint32_t slot, uint16_t lines)
{
    return Guarded([&] {
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        model->SetDioInputs(lines);
        return LCOMPSIM_OK;
    });
}

int lcompsim_preset_adc_count(uint32_t slot, uint32_t start)
{
    return Guarded([&] {
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        model->PresetAdcCount(start);
        return LCOMPSIM_OK;
    });
}

int lcompsim_fail_next(const char* operation, int32_t slot, int32_t stream)
{
    return Guarded([&] {
        if (operation == nullptr) return LCOMPSIM_EINVAL;
        return Simulator::Get().AddFailure(operation, slot, stream);
    });
}

int lcompsim_pending_failures(void)
{
    // The count is clamped to 2^30 so that it always fits a non-negative int.
    return Guarded([] { return static_cast<int>(std::min<size_t>(Simulator::Get().PendingFailures(), 1u << 30)); });
}

// The function returns void, so Guarded's status, including EINTERNAL from a throw, is dropped.
void lcompsim_clear_failures(void)
{
    Guarded([] {
        Simulator::Get().ClearFailures();
        return LCOMPSIM_OK;
    });
}

// Copies the ADC parameters either as the device received them (adcIn) or as it adjusted them
// (adcOut). The copy is at most size bytes and never more than sizeof(ADC_PAR_0), so a smaller
// size gives only the leading part. Gives ENODATA until the slot has a record.
int lcompsim_last_adc_par(uint32_t slot, int adjusted, void* out, uint32_t size)
{
    return Guarded([&] {
        if (!ValidSlot(slot) || out == nullptr) return LCOMPSIM_EINVAL;
        return Simulator::Get().WithRecords(slot, [&](const SlotRecords& r) {
            if (!r.haveAdc) return LCOMPSIM_ENODATA;
            std::memcpy(out, adjusted ? &r.adcOut : &r.adcIn, std::min<size_t>(size, sizeof(ADC_PAR_0)));
            return LCOMPSIM_OK;
        });
    });
}

int lcompsim_last_dac_par(uint32_t slot, int adjusted, void* out, uint32_t size)
{
    return Guarded([&] {
        if (!ValidSlot(slot) || out == nullptr) return LCOMPSIM_EINVAL;
        return Simulator::Get().WithRecords(slot, [&](const SlotRecords& r) {
            if (!r.haveDac) return LCOMPSIM_ENODATA;
            // dacBytes is the size stored with the record. The copy takes the smaller of it and
            // size.
            std::memcpy(out, adjusted ? r.dacOut.data() : r.dacIn.data(), std::min<size_t>(size, r.dacBytes));
            return LCOMPSIM_OK;
        });
    });
}

int lcompsim_last_async(uint32_t slot, uint32_t kind, void* out, uint32_t size)
{
    return Guarded([&] {
        // kind indexes the async records directly, so it is checked against kAsyncKinds before
        // use.
        if (!ValidSlot(slot) || kind >= kAsyncKinds || out == nullptr) return LCOMPSIM_EINVAL;
        return Simulator::Get().WithRecords(slot, [&](const SlotRecords& r) {
            if (!r.async[kind]) return LCOMPSIM_ENODATA;
            std::memcpy(out, r.async[kind].get(), std::min<size_t>(size, sizeof(ASYNC_PAR)));
            return LCOMPSIM_OK;
        });
    });
}

int lcompsim_last_buffer_request(uint32_t slot, uint32_t stream, uint32_t* requested, uint32_t* granted)
{
    return Guarded([&] {
        // Streams are numbered 1 and 2 and index the buffer records directly. requested and
        // granted are optional; each is written only when given.
        if (!ValidSlot(slot) || stream < 1 || stream > 2) return LCOMPSIM_EINVAL;
        return Simulator::Get().WithRecords(slot, [&](const SlotRecords& r) {
            if (!r.haveBuffer[stream]) return LCOMPSIM_ENODATA;
            if (requested) *requested = r.bufferRequested[stream];
            if (granted) *granted = r.bufferGranted[stream];
            return LCOMPSIM_OK;
        });
    });
}

// Reads DAC channel 0 or 1 at the simulator's current time. code and volts are optional; each is
// written only when given.
int lcompsim_dac_output(uint32_t slot, uint32_t channel, int32_t* code, double* volts)
{
    return Guarded([&] {
        if (!ValidSlot(slot) || channel > 1) return LCOMPSIM_EINVAL;
        Simulator& sim = Simulator::Get();
        auto model = sim.Device(slot);
        if (!model) return LCOMPSIM_ENODEV;
        const DacView view = model->CurrentDac();
        const auto now = static_cast<double>(sim.Clock().NowUs());
        if (code) *code = view.Code(channel, now);
        if (volts) *volts = view.Volts(channel, now);
        return LCOMPSIM_OK;
    });
}

int lcompsim_dio_outputs(uint32_t slot, uint16_t* word, int32_t* enabled)
{
    return Guarded([&] {
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        uint16_t w = 0;
        bool e = false;
        // Both values are filled before any output pointer is touched, so a null pointer only
        // skips its own value.
        model->DioOutputs(w, e);
        if (word) *word = w;
        if (enabled) *enabled = e ? 1 : 0;
        return LCOMPSIM_OK;
    });
}

// On success this returns the stream's state cast to int, in place of LCOMPSIM_OK.
int lcompsim_stream_state(uint32_t slot, uint32_t stream)
{
    return Guarded([&] {
        if (stream < 1 || stream > 2) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        return static_cast<int>(model->StreamStateOf(stream));
    });
}

int lcompsim_get_counters(uint32_t slot, lcompsim_counters* out)
{
    return Guarded([&] {
        if (!ValidSlot(slot) || out == nullptr) return LCOMPSIM_EINVAL;
        // Each counter is loaded on its own, so the set is not one snapshot: counts may move
        // between loads.
        const SlotCounters& c = Simulator::Get().Counters(slot);
        out->opens = c.opens.load();
        out->closes = c.closes.load();
        out->add_refs = c.addRefs.load();
        out->releases = c.releases.load();
        out->objects_created = c.created.load();
        out->objects_freed = c.freed.load();
        out->live_references = c.liveRefs.load();
        return LCOMPSIM_OK;
    });
}

void lcompsim_reset_counters(void)
{
    Guarded([] {
        Simulator::Get().ResetCounters();
        return LCOMPSIM_OK;
    });
}

// Asks the model when `samples` ADC samples were published. Gives ENODATA when AdcPublishedAt
// returns false. time_us is written only on success.
int lcompsim_adc_published_at(uint32_t slot, uint64_t samples, uint64_t* time_us)
{
    return Guarded([&] {
        if (time_us == nullptr) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        uint64_t t = 0;
        if (!model->AdcPublishedAt(samples, t)) return LCOMPSIM_ENODATA;
        *time_us = t;
        return LCOMPSIM_OK;
    });
}

int lcompsim_force_adc_rate(uint32_t slot, double khz)
{
    return Guarded([&] {
        // !(khz >= 0.0) rejects NaN along with negative rates, and isfinite rejects infinity. Zero
        // is accepted.
        if (!(khz >= 0.0) || !std::isfinite(khz)) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        model->ForceAdcRate(khz);
        return LCOMPSIM_OK;
    });
}

// The model is checked before the device is looked up, so an invalid model gives EINVAL on any
// slot, plugged or not.
int lcompsim_set_clock(uint32_t slot, const lcompsim_clock* clock)
{
    return Guarded([&] {
        if (clock == nullptr) return LCOMPSIM_EINVAL;
        const ClockModel m = ModelOf(*clock);
        if (!CheckClockModel(m).empty()) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        model->SetClockModel(m);
        return LCOMPSIM_OK;
    });
}

int lcompsim_get_clock(uint32_t slot, lcompsim_clock* out)
{
    return Guarded([&] {
        if (out == nullptr) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        *out = ClockOf(model->GetClockModel());
        return LCOMPSIM_OK;
    });
}

// Reports the truth of the last ADC timeline. Frame rates are the crystal's conversion rates
// divided by the channel count: 400 kHz nominal over 4 channels gives 100 kHz frames. start_ns is
// startUs times 1000.
int lcompsim_get_adc_truth(uint32_t slot, lcompsim_adc_truth* out)
{
    return Guarded([&] {
        if (out == nullptr) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        const auto run = model->LastAdcTimeline();
        if (!run) return LCOMPSIM_ENODATA;
        const ClockModel& m = run->crystal.Model();
        lcompsim_adc_truth t{};
        t.timed = run->timed ? 1 : 0;
        t.channels = run->channels;
        t.first_frame = run->FirstFrame();
        t.start_ns = static_cast<double>(run->startUs) * 1000.0;
        t.nominal_frame_rate_hz = run->crystal.NominalRateHz() / run->channels;
        t.frame_rate_hz = run->crystal.MeanRateHz() / run->channels;
        t.ppm = m.ppm;
        t.wander_ppm = m.wanderPpm;
        t.wander_period_s = m.wanderPeriodS;
        t.start_latency_us = m.startLatencyUs;
        long double taken = 0;
        // first_sample_ns and first_frame_ns stay zero from t's value-initialisation when
        // FrameTakenNs has no time for the first frame.
        if (run->FrameTakenNs(t.first_frame, taken)) {
            t.first_sample_ns = static_cast<double>(run->FirstSampleNs());
            t.first_frame_ns = static_cast<double>(taken);
        }
        *out = t;
        return LCOMPSIM_OK;
    });
}

// Gives ENODATA when there is no timeline or no time for that frame. time_ns is written only on
// success, narrowed from long double.
int lcompsim_adc_frame_time(uint32_t slot, uint64_t frame, double* time_ns)
{
    return Guarded([&] {
        if (time_ns == nullptr) return LCOMPSIM_EINVAL;
        auto model = Simulator::Get().Device(slot);
        if (!model) return ValidSlot(slot) ? LCOMPSIM_ENODEV : LCOMPSIM_EINVAL;
        const auto run = model->LastAdcTimeline();
        long double taken = 0;
        if (!run || !run->FrameTakenNs(frame, taken)) return LCOMPSIM_ENODATA;
        *time_ns = static_cast<double>(taken);
        return LCOMPSIM_OK;
    });
}

// Any nonzero value turns manual time on; zero turns it off.
int lcompsim_set_manual_clock(int manual)
{
    return Guarded([&] {
        Simulator::Get().Clock().SetManual(manual != 0);
        return LCOMPSIM_OK;
    });
}

// Works only in manual mode, else ESTATE. Advance moves time forward and waits up to
// kAdvanceTimeout (30 s) for the streams. It gives ETIMEDOUT when they have not caught up by then.
int lcompsim_advance_us(uint64_t microseconds)
{
    return Guarded([&] {
        SimClock& clock = Simulator::Get().Clock();
        if (!clock.Manual()) return LCOMPSIM_ESTATE;
        return clock.Advance(microseconds, kAdvanceTimeout) ? LCOMPSIM_OK : LCOMPSIM_ETIMEDOUT;
    });
}

// Returns a time rather than a status, so it catches exceptions itself instead of using Guarded.
// It gives 0 when anything throws.
uint64_t lcompsim_now_us(void)
{
    try {
        return Simulator::Get().Clock().NowUs();
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
