// `vexa-measure acquire`: one ADC measurement on an E14-140 or L-791, of any length, streamed
// block by block into CSV, a raw file and/or an HDF5 recording by the session library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockAcquisition.h"
#include "ModuleConnection.h"
#include "NatsOptions.h"
#include "ToolContext.h"

namespace vexa::measure {

/// Start synchronisation of the ADC stream: none, the four analog modes on the synchronisation
/// channel (level at or above / at or below the threshold, rising / falling transition through
/// it), a TTL start pulse, a TTL pulse per frame.
enum class TSyncMode { None, AnalogAbove, AnalogBelow, AnalogRise, AnalogFall, Ttl, TtlFrame };

/// True for the four analog modes.
constexpr bool IsAnalog(TSyncMode Mode)
{
    return Mode == TSyncMode::AnalogAbove || Mode == TSyncMode::AnalogBelow || Mode == TSyncMode::AnalogRise ||
           Mode == TSyncMode::AnalogFall;
}

/// What `acquire` was asked to do.
struct TAcquireOptions {
    TModuleChoice Module;
    std::vector<uint32_t> Table;
    std::optional<double> RateKHz;  ///< unset: the component's default
    uint64_t Frames = 0;            ///< frames per block, or 0 with TimeMs
    uint32_t TimeMs = 0;            ///< duration of a timed block, or 0 with Frames
    TSyncMode Sync = TSyncMode::None;
    int16_t ThresholdMv = 0;
    std::optional<uint32_t> SyncChannel;  ///< control word watched by analog synchronisation
    TFormatData Unit = TFormatData::V;
    uint32_t Cycle = 1;  ///< blocks back to back
    std::string CsvPath;  ///< "-": the standard output
    std::string RawPath;
    std::string H5Path;  ///< the HDF5 recording
    bool Timestamps = false;  ///< CSV columns frame and t
    std::string PublishUrl;   ///< --publish: every block to this server
    std::string Subject;      ///< empty: daq.HOST.SERIAL
    double PublishBufferS = 10.0;  ///< seconds of data kept while the server is away
    TNatsOptions Nats;
};

/// Help text of the command.
std::string AcquireHelp();

/// Parses the words after "acquire"; TUsageError with a clear message on bad arguments.
TAcquireOptions ParseAcquireArgs(const std::vector<std::string>& Words);

/// Receives a measurement as it comes.
class TFrameSink {
public:
    virtual ~TFrameSink() = default;
    /// The module's calibration (offsets of the ranges, then their scales), once the module has
    /// answered and before it starts.
    virtual void Calibration(std::span<const float> Koef) = 0;
    /// The measurement has started: from here on the sink may replace what its files held. May
    /// throw TToolError, which stops the measurement and ends the command.
    virtual void Started() {}
    /// Whole frames of raw codes, frame after frame; may throw TToolError (an output failed),
    /// which ends the measurement.
    virtual void Frames(std::span<const int16_t> Codes) = 0;
};

/// What a measurement gave (the session library's account of it).
using TAcquireResult = session::TAcquisitionResult;

/// Opens the module, sets the ADC up and runs the measurement with the context's pump until it
/// ends, the user stops it or it fails, handing the frames to Sink as they come: a measurement
/// by count runs as a stream of Cycle blocks in constant memory whatever its length. TToolError
/// when no module answers or the measurement cannot start.
TAcquireResult Acquire(const TAcquireOptions& Options, const TToolContext& Context, TFrameSink& Sink);
/// The same into a sink of the session library, with the block info of every block.
TAcquireResult AcquireInto(const TAcquireOptions& Options, const TToolContext& Context, session::TBlockSink& Sink);

/// Acquire into the outputs, then the summary and the statistics of the frames written (on the
/// context's output, or on its error stream when the CSV goes to the standard output). The
/// outputs are opened before the module is looked for and take over their files once the
/// measurement has started: until then every existing file stays as it was. ExitOk;
/// StopExitCode after a stop request; TUsageError when two outputs are one file; ExitFailure
/// when an output cannot be created (before measuring) or the measurement broke off (what was
/// measured is written all the same).
int RunAcquire(const TAcquireOptions& Options, const TToolContext& Context);

/// CLOCK_REALTIME nanoseconds in UTC, ISO 8601 to the microsecond (truncated):
/// "2026-12-15T19:05:11.123456Z".
std::string UtcText(int64_t RealtimeNs);

}  // namespace vexa::measure
