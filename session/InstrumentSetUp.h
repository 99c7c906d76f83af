// What a measurement of known length and a stream of an instrument share: every module's
// settings applied, the start checked, blocks and rings sized, and what the start settled.
#pragma once

#include <cstdint>
#include <vector>

#include "Instrument.h"
#include "InstrumentSession.h"

namespace vexa::session {

/// The component of every module of Session, in its order; TSessionError when it is closed.
std::vector<TVexaLComp*> InstrumentComponents(const TInstrumentSession& Session);

/// Applies Modules' settings (one per module of Session, in volts, with no synchronisation of
/// their own: the instrument sets it) and checks that Instrument can start as set. Fills
/// Description's sync, leader and modules (rates come with InstrumentStarted). TBadSetting,
/// naming the module, for settings it refuses or an instrument that refuses to start, or for a
/// count of settings or a leader that does not fit the session. Nothing runs yet.
void ApplyInstrumentSettings(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                             const TInstrumentRequest& Request, TInstrument& Instrument,
                             TInstrumentDescription& Description);

/// Frames of every module's blocks: Request.BlockFrames, or about 50 ms of the leader's frames
/// at its settled rate (at least 32, and no more than a measurement by count needs). Grows
/// every ring whose size the settings left to the instrument to hold RingBlocks blocks.
uint32_t SizeInstrumentBlocks(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                              const TInstrumentRequest& Request);

/// Blocks every module's ring holds at least: between two turns nothing is read.
inline constexpr uint64_t InstrumentRingBlocks = 16;

/// Once Instrument has started: every module's settled rate and the merged columns into
/// Description, the clock slack and the hold (HoldSeconds, or DefaultHoldSeconds when the
/// request leaves it unset; none on one clock) set. The leader's frame rate.
double InstrumentStarted(TInstrumentSession& Session, const TInstrumentRequest& Request, TInstrument& Instrument,
                         TInstrumentDescription& Description, double DefaultHoldSeconds);

}  // namespace vexa::session
