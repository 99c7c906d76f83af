// Hardware state of one plugged device and the hooks a device model fills.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <ifc_ldev.h>
#include <ioctl.h>

#include "AdcTimeline.h"
#include "ClockModel.h"
#include "DeviceProfile.h"
#include "RingMemory.h"
#include "Signals.h"

namespace lcompsim {

class SimClock;
class StreamEngine;

/// Result of every refused driver request.
inline constexpr uint32_t kNotSupported = 1;
/// Result of a request the device cannot serve in its present state.
inline constexpr uint32_t kRefused = 2;

/// Start condition of an ADC stream.
enum class AdcSync { None, TtlStart, TtlFrame, Analog };

/// What an ADC parameter record settles to on a device.
struct AdcSettings {
    uint32_t clockKHz = 1;   ///< base clock that the divider divides
    uint32_t divider = 1;    ///< base clock periods per sample
    double rateKHz = 0.0;
    uint32_t pageSize = 0;
    uint32_t pageCount = 0;
    uint32_t channelCount = 0;
    std::array<uint32_t, 128> channels{};
    AdcSync sync = AdcSync::None;
    bool extClock = false;
    bool clockOut = false;    ///< the conversion clock goes out to wired followers
    bool transition = false;  ///< analog sync on a transition rather than the level
    bool falling = false;     ///< analog sync on the falling direction
    uint32_t syncChannel = 0;
    int32_t threshold = 0;    ///< codes

    uint64_t UsedWords() const { return uint64_t{pageSize} * pageCount; }
};

/// What a DAC parameter record settles to on a device.
struct DacSettings {
    double rateKHz = 0.0;       ///< words per millisecond
    double wordPeriodUs = 1.0;  ///< 1000 / rateKHz
    uint32_t pageSize = 0;
    uint32_t pageCount = 0;

    uint64_t UsedWords() const { return uint64_t{pageSize} * pageCount; }
};

/// Writes ADC samples into a client's ring in the device's format and publishes progress.
class AdcSink {
public:
    virtual ~AdcSink() = default;
    /// Back to the start of the ring; the published count restarts at countStart.
    virtual void Reset(uint32_t countStart) = 0;
    /// One sample of control-table position `position`.
    virtual void Put(uint32_t position, int32_t code) = 0;
    /// Makes every sample put so far visible to the client (release order).
    virtual void Publish() = 0;
};

/// Inputs as seen by one chunk of samples: signals, the DAC outputs they may loop back and
/// the levels of the digital inputs.
struct InputView {
    std::array<SignalSetting, kInputs> signals{};
    DacView dac;
    uint16_t dioInputs = 0;
};

/// One TTL pulse at the synchronisation input.
struct TtlPulse {
    uint64_t seq = 0;       ///< 1, 2, ... per device
    uint64_t timeUs = 0;    ///< clock time of the pulse
    uint64_t extCount = 0;  ///< external clock pulses seen before it
};

/// Stream states; values match LCOMPSIM_STREAM_*.
enum class StreamState : int { Idle = 0, Waiting = 1, Running = 2 };

/// Number of distinct counting-pattern counters a stream keeps (one per selected input, or
/// one per control-table position).
inline constexpr uint32_t kCounterKeys = 128;

/// A plugged device: its identity, its inputs and outputs, and the streams running on it.
/// Device models derive from it and describe their records, ranges and formats; every hook
/// left alone refuses.
class DeviceModel {
public:
    DeviceModel(const DeviceProfile& profile, SimClock& clock);
    virtual ~DeviceModel();
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    const DeviceProfile& Profile() const { return profile_; }
    uint32_t Slot() const { return profile_.slot; }
    SimClock& Clock() const { return clock_; }

    /// False once the device has been unplugged.
    bool Plugged() const;
    /// Marks the device unplugged and stops every stream running on it.
    void Unplug();
    /// Stops every stream running on the device (it stays plugged).
    void HaltStreams();

    // What the device is.
    /// Board type reported in SLOT_PAR.
    virtual uint32_t BoardType() const = 0;
    /// Bytes ReadPlataDescr writes.
    virtual size_t DescriptorSize() const = 0;
    /// Writes the flash descriptor (DescriptorSize() bytes).
    virtual void WriteDescriptor(void* out) const = 0;

    // ADC.
    /// Largest ADC ring in words.
    virtual uint32_t AdcBufferLimit() const { return 0; }
    /// Bytes of one ADC ring word.
    virtual size_t AdcRingWordBytes() const { return 2; }
    /// 32-bit words of the ADC position area handed out with the ring.
    virtual size_t AdcSyncWords() const { return 1; }
    /// Checks and adjusts an ADC parameter record; 0 and settings filled when acceptable.
    virtual uint32_t SettleAdc(ADC_PAR_0& par, AdcSettings& out) const;
    /// Writer of the device's ADC ring format for a settled stream; sync is the position area.
    virtual std::unique_ptr<AdcSink> MakeAdcSink(RingMemory& ring, const AdcSettings& settings, uint32_t* sync) const;
    /// Counting-pattern counter (< kCounterKeys) of control word `word` at table position `position`.
    virtual uint32_t CounterKey(uint32_t word, [[maybe_unused]] uint32_t position) const { return word % kCounterKeys; }
    /// ADC code of control word `word` at time tUs; n is the counting-pattern index.
    virtual int32_t InputCode(uint32_t word, double tUs, uint64_t n, Rng& rng, const InputView& in) const;

    // DAC.
    /// True when the device has a DAC that answers.
    virtual bool HasDac() const { return false; }
    /// Largest DAC ring in words.
    virtual uint32_t DacBufferLimit() const { return 0; }
    /// Bytes of one DAC ring word.
    virtual size_t DacRingWordBytes() const { return 2; }
    /// 32-bit words of the DAC position area.
    virtual size_t DacSyncWords() const { return 1; }
    /// Element of the DAC position area that holds the play position.
    virtual size_t DacPositionIndex() const { return 0; }
    /// Bytes of the device's DAC parameter record.
    virtual size_t DacRecordBytes() const { return sizeof(DAC_PAR_0); }
    /// Checks and adjusts a DAC parameter record; 0 and settings filled when acceptable.
    virtual uint32_t SettleDac(DAQ_PAR& par, DacSettings& out) const;
    /// Layout and scaling of the device's DAC outputs (no stream playing).
    virtual DacView DacTemplate() const { return {}; }

    /// Serves an IoAsync request: kinds 4, 7 and 8 here, 6 and 9 through the model's hooks.
    /// `rising` gets the output bits a write took from 0 to 1 while the outputs are enabled.
    uint32_t Async(ASYNC_PAR& par, uint16_t& rising);

    // Inputs.
    /// Copies the signals and the DAC outputs for one chunk of samples.
    void Snapshot(InputView& out) const;
    /// Sets the signal of input 0..kInputs-1.
    void SetSignal(uint32_t input, const SignalSetting& s);

    // Synchronisation inputs.
    /// Records one TTL pulse at the current time and wakes the streams.
    void FireTtl();
    /// Records one TTL pulse at timeUs without waking the streams (an edge on a line that several
    /// devices see at once; the caller wakes them).
    void FireTtlAt(uint64_t timeUs);
    /// The first pulse after `seq`, if logged.
    std::optional<TtlPulse> FirstPulseAfter(uint64_t seq) const;
    /// Adds external clock pulses and wakes the streams.
    void ExtClock(uint32_t pulses);
    /// External clock pulses so far.
    uint64_t ExtCount() const;
    /// Sequence number of the last TTL pulse.
    uint64_t LastPulseSeq() const;
    /// Appends the pulses after `seq` (oldest first).
    void PulsesAfter(uint64_t seq, std::vector<TtlPulse>& out) const;

    // Digital lines.
    /// Levels driven onto the inputs from outside.
    void SetDioInputs(uint16_t lines);
    /// Output word and enable state.
    void DioOutputs(uint16_t& word, bool& enabled) const;
    /// What the digital inputs read: the output word while enabled, else the external levels.
    uint16_t DioRead() const;

    // DAC outputs.
    /// A DAC stream starts playing; `owner` identifies it for StopPlayback.
    void StartPlayback(const void* owner, const DacView& view);
    /// The stream of `owner` stops at atUs; the outputs hold what it played last.
    void StopPlayback(const void* owner, uint64_t atUs);
    /// True while a DAC stream plays.
    bool DacPlaying() const;
    /// The DAC outputs as they are now.
    DacView CurrentDac() const;

    // Clock and delivery.
    /// The device's clock and delivery model; streams take it when they start.
    ClockModel GetClockModel() const;
    void SetClockModel(const ClockModel& m);
    /// The timeline of the ADC run that began last (nullopt: none since the last
    /// initialisation or start).
    void NoteAdcTimeline(const std::optional<AdcTimeline>& t);
    std::optional<AdcTimeline> LastAdcTimeline() const;

    // Streams.
    /// The next InitStartLDeviceEx(1) starts the sample count at `start` (once).
    void PresetAdcCount(uint32_t start);
    /// Count start for an ADC stream being initialised.
    uint32_t TakeAdcCountStart();
    /// Registers a stream engine so that unplugging stops it.
    void Attach(const std::shared_ptr<StreamEngine>& engine);
    /// The most advanced state among the device's streams of that number.
    StreamState StreamStateOf(uint32_t stream) const;

    // Stream pacing for benchmarks.
    /// An ADC stream made `samples` conversions since its initialisation visible at timeUs
    /// (samples 0: it was initialised, the log starts again).
    void NoteAdcPublication(uint64_t samples, uint64_t timeUs);
    /// Time of the first logged publication that made at least `samples` conversions visible;
    /// false when none has yet or it has left the log.
    bool AdcPublishedAt(uint64_t samples, uint64_t& timeUs) const;
    /// ADC rate (kHz) that set-ups use instead of the record's, beyond the device's limit; 0 = none.
    void ForceAdcRate(double kHz) { forcedAdcKHz_.store(kHz, std::memory_order_relaxed); }
    double ForcedAdcRate() const { return forcedAdcKHz_.load(std::memory_order_relaxed); }
    /// Replaces the settled rate with the forced one, if any: a clock of that many whole kHz, undivided.
    void ForceAdcClock(AdcSettings& s) const;

protected:
    /// Kind 6: one ADC sample of Chn[0] into Data[0].
    virtual uint32_t AsyncSample(ASYNC_PAR& par);
    /// Kind 9: DAC output.
    virtual uint32_t AsyncDac(ASYNC_PAR& par);
    /// Outputs at rest with the device's DAC layout; derived constructors call it.
    void ResetDacOutputs();
    /// Sets the held level of DAC channel 0/1 (no stream playing).
    void SetHeldDac(uint32_t channel, int32_t code);
    /// Next counting-pattern index of single requests for a counter key.
    uint64_t NextAsyncCount(uint32_t key);

private:
    std::vector<std::shared_ptr<StreamEngine>> LiveEngines();

    const DeviceProfile profile_;
    SimClock& clock_;

    mutable std::mutex m_;  // guards every member below
    bool plugged_ = true;
    std::array<SignalSetting, kInputs> signals_{};
    std::deque<TtlPulse> pulses_;
    uint64_t pulseSeq_ = 0;
    uint64_t extCount_ = 0;
    uint16_t dioOut_ = 0;
    bool dioEnabled_ = false;
    uint16_t dioExternal_ = 0;
    DacView dac_;
    const void* dacOwner_ = nullptr;
    uint32_t adcCountStart_ = 0;
    ClockModel clockModel_;
    std::optional<AdcTimeline> adcTimeline_;
    std::array<uint64_t, kCounterKeys> asyncCounts_{};
    std::vector<std::weak_ptr<StreamEngine>> engines_;

    struct Publication {
        uint64_t samples;
        uint64_t timeUs;
    };
    mutable std::mutex pubM_;  // guards the publication log
    std::vector<Publication> pubLog_;  // ring, oldest at pubHead_ once full
    size_t pubHead_ = 0;
    std::atomic<double> forcedAdcKHz_{0.0};
};

}  // namespace lcompsim
