// One open module of either family: the component, the errors it raises, and the measurements,
// DAC output and digital lines, each run on the owning thread while the caller waits. The front
// ends hand in how to wait (Python: GIL released, Ctrl-C checked; the command line: its pump).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BlockInfo.h"
#include "BlockSink.h"
#include "DacPlayer.h"
#include "Family.h"
#include "SessionErrors.h"
#include "VexaLComp.h"
#include "VexaTypes.h"

namespace vexa::session {

/// Start synchronisation of an ADC measurement: none; the E14-140's analog modes on the
/// synchronisation channel (level at or above / at or below the threshold, rising / falling
/// through it); a TTL start pulse; a TTL pulse per frame.
enum class TSync { None, Analog, AnalogBelow, AnalogRise, AnalogFall, Ttl, TtlFrame };

/// True for the four analog modes.
constexpr bool IsAnalog(TSync Sync)
{
    return Sync == TSync::Analog || Sync == TSync::AnalogBelow || Sync == TSync::AnalogRise || Sync == TSync::AnalogFall;
}

/// ADC settings of one measurement or stream.
struct TAdcSettings {
    std::vector<uint32_t> Table;  ///< control words of the logical channels, 1..128
    double RateKHz = 0.0;         ///< 0: the component's default
    TFormatData Unit = TFormatData::V;
    TSync Sync = TSync::None;
    int16_t ThresholdMv = 0;                ///< analog synchronisation threshold (E14-140)
    std::optional<uint32_t> SyncChannel;    ///< watched control word; the first entry when unset
    uint32_t BufferSamples = 0;             ///< ring buffer asked of the driver; 0: the default
};

/// Whole frames, row-major (frame f, logical channel c at f * Channels + c): raw codes when the
/// unit is Code, values otherwise.
struct TFrames {
    TFormatData Unit = TFormatData::V;
    std::vector<double> Values;
    std::vector<int16_t> Codes;
    size_t Frames = 0;
    size_t Channels = 0;
    uint64_t LostSamples = 0;  ///< samples overwritten before they were read, since the start
    double RateKHz = 0.0;      ///< sample rate the module settled
    /// Where the frames lie in the measurement, when the host read them and the module's
    /// measured rate: the component's description of the block; for Acquire, of all the frames
    /// (their first index, the gaps between them, the latest block's rate estimate).
    TBlockInfo Info;
};

/// How the caller waits: runs supervision steps until Done() is true. WithGil runs between
/// turns on the owning thread (it may call back into Python). It throws to abandon the wait
/// (Ctrl-C); the session has then been aborted.
using TWaitFn = std::function<void(const std::function<bool()>& Done, const std::function<void()>& WithGil)>;

/// One open module of a family.
class TModuleSession {
public:
    /// Opens the module with Serial, else at Slot, else the first of the family found.
    /// TNoDevice when none answers, TDeviceFailure(1) without the driver library, TDeviceFailure(-1)
    /// when this process has it open already (the driver would share the device between both).
    TModuleSession(TFamily Family, const std::optional<std::string>& Serial, std::optional<int32_t> Slot,
                   TWaitFn Wait);
    ~TModuleSession();
    TModuleSession(const TModuleSession&) = delete;
    TModuleSession& operator=(const TModuleSession&) = delete;

    /// Stops what runs and closes the module; later calls raise "closed". Idempotent.
    void Close();
    bool Closed() const { return !FVexa; }
    /// Ctrl-C: stops every stream and closes the module.
    void Abort() { Close(); }

    TFamily Family() const { return FFamily; }
    std::string Serial() const;
    std::string Name() const;
    std::string Revision() const;
    int32_t Slot() const;
    bool HasDac() const;
    std::vector<float> AdcCalibration() const;
    /// "E14-140 №1D356895 (slot 0)": board name, serial number and slot.
    std::string Description() const;

    /// Lowest and highest ADC rate of a family in kHz: what its driver settles a rate within.
    static std::pair<double, double> AdcRateRangeKHz(TFamily Family);

    /// One measurement of Frames frames, or of at least TimeMs milliseconds (whole blocks of 32
    /// frames), of any length: it streams in Cycle blocks into one array reserved for the result.
    /// TBadSetting, before anything starts, when the result would need more memory than the
    /// system has available. Records the raw file of the family (TRawSink) into RecordPath when not
    /// empty. The result's Info describes all its frames: first frame 0 unless samples were lost
    /// before it, the gaps of losses between them, and the latest block's rate estimate.
    /// Sink, when given, is begun once the module has started (the stream's description in
    /// Settings' unit, the rate settled) and gets the codes of every harvest as they come, with
    /// their block info, and its End at the end (see TAcquisitionPlan::Sink); a sink that fails
    /// ends the measurement with its error. When the measurement fails or is abandoned, Sink is
    /// left without End: its owner closes it.
    TFrames Acquire(const TAdcSettings& Settings, uint64_t Frames, uint32_t TimeMs, const std::string& RecordPath,
                    TBlockSink* Sink = nullptr);

    /// What a measurement with Settings, put in force, delivers: the module, the table, the unit,
    /// the rate the module settled, the calibration and the synchronisation.
    TStreamDescription StreamDescription(const TAdcSettings& Settings) const;

    /// Starts a continuous measurement delivered in blocks of BlockFrames frames.
    void StartStream(const TAdcSettings& Settings, uint32_t BlockFrames);
    /// The next block of the running stream, waiting for it. Blocks wait in a queue while the
    /// caller does other things, at most what the driver's ring holds: beyond that the oldest are
    /// dropped, and their samples counted lost in the blocks that follow.
    TFrames NextBlock();
    /// Stops the stream (nothing when none runs or the module is closed).
    void StopStream();
    bool Streaming() const { return FStreaming; }

    /// Sets DAC channel Channel (0 or 1) to Volts at once.
    void DacSet(int Channel, double Volts);
    /// Sets both DAC channels at once, Out0 and Out1 in Unit (V, mV or the raw DAC code).
    void DacSetBoth(double Out0, double Out1, TFormatData Unit);
    /// Starts the E14-140's output stream at 200 kHz / Divider words from Volts (two values a
    /// frame); Prime runs after the set-up and before the ring is filled (to feed a Feed source).
    /// TBadSetting for an empty waveform, unless a Feed source supplies the frames.
    void DacStart(std::vector<double> Volts, uint16_t Divider, TDacSource Source, const std::function<void()>& Prime);
    /// The player of the running or last output stream (null before the first).
    TDacPlayer* DacPlayer() { return FDacPlayer.get(); }
    /// Runs supervision steps until the output stream has played its data or DurationMs passed
    /// (0: no limit); WithGil feeds a Python source between turns.
    void DacWait(uint32_t DurationMs, const std::function<void()>& WithGil);
    /// Stops the output stream; the outputs go to 0 V.
    void DacStop();
    /// Output frame rate per channel, in kHz, of divider N (the channels alternate word by word).
    static double DacFrameRateKHz(uint16_t Divider) { return 100.0 / Divider; }

    /// Reads the 16 digital inputs (after a supervision step that read them).
    uint16_t DioRead();
    /// Writes the 16 digital outputs, enabling them first.
    void DioWrite(uint16_t Word);

    /// For the measurements built on the session (BlockAcquisition): the component, its ADC, the
    /// settings put in force (TBadSetting when refused), and the errors logged.
    TVexaLComp& Vexa() const;
    TADCProperty& Adc() const;
    /// DigitalInputs admits the L-791's digital-input entry without averaging (control word
    /// 2^24), for measurements that take its input words (BlockAcquisition).
    void ApplyAdcSettings(const TAdcSettings& Settings, bool DigitalInputs = false);
    /// "text (code n)" of every code logged since the last ClearErrors, joined by "; "; empty
    /// when none was.
    std::string LoggedErrorText() const;
    void ClearErrors() { FErrors.clear(); }
    /// One turn of the wait function: the supervision steps due run (no checks of the module).
    void Turn();

private:
    void ApplySync(const TAdcSettings& Settings);
    /// Raises TDeviceFailure for the first code logged since the last ClearErrors.
    void ThrowLoggedErrors() const;
    /// Waits until Done; raises when the module fails, disconnects or stops the ADC (WatchAdc).
    void WaitFor(const std::function<bool()>& Done, bool WatchAdc, const std::function<void()>& WithGil = {});
    /// The complete frames the lists hold, in the stream's unit.
    TFrames Harvest();
    /// Queues a block of the stream, dropping the oldest beyond FMaxQueued.
    void Enqueue(TFrames Block);
    void Open(const std::optional<std::string>& Serial, std::optional<int32_t> Slot);

    TFamily FFamily;
    TWaitFn FWait;
    std::unique_ptr<TVexaLComp> FVexa;
    std::vector<int> FErrors;
    uint64_t FSteps = 0;  ///< supervision steps run (counted through OnAlgoritm)
    std::vector<uint32_t> FTable;
    bool FStreaming = false;
    TFormatData FStreamUnit = TFormatData::V;
    std::deque<TFrames> FBlocks;
    size_t FMaxQueued = 1;          ///< blocks the ring holds
    uint64_t FDroppedSamples = 0;   ///< samples of blocks dropped from the queue
    std::unique_ptr<TDacPlayer> FDacPlayer;
};

}  // namespace vexa::session
