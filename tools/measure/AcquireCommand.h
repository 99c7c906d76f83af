// `vexa-measure acquire`: one ADC measurement on an E14-140 into CSV and/or a raw file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Measurement.h"
#include "ModuleConnection.h"
#include "ToolContext.h"

namespace vexa::measure {

/// Start synchronisation of the ADC stream.
enum class TSyncMode { None, Analog, Ttl, TtlFrame };

/// What `acquire` was asked to do.
struct TAcquireOptions {
    TModuleChoice Module;
    std::vector<uint32_t> Table;
    std::optional<double> RateKHz;  ///< unset: the component's default
    uint32_t Frames = 0;            ///< frames per block, or 0 with TimeMs
    uint32_t TimeMs = 0;            ///< duration of a timed block, or 0 with Frames
    TSyncMode Sync = TSyncMode::None;
    int16_t ThresholdMv = 0;
    std::optional<uint32_t> SyncChannel;  ///< control word watched by analog synchronisation
    TFormatData Unit = TFormatData::V;
    uint32_t Cycle = 1;  ///< blocks back to back
    std::string CsvPath;
    std::string RawPath;
};

/// Help text of the command.
std::string AcquireHelp();

/// Parses the words after "acquire"; TUsageError with a clear message on bad arguments.
TAcquireOptions ParseAcquireArgs(const std::vector<std::string>& Words);

/// What a measurement gave.
struct TAcquireResult {
    explicit TAcquireResult(TMeasurement Data) : Data(std::move(Data)) {}

    TMeasurement Data;
    std::string Module;        ///< description of the module used
    double RateKHz = 0.0;      ///< sample rate the driver settled
    std::vector<float> Koef;   ///< the module's ADC calibration (offsets, then scales)
    uint64_t LostSamples = 0;  ///< samples the driver overwrote before they were read
    bool Interrupted = false;  ///< stopped by a stop request; Data holds the complete frames so far
    std::string Failure;       ///< set when the measurement broke off (Data holds what came before)
};

/// Connects the module, sets the ADC up and runs the measurement with the context's pump until
/// it ends, the user stops it or it fails. The raw file (if asked for) is closed on return.
/// TToolError when no module answers or the measurement cannot start.
TAcquireResult Acquire(const TAcquireOptions& Options, const TToolContext& Context);

/// Acquire, then the CSV file, the summary and the statistics on the context's output.
/// ExitOk, ExitInterrupted after a stop request, ExitFailure when the measurement broke off
/// (what was measured is written all the same).
int RunAcquire(const TAcquireOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
