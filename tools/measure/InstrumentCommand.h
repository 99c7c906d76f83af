// `vexa-measure acquire --module SERIAL[:TABLE] --module ... --sync MODE`: several modules
// measured as one instrument, their frames merged onto the leader's into one CSV.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "InstrumentSession.h"
#include "ToolContext.h"

namespace vexa::measure {

/// One --module: the serial number and the table's text (parsed once the module's family is
/// known; empty: the --table given for every module).
struct TInstrumentModuleOption {
    std::string Serial;
    std::string Table;
};

/// What an instrument acquisition was asked to do.
struct TInstrumentOptions {
    std::vector<TInstrumentModuleOption> Modules;
    std::string Table;  ///< --table: the table of every module without its own
    TSyncMode Sync = TSyncMode::None;
    std::optional<std::string> Leader;  ///< --leader SERIAL; unset: the first module
    std::optional<std::string> StartOutputSerial;  ///< --start-output SERIAL:BIT (ttl-start)
    uint32_t StartOutputBit = 0;
    std::optional<double> RateKHz;
    uint64_t Frames = 0;
    uint32_t TimeMs = 0;
    std::optional<double> HoldSeconds;  ///< --hold S (ttl-start, none); unset: 5 s
    std::string CsvPath;
    std::string H5Path;  ///< every module's codes and alignment in one recording
    bool Timestamps = false;
};

/// True when the words of `acquire` name modules with --module (an instrument acquisition).
bool NamesInstrument(const std::vector<std::string>& Words);

/// Parses the words after "acquire" of an instrument acquisition; TUsageError with a clear
/// message on bad arguments and combinations.
TInstrumentOptions ParseInstrumentArgs(const std::vector<std::string>& Words);

/// Opens the modules, runs the acquisition into the CSV, prints the summary of every module.
/// ExitOk; ExitUsage (2) for a serial not found, a table a module refuses, an instrument that
/// cannot start as asked (an L-791 on one clock, tables of unequal length); ExitFailure when a
/// module fails or is disconnected during the run (the CSV holds what was merged before), or an
/// output fails; the stop codes after a stop request.
int RunInstrumentAcquire(const TInstrumentOptions& Options, const TToolContext& Context);

/// The part of `acquire --help` about instruments.
std::string InstrumentHelp();

}  // namespace vexa::measure
