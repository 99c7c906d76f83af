// `vexa-measure dac`: set both DAC outputs once, or stream a waveform until stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleConnection.h"
#include "ToolContext.h"
#include "VexaTypes.h"
#include "Waveform.h"

namespace vexa::measure {

/// What `dac` was asked to do.
struct TDacOptions {
    TModuleChoice Module;
    bool Stream = false;  ///< a waveform stream, else both outputs set once
    double Out0 = 0.0;    ///< set once: channel 0 and 1 in Unit
    double Out1 = 0.0;
    TFormatData Unit = TFormatData::V;
    TWaveKind Wave = TWaveKind::Sine;
    double Amplitude = 0.0;    ///< volts
    double Offset = 0.0;       ///< volts
    double FrequencyHz = 0.0;
    unsigned Channels = 3;     ///< bit 0 channel 0, bit 1 channel 1; the other channel holds 0 V
    uint16_t Divider = 1;      ///< output rate 200 kHz / Divider
    uint32_t DurationMs = 0;   ///< stream length, 0: until stopped
};

/// Help text of the command.
std::string DacHelp();

/// Parses the words after "dac"; TUsageError on bad arguments.
TDacOptions ParseDacArgs(const std::vector<std::string>& Words);

/// Sets the outputs or streams the waveform with the context's pump until the stop request
/// (or the duration); the stream's end sets both outputs to 0 V. TToolError when no module
/// answers or the module refuses (the component's text). ExitOk.
int RunDac(const TDacOptions& Options, const TToolContext& Context);

}  // namespace vexa::measure
