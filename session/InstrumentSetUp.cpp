/*
 * Prepares a multi-module instrument for a run in three steps that callers take in order.
 * ApplyInstrumentSettings checks the request against the session and applies each module's
 * settings. SizeInstrumentBlocks picks the block length from the leader's rate and grows the rings
 * that the settings left to the instrument. InstrumentStarted runs once the instrument has
 * started: it writes the settled rates and merged channel offsets into the description and sets
 * the clock slack and the hold. The description that the first step fills is completed by the
 * third, which indexes its modules by the leader.
 */
#include "InstrumentSetUp.h"

#include <algorithm>
#include <cmath>

#include "SessionErrors.h"

namespace vexa::session {
namespace {

// Blocks of about this much of the leader's time: a clock follower that stops is reported
// within one block, and a block is short next to what a ring holds.
constexpr double BlockSeconds = 0.05;
// Floor on an automatically chosen block, so that a slow leader still gets blocks of useful
// length.
constexpr uint32_t MinBlockFrames = 32;
// Cap on a ring that is grown here, in samples (2^24).
constexpr uint64_t MaxRingSamples = uint64_t{1} << 24;

// The sample rate the driver settled (known once a stream was set up), else the one asked.
double SettledRateKHz(const TADCProperty& Adc)
{
    // The reciprocal of a positive period gives the rate. Without a period, the asked frequency is
    // used, kept at 1e-3 or above so that frame rates derived from it never come out zero.
    return Adc.MeasurementPeriod() > 0.0 ? 1.0 / Adc.MeasurementPeriod() : std::max(Adc.Frequency(), 1e-3);
}

}  // namespace

std::vector<TVexaLComp*> InstrumentComponents(const TInstrumentSession& Session)
{
    // A closed session reports no modules, so an empty session is treated as closed.
    if (Session.ModuleCount() == 0) throw TSessionError("the instrument is closed");
    std::vector<TVexaLComp*> components;
    // The pointers follow the session's module order, which the instrument's Leader index refers
    // to.
    for (size_t i = 0; i < Session.ModuleCount(); ++i) components.push_back(&Session.Module(i).Vexa());
    return components;
}

void ApplyInstrumentSettings(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                             const TInstrumentRequest& Request, TInstrument& Instrument,
                             TInstrumentDescription& Description)
{
    const size_t count = Session.ModuleCount();
    if (Modules.size() != count)
        throw TBadSetting("give the settings of every module: " + std::to_string(count) + " modules, " +
                          std::to_string(Modules.size()) + " settings");
    if (Request.Leader >= count) throw TBadSetting("the leader is not one of the modules");
    // Written as a negated comparison so that a NaN hold is refused as well as a negative one.
    if (Request.HoldSeconds && !(*Request.HoldSeconds >= 0.0))
        throw TBadSetting("the rows held back last 0 s or more");

    Description.Sync = Request.Sync;
    Description.Leader = Request.Leader;
    Description.Modules.clear();
    for (size_t i = 0; i < count; ++i) {
        TModuleSession& m = Session.Module(i);
        // The caller's settings are copied. Volts and no synchronisation of its own are forced on
        // every module, because the instrument drives synchronisation itself.
        TAdcSettings settings = Modules[i].Settings;
        settings.Unit = TFormatData::V;
        settings.Sync = TSync::None;
        try {
            m.ApplyAdcSettings(settings);
        } catch (const TBadSetting& e) {
            // Prefixes the module's description so that a refusal names which module it came from.
            throw TBadSetting(m.Description() + ": " + e.what());
        }
        // The rate stays 0 here until InstrumentStarted writes the settled one.
        Description.Modules.push_back({m.Serial(), m.Description(), m.Family(), settings.Table, 0.0, m.Name(),
                                       m.Revision(), m.AdcCalibration()});
    }
    Instrument.SetStartOutput(Request.StartOutput);
    // An empty refusal text means the instrument may start as set.
    if (std::string refusal = Instrument.StartRefusal(); !refusal.empty())
        throw TBadSetting("the instrument cannot start: " + refusal);
}

uint32_t SizeInstrumentBlocks(TInstrumentSession& Session, const std::vector<TInstrumentModule>& Modules,
                              const TInstrumentRequest& Request)
{
    const TADCProperty& leader = Session.Module(Request.Leader).Adc();
    uint32_t blockFrames = Request.BlockFrames;
    if (blockFrames == 0) {
        // Example: a leader settled at 100 kHz over 4 table entries gives 25000 frames/s, so a
        // block of 0.05 s is 1250 frames. A measurement of 500 frames then cuts the block to 500.
        const double frameRate = SettledRateKHz(leader) * 1000.0 / static_cast<double>(leader.ADCControlCount());
        blockFrames = std::max<uint32_t>(MinBlockFrames, static_cast<uint32_t>(frameRate * BlockSeconds));
        if (Request.Frames != 0) blockFrames = static_cast<uint32_t>(std::min<uint64_t>(blockFrames, Request.Frames));
    }
    // A multiple of 32 samples, unless the settings chose the ring.
    for (size_t i = 0; i < Session.ModuleCount(); ++i) {
        TADCProperty& adc = Session.Module(i).Adc();
        // Example: 1250 frames × 4 entries × 16 ring blocks = 80000 samples, already a multiple of
        // 32, and well under the 2^24 cap.
        const uint64_t wanted = std::min<uint64_t>(
            MaxRingSamples, (uint64_t{blockFrames} * adc.ADCControlCount() * InstrumentRingBlocks + 31) / 32 * 32);
        // A ring is only ever grown, never shrunk. A module whose settings name a BufferSamples
        // keeps that ring untouched.
        if (Modules[i].Settings.BufferSamples == 0 && wanted > adc.SizeBuffer())
            adc.SetSizeBuffer(static_cast<uint32_t>(wanted));
    }
    return blockFrames;
}

double InstrumentStarted(TInstrumentSession& Session, const TInstrumentRequest& Request, TInstrument& Instrument,
                         TInstrumentDescription& Description, double DefaultHoldSeconds)
{
    const TADCProperty& leader = Session.Module(Request.Leader).Adc();
    Description.Channels = 0;
    for (size_t i = 0; i < Description.Modules.size(); ++i) {
        // On one clock every module runs at the leader's rate, so the leader's settled rate is
        // recorded for all of them.
        const TADCProperty& clock = Request.Sync == TSyncMode::Clock ? leader : Session.Module(i).Adc();
        Description.Modules[i].RateKHz = SettledRateKHz(clock);
        Description.Channels += Description.Modules[i].Table.size();
    }
    Description.ChannelOffsetsNs = Instrument.Merger()->ChannelOffsetsNs();
    const TInstrumentModuleInfo& l = Description.Modules[Request.Leader];
    // Frames per second of the leader: the settled rate in samples per second, divided by its
    // table length.
    const double leaderFrameRate = l.RateKHz * 1000.0 / static_cast<double>(l.Table.size());
    // ClockSlackMs is converted into leader frames, rounded up. Example: 25000 frames/s with 20 ms
    // gives 500 frames.
    Instrument.SetClockSlackFrames(static_cast<uint64_t>(std::ceil(leaderFrameRate * Request.ClockSlackMs / 1000.0)));
    // On one clock nothing is held back. Otherwise the request's hold applies, or the caller's
    // default when the request leaves it unset.
    const double holdSeconds = Request.Sync == TSyncMode::Clock ? 0.0 : Request.HoldSeconds.value_or(DefaultHoldSeconds);
    Instrument.SetHoldFrames(static_cast<uint64_t>(std::ceil(leaderFrameRate * holdSeconds)));
    return leaderFrameRate;
}

}  // namespace vexa::session
