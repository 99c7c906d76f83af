// A waveform played on the E14-140's DAC outputs without end, its ring refilled step by step
// while the session's wait runs, until the caller stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ModuleSession.h"
#include "Waveform.h"

namespace vexa::session {

/// What to play: the waveform (its Sample(n) in volts), on channel 0, 1 or both (bits 0 and 1;
/// the other channel holds 0 V), at 200 kHz / Divider words (the channels alternate).
struct TDacStreamRequest {
    TWaveKind Wave = TWaveKind::Sine;
    double Amplitude = 0.0;  ///< volts
    double Offset = 0.0;     ///< volts
    double FrequencyHz = 0.0;
    unsigned Channels = 3;
    uint16_t Divider = 1;
};

/// The levels the outputs hold once the stream has stopped, in volts.
struct TDacStreamEnd {
    double Out0 = 0.0;
    double Out1 = 0.0;
};

/// Sets the stream up, starts it and turns the session's wait until Stop() is true (polled
/// before every turn); Started(frame rate per channel in kHz) is called once it plays. E14-140
/// only: TBadSetting on the L-791; TDeviceFailure when the module has no DAC, refuses the
/// set-up or the start, fails or disconnects while playing.
TDacStreamEnd PlayDacStream(TModuleSession& Session, const TDacStreamRequest& Request, const std::function<bool()>& Stop,
                            const std::function<void(double FrameRateKHz)>& Started);

}  // namespace vexa::session
