/*
 * Wraps one opened E14-140 or L-791 module. Construction opens it by serial number, by slot, or as
 * the first module of its family found. The methods then set up its ADC, run a measurement of
 * known length or a stream of blocks, and drive the DAC and digital lines. Every wait goes through
 * the caller's wait function, either via WaitFor, whose predicate also watches FErrors (filled by
 * the component's OnError handler), the connection and the ADC status, or via Turn. Acquire and
 * StartStream each install an OnReadData handler that takes frames off the ADC lists at every
 * block. StartStream, NextBlock and StopStream share FBlocks, FStreaming and FDroppedSamples.
 * Close clears handlers before the component is destroyed.
 */
#include "ModuleSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <utility>

#include "ADCModel.h"
#include "Acquisition.h"
#include "AvailableMemory.h"
#include "CodeValues.h"
#include "ControlTable.h"
#include "FrameColumns.h"
#include "FileStream.h"
#include "OpenModules.h"
#include "PresentDevices.h"
#include "VexaE140.h"
#include "VexaL791.h"
#include "ioctl.h"

namespace vexa::session {
namespace {

// Digital lines read and written as one word, where bit i is line i.
constexpr int DioLines = 16;
// A Cycle block of an acquisition lasts about this long. Its frames are taken from the lists
// after every step anyway; the block sets the stream's page, and the component takes 100 pages
// of silence for a disconnection: short pages tell within half a second.
constexpr double AcquireBlockMs = 5.0;
// The ring an acquisition asks of the driver unless buffer_samples says: this long at the rate,
// at most AcquireMaxRingSamples, so that the reader may wait that long on a busy machine.
constexpr double AcquireRingMs = 2000.0;
// Cap on an acquisition's automatic ring, in samples (2^20).
constexpr uint64_t AcquireMaxRingSamples = uint64_t{1} << 20;
// The result of a timed acquisition is reserved for the time at the rate asked with this much
// over: the module settles a rate near the one asked, not below it by more.
constexpr double TimedReserveMargin = 1.01;
// Lower end of the rate range of both families.
constexpr double MinRateKHz = 0.01;
// The ring of a stream holds this many blocks, so a consumer may take a while between blocks.
constexpr uint64_t StreamRingBlocks = 4;
// A stream block must stay below this cap divided by StreamRingBlocks, so that the ring for all
// its blocks fits.
constexpr uint64_t MaxRingSamples = uint64_t{1} << 24;

TDeviceFailure Failure(const std::string& text)
{
    return TDeviceFailure(-1, text);
}

std::string ChannelsText(size_t n)
{
    return std::to_string(n) + (n == 1 ? " channel" : " channels");
}

std::string NumberText(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Frames a timed acquisition may bring: its time at the rate asked, in whole blocks of 32.
uint64_t TimedFrames(double rateKHz, uint32_t timeMs, size_t channels)
{
    const double frames = std::ceil(rateKHz * TimedReserveMargin * timeMs / static_cast<double>(channels));
    // Example: 100 kHz, 1000 ms and 4 channels give ceil(100 × 1.01 × 1000 / 4) = 25250 frames.
    // Rounding up to 32 gives 25280, and the extra block of 32 makes 25312.
    return (static_cast<uint64_t>(frames) + 31) / 32 * 32 + 32;
}

}  // namespace

TModuleSession::TModuleSession(TFamily Family, const std::optional<std::string>& Serial, std::optional<int32_t> Slot,
                               TWaitFn Wait)
    : FFamily(Family), FWait(std::move(Wait))
{
    // Any family other than E140 gets the L-791 component. Adc, DacSet and the other accessors
    // later cast on the same test.
    if (FFamily == TFamily::E140)
        FVexa = std::make_unique<TVexaE140>(nullptr);
    else
        FVexa = std::make_unique<TVexaL791>(nullptr);
    // Errors are only logged here. ThrowLoggedErrors and WaitFor turn them into exceptions.
    FVexa->SetOnError([this](TObject*, int code) { FErrors.push_back(code); });
    // With a handler the component marks the stream settings modified on connection.
    FVexa->SetOnConnect([](TObject*) {});
    // Each supervision step counts here, and DioRead waits on this count.
    FVexa->SetOnAlgoritm([this](TObject*) { ++FSteps; });
    try {
        Open(Serial, Slot);
    } catch (...) {
        // A failed open drops the component before rethrowing. Registration happens only after a
        // successful open.
        FVexa.reset();
        throw;
    }
    // Registered under the slot and serial number the component reports once connected.
    RegisterOpen(this, FFamily, FVexa->Slot(), FVexa->SerNum());
}

TModuleSession::~TModuleSession()
{
    Close();
}

void TModuleSession::Open(const std::optional<std::string>& Serial, std::optional<int32_t> Slot)
{
    TVexaLComp& vexa = *FVexa;
    if (!vexa.FindDll()) throw TDeviceFailure(erNotLCompDll, TVexa::TextError(erNotLCompDll));
    const std::string family = FamilyName(FFamily);
    if (Serial) {
        // The serial number is checked against open modules before connecting. The slot path
        // checks once its slot is known.
        RefuseOpenTwice(Serial, std::nullopt);
        vexa.SetSerNum(*Serial);
        if (!vexa.Connect()) {
            // Without this the component would go on searching every step.
            vexa.CloseDevice();
            throw TNoDevice("no " + family + " module with serial number " + *Serial + " found");
        }
        return;
    }
    int32_t slot = -1;
    if (Slot) {
        slot = *Slot;
    } else {
        const uint32_t type = BoardTypeOf(FFamily);
        const auto found = ScanLCompSlots([type](uint32_t t) { return t == type; });
        if (found.empty()) throw TNoDevice("no " + family + " module found");
        // Takes the first matching slot that the scan returns.
        slot = found.front().Slot;
    }
    RefuseOpenTwice(std::nullopt, slot);
    vexa.SetSlot(slot);
    if (!vexa.Connect()) {
        vexa.CloseDevice();
        throw TNoDevice("no " + family + " module at slot " + std::to_string(slot));
    }
}

void TModuleSession::Close()
{
    // Close may run more than once, explicitly and again from the destructor.
    if (!FVexa) return;
    UnregisterOpen(this);
    FDacPlayer.reset();
    // Handlers capture this session, and in Acquire its locals too, so they are cleared before the
    // device closes.
    FVexa->SetOnReadData({});
    FVexa->CloseDevice();
    FStreaming = false;
    FBlocks.clear();
    // The destructor stops the supervision thread, running its pending step on this thread.
    FVexa.reset();
}

TVexaLComp& TModuleSession::Vexa() const
{
    // Every accessor passes through here, so any use after Close throws logic_error.
    if (!FVexa) throw std::logic_error("the module is closed");
    return *FVexa;
}

TADCProperty& TModuleSession::Adc() const
{
    TVexaLComp& vexa = Vexa();
    // The static_cast relies on FFamily matching the component made in the constructor.
    if (FFamily == TFamily::E140) return *static_cast<TVexaE140&>(vexa).ADC();
    return *static_cast<TVexaL791&>(vexa).ADC();
}

std::string TModuleSession::Serial() const { return Vexa().SerNum(); }
std::string TModuleSession::Name() const { return Vexa().BrdName(); }
std::string TModuleSession::Revision() const { return Vexa().Rev(); }
int32_t TModuleSession::Slot() const { return Vexa().Slot(); }
bool TModuleSession::HasDac() const { return Vexa().IsDacPresent(); }

std::vector<float> TModuleSession::AdcCalibration() const
{
    const TADCProperty& adc = Adc();
    std::vector<float> k;
    for (int i = 0; i < adc.KoefADCCount(); ++i) k.push_back(adc.KoefADC(i));
    return k;
}

std::string TModuleSession::Description() const
{
    const TVexaLComp& vexa = Vexa();
    return vexa.BrdName() + " №" + vexa.SerNum() + " (slot " + std::to_string(vexa.Slot()) + ")";
}

std::string TModuleSession::LoggedErrorText() const
{
    std::string text;
    for (int code : FErrors)
        text += (text.empty() ? "" : "; ") + TVexa::TextError(code) + " (code " + std::to_string(code) + ")";
    return text;
}

void TModuleSession::ThrowLoggedErrors() const
{
    if (FErrors.empty()) return;
    // Only the first logged code is thrown. The list stays until ClearErrors.
    const int code = FErrors.front();
    throw TDeviceFailure(code, TVexa::TextError(code));
}

void TModuleSession::WaitFor(const std::function<bool()>& Done, bool WatchAdc, const std::function<void()>& WithGil)
{
    std::string failure;
    std::optional<int> code;
    FWait(
        [&] {
            // Done is tested first, so a finished wait succeeds even if an error was logged during
            // its last step.
            if (Done()) return true;
            if (!FErrors.empty()) {
                code = FErrors.front();
                return true;
            }
            // Connect is called on every poll as a check that the module is still there.
            if (!FVexa->Connect()) {
                failure = "the module was disconnected";
                return true;
            }
            // Only measurements pass WatchAdc. DAC and digital-line waits pass false, since the
            // ADC need not run for them.
            if (WatchAdc && (FVexa->StatusVexa() & StatusADCRunning) == 0) {
                failure = "the measurement stopped unexpectedly";
                return true;
            }
            return false;
        },
        WithGil ? WithGil : [] {});
    if (code) throw TDeviceFailure(*code, TVexa::TextError(*code));
    if (!failure.empty()) throw Failure(failure);
}

void TModuleSession::Turn()
{
    bool turned = false;
    // The predicate returns false once and true the next time, so exactly one turn of the wait
    // function runs.
    FWait(
        [&turned] {
            if (turned) return true;
            turned = true;
            return false;
        },
        [] {});
}

void TModuleSession::ApplySync(const TAdcSettings& Settings)
{
    if (FFamily == TFamily::L791) {
        TL791ADCProperty& adc = *static_cast<TVexaL791&>(Vexa()).ADC();
        TL791SynchroOption start = L791NoSync;
        switch (Settings.Sync) {
        case TSync::None: start = L791NoSync; break;
        case TSync::Ttl: start = L791TTLStartSync; break;
        case TSync::TtlFrame: start = L791TTLKadrSync; break;
        // Analog modes are refused on the L-791 before any synchronisation setting changes.
        default: throw TBadSetting("the L-791 has no analog synchronisation (none, ttl, ttl-frame)");
        }
        adc.SetSynchroParam(adc.SynchroParam() + TL791SynchroParam{start});
        return;
    }
    TE140ADCProperty& adc = *static_cast<TVexaE140&>(Vexa()).ADC();
    // Adding one member replaces the rest of its group.
    const auto add = [&adc](TE140SynchroOption member) { adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{member}); };
    switch (Settings.Sync) {
    case TSync::None: add(E140NoSync); return;
    case TSync::Ttl: add(E140TTLStartSync); return;
    case TSync::TtlFrame: add(E140TTLKadrSync); return;
    default: break;
    }
    // Without a SyncChannel the table's first word is watched. The table is non-empty because
    // ApplyAdcSettings checks it before calling here.
    const uint32_t word = Settings.SyncChannel.value_or(Settings.Table.front());
    if (!ControlWordInModel(word, E140ADCModel)) throw TBadSetting("sync_channel: not an E14-140 input");
    add(E140AnalogSync);
    // Example: AnalogFall selects the lower level, crossed top to down, with transition
    // sensitivity. AnalogBelow keeps the lower level but senses the level itself.
    const bool falling = Settings.Sync == TSync::AnalogBelow || Settings.Sync == TSync::AnalogFall;
    add(falling ? E140LowerLevelTopToDown : E140HigherLevelDownToUp);
    const bool transition = Settings.Sync == TSync::AnalogRise || Settings.Sync == TSync::AnalogFall;
    add(transition ? E140TransitionSens : E140LevelSens);
    // The component sets bit 5 when DiffMode is false: pass the opposite of the word's flag so
    // that the watched word is the one the table would hold.
    adc.SetSyncLogicalChannel(ControlWordPhysical(word), ControlWordRange(word), !ControlWordDifferential(word));
    // The threshold is passed in millivolts as given.
    adc.SetSyncPorog(Settings.ThresholdMv);
}

void TModuleSession::ApplyAdcSettings(const TAdcSettings& Settings, bool DigitalInputs)
{
    const TADCModel& model = ModelOf(FFamily);
    // The table must hold between 1 and the model's TableLength words.
    if (Settings.Table.empty() || Settings.Table.size() > model.TableLength)
        throw TBadSetting("table: give 1 to " + std::to_string(model.TableLength) + " logical channels");
    constexpr uint32_t DinBit = uint32_t{1} << 24;
    for (uint32_t word : Settings.Table) {
        // The bare digital-input word is accepted only on an L-791 when DigitalInputs is asked.
        // All other words must be plain analog inputs within the model's channel mask.
        if (DigitalInputs && FFamily == TFamily::L791 && word == DinBit) continue;
        if (!ControlWordInModel(word, model) || ControlWordDIN(word) || ControlWordAveraging(word) != 0 ||
            (word & ~model.ChannelWordMask) != 0)
            throw TBadSetting("table: control word " + std::to_string(word) + " is not an analog input of the " +
                              FamilyName(FFamily) + " (digital-input and averaged entries are not served)");
    }
    const auto [minRate, maxRate] = AdcRateRangeKHz(FFamily);
    // A rate of 0 keeps the module's current frequency. The negated range test also refuses NaN.
    if (Settings.RateKHz != 0.0 && !(Settings.RateKHz >= minRate && Settings.RateKHz <= maxRate))
        throw TBadSetting("rate_khz: " + NumberText(Settings.RateKHz) + " is outside the module's range (" +
                          NumberText(minRate) + " to " + NumberText(maxRate) + " kHz)");
    TADCProperty& adc = Adc();
    // Errors are cleared first, so a later ThrowLoggedErrors reports only what these settings
    // caused.
    ClearErrors();
    for (size_t i = 0; i < Settings.Table.size(); ++i) adc.SetControlTableArray(static_cast<int>(i), Settings.Table[i]);
    // The table words are written before their count.
    adc.SetADCControlCount(static_cast<uint32_t>(Settings.Table.size()));
    if (Settings.RateKHz > 0.0) adc.SetFrequency(Settings.RateKHz);
    adc.SetFormatData(Settings.Unit);
    if (Settings.BufferSamples != 0) adc.SetSizeBuffer(Settings.BufferSamples);
    ApplySync(Settings);
    // Harvest, Acquire and StartStream read FTable as the applied table.
    FTable = Settings.Table;
}

std::pair<double, double> TModuleSession::AdcRateRangeKHz(TFamily Family)
{
    return {MinRateKHz, Family == TFamily::E140 ? 200.0 : 400.0};
}

TFrames TModuleSession::Harvest()
{
    TADCProperty& adc = Adc();
    TFrames f;
    f.Unit = FStreamUnit;
    // HeldFrames also sets the frame count.
    f.Values = HeldFrames(adc, FTable, f.Frames);
    if (f.Unit == TFormatData::Code) {
        // In Code units the values are narrowed to int16 and the double buffer is emptied.
        f.Codes = NarrowCodes(f.Values);
        f.Values = {};
    }
    f.Channels = FTable.size();
    // Counts both the driver's losses and the samples this session dropped from its queue.
    f.LostSamples = adc.LostSampleCount() + FDroppedSamples;
    // The rate is 0 while no period has settled.
    f.RateKHz = adc.MeasurementPeriod() > 0.0 ? 1.0 / adc.MeasurementPeriod() : 0.0;
    f.Info = adc.BlockInfo();
    return f;
}

TStreamDescription TModuleSession::StreamDescription(const TAdcSettings& Settings) const
{
    const TADCProperty& adc = Adc();
    TStreamDescription d;
    d.Family = FFamily;
    d.Module = Description();
    d.Serial = Serial();
    d.Name = Name();
    d.Revision = Revision();
    d.Table = Settings.Table;
    d.Unit = Settings.Unit;
    d.RateKHz = adc.MeasurementPeriod() > 0.0 ? 1.0 / adc.MeasurementPeriod() : adc.Frequency();
    d.Koef = AdcCalibration();
    // One frame per pulse: the frames follow that clock, not the module's.
    d.Timed = Settings.Sync != TSync::TtlFrame;
    d.StartedByPulse = Settings.Sync == TSync::Ttl;
    return d;
}

TFrames TModuleSession::Acquire(const TAdcSettings& Settings, uint64_t Frames, uint32_t TimeMs,
                                const std::string& RecordPath, TBlockSink* Sink)
{
    if (FStreaming) throw TBadSetting("a stream is running: leave its loop first");
    // Exactly one of Frames and TimeMs must be non-zero.
    if ((Frames == 0) == (TimeMs == 0)) throw TBadSetting("give frames or time_ms");
    // The lists hold raw codes: the raw file takes them as they are, the result converts them.
    TAdcSettings codes = Settings;
    codes.Unit = TFormatData::Code;
    const double rate = Settings.RateKHz > 0.0 ? Settings.RateKHz : Adc().Frequency();
    if (codes.BufferSamples == 0) {
        // Example: 100 kHz over 2000 ms gives 200000 samples, a multiple of 32 and under the 2^20
        // cap. The ring is set only if that exceeds its current size.
        const uint64_t wanted = std::min<uint64_t>(AcquireMaxRingSamples,
                                                   (static_cast<uint64_t>(rate * AcquireRingMs) + 31) / 32 * 32);
        if (wanted > Adc().SizeBuffer()) codes.BufferSamples = static_cast<uint32_t>(wanted);
    }
    ApplyAdcSettings(codes);
    TADCProperty& adc = Adc();
    const size_t channels = FTable.size();

    // Bytes per sample of the result: int16 for codes, double for converted units.
    const size_t sampleBytes = Settings.Unit == TFormatData::Code ? sizeof(int16_t) : sizeof(double);
    const uint64_t frames = Frames != 0 ? Frames : TimedFrames(adc.Frequency(), TimeMs, channels);
    const uint64_t available = AvailableMemoryBytes();
    // Dividing the available bytes, rather than multiplying the request, keeps this test free of
    // overflow for huge frame counts.
    if (frames > available / sampleBytes / channels) {
        const long double bytes = static_cast<long double>(frames) * channels * sampleBytes;
        // The byte count is computed in long double, and anything beyond uint64 range is reported
        // as more than 18 EB.
        const std::string need = bytes >= 1.8e19L ? "more than 18 EB" : ByteCountText(static_cast<uint64_t>(bytes));
        const std::string asked = Frames != 0 ? "frames: " + std::to_string(Frames) + " frames"
                                              : "time_ms: " + std::to_string(TimeMs) + " ms at " +
                                                    NumberText(adc.Frequency()) + " kHz";
        throw TBadSetting(asked + " of " + ChannelsText(channels) + " need " + need + " for the result, more than the " +
                          ByteCountText(available) +
                          " of memory available; stream() measures any length in blocks");
    }

    TAcquisitionPlan plan;
    plan.Family = FFamily;
    plan.Table = FTable;
    plan.Frames = Frames;
    plan.TimeMs = TimeMs;
    plan.Unit = Settings.Unit;
    if (Settings.Unit != TFormatData::Code) {
        const std::vector<float> koef = AdcCalibration();
        // A conversion is prepared only when the result is not raw codes, using the module's
        // calibration coefficients.
        plan.Values.emplace(FTable, Settings.Unit, koef, FFamily == TFamily::L791);
    }
    plan.ReserveFrames = frames;
    plan.RecordPath = RecordPath;
    plan.Sink = Sink;
    TAcquisition acquisition(std::move(plan));

    adc.SetCycle(true);
    std::string failure;
    // take keeps exceptions inside the read handler by storing their text, and reports done once
    // the acquisition is complete or has failed.
    const auto take = [&] {
        try {
            acquisition.Take(adc);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        return acquisition.Complete() || !failure.empty();
    };
    // Runs at every block: takes frames, records the block, then either stops the ADC or hands the
    // lists back for the next block.
    FVexa->SetOnReadData([&](TObject*) {
        const bool done = take();
        acquisition.BlockDelivered(adc.BlockInfo());
        if (done)
            adc.StopADCStream();
        else
            // Hands the lists back: scanning goes on with the next block.
            adc.SetStopScanADCData(false);
    });
    // The module may be closed by the time this unwinds (Ctrl-C closes it).
    struct TResetHandler {
        // Clears the read handler on every way out of Acquire, because the handler refers to
        // locals of this call.
        TModuleSession* Session;
        ~TResetHandler()
        {
            // FVexa is checked because the module may be closed before this destructor runs.
            if (Session->FVexa) Session->FVexa->SetOnReadData({});
        }
    } resetHandler{this};
    const double blockSamples = std::max(32.0, adc.Frequency() * AcquireBlockMs);
    // Example: 100 kHz × 5 ms gives 500 samples, which over 4 channels is 125 frames per block.
    // Very low rates are raised to at least 32 samples per block.
    const uint64_t blockFrames = std::max<uint64_t>(1, static_cast<uint64_t>(blockSamples) / channels);
    adc.SetADCMeasuringCount(static_cast<uint32_t>(blockFrames));
    acquisition.Started();
    try {
        ThrowLoggedErrors();
        // An ADC that is not running after setup is reported as an initialisation failure.
        if ((FVexa->StatusVexa() & StatusADCRunning) == 0) throw TDeviceFailure(erInitParam, TVexa::TextError(erInitParam));
        if (Sink != nullptr) {
            try {
                Sink->Begin(StreamDescription(Settings));
            } catch (const TSessionError&) {
                // A sink refusing Begin stops the ADC before its error propagates.
                adc.StopADCStream();
                throw;
            }
        }
        // Between block ends too: the lists never hold more than a step brings.
        WaitFor(take, true);
    } catch (const TDeviceFailure&) {
        // Only device failures stop the ADC here, and only while the component still exists.
        if (FVexa) adc.StopADCStream();
        throw;
    }
    adc.StopADCStream();
    // A failure stored by take surfaces as TFileFailure after the ADC has stopped.
    if (!failure.empty()) throw TFileFailure(failure);
    return acquisition.Finish(adc);
}

void TModuleSession::StartStream(const TAdcSettings& Settings, uint32_t BlockFrames)
{
    if (FStreaming) throw TBadSetting("a stream is running already");
    const uint64_t blockSamples = uint64_t{BlockFrames} * Settings.Table.size();
    // Example: with 4 channels a block must stay under 2^24 / 4 = 4194304 samples, so at most
    // 1048575 frames.
    if (BlockFrames == 0 || blockSamples >= MaxRingSamples / StreamRingBlocks)
        throw TBadSetting("block_frames: 1 to " +
                          std::to_string(MaxRingSamples / StreamRingBlocks / Settings.Table.size() - 1) +
                          " frames of " + ChannelsText(Settings.Table.size()));
    TAdcSettings settings = Settings;
    if (settings.BufferSamples == 0) {
        // Room for several blocks: between two blocks the caller's code runs and nothing is read.
        const uint64_t wanted = (blockSamples * StreamRingBlocks + 31) / 32 * 32;
        const uint32_t current = Adc().SizeBuffer();
        if (wanted > current) settings.BufferSamples = static_cast<uint32_t>(wanted);
    }
    ApplyAdcSettings(settings);
    TADCProperty& adc = Adc();
    adc.SetCycle(true);
    FBlocks.clear();
    FDroppedSamples = 0;
    FStreamUnit = Settings.Unit;
    FVexa->SetOnReadData([this](TObject*) {
        Enqueue(Harvest());
        // Hands the lists back: they are emptied and scanning goes on with the next block.
        Adc().SetStopScanADCData(false);
    });
    FStreaming = true;
    adc.SetADCMeasuringCount(BlockFrames);
    // No more blocks wait than the ring holds: a stream nobody reads keeps its memory.
    FMaxQueued = static_cast<size_t>(std::max<uint64_t>(1, adc.SizeBuffer() / blockSamples));
    try {
        ThrowLoggedErrors();
        if ((FVexa->StatusVexa() & StatusADCRunning) == 0) throw TDeviceFailure(erInitParam, TVexa::TextError(erInitParam));
    } catch (...) {
        // StopStream clears the handler, the queue and FStreaming, leaving no half-started stream.
        StopStream();
        throw;
    }
}

void TModuleSession::Enqueue(TFrames Block)
{
    FBlocks.push_back(std::move(Block));
    while (FBlocks.size() > FMaxQueued) {
        // Samples of the oldest block, which is dropped once the queue exceeds FMaxQueued.
        const uint64_t dropped = uint64_t{FBlocks.front().Frames} * FBlocks.front().Channels;
        FBlocks.pop_front();
        FDroppedSamples += dropped;
        // The count of a block is of the samples lost before its end; the block after the dropped
        // one lost them just before it (its first frame already jumps over them).
        for (TFrames& later : FBlocks) later.LostSamples += dropped;
        if (!FBlocks.empty()) FBlocks.front().Info.LostSamplesBefore += dropped;
    }
}

TFrames TModuleSession::NextBlock()
{
    if (!FStreaming) throw std::logic_error("no stream is running");
    if (FBlocks.empty()) {
        try {
            // Waits until the read handler enqueues a block. A device failure ends the stream
            // before it is rethrown.
            WaitFor([this] { return !FBlocks.empty(); }, true);
        } catch (const TDeviceFailure&) {
            StopStream();
            throw;
        }
    }
    TFrames block = std::move(FBlocks.front());
    FBlocks.pop_front();
    return block;
}

void TModuleSession::StopStream()
{
    // The stream state is reset before the closed check, so StopStream also works after Close.
    FStreaming = false;
    FBlocks.clear();
    if (!FVexa) return;
    FVexa->SetOnReadData({});
    TADCProperty& adc = Adc();
    adc.StopADCStream();
    adc.SetCycle(false);
}

void TModuleSession::DacSet(int Channel, double Volts)
{
    // Picks the DAC property of the family's component, viewed through its common base.
    TDACProperty& dac = *(FFamily == TFamily::E140 ? static_cast<TDACProperty*>(static_cast<TVexaE140&>(Vexa()).DAC())
                                                    : static_cast<TDACProperty*>(static_cast<TVexaL791&>(Vexa()).DAC()));
    ClearErrors();
    // Errors are cleared first, so only what this call causes is thrown afterwards.
    if (!FVexa->IsDacPresent()) throw TDeviceFailure(erNotSupported, TVexa::TextError(erNotSupported));
    dac.SetFormatData(TFormatData::V);
    dac.SetDACASyncData(Channel, Volts);
    ThrowLoggedErrors();
}

void TModuleSession::DacSetBoth(double Out0, double Out1, TFormatData Unit)
{
    TDACProperty& dac = *(FFamily == TFamily::E140 ? static_cast<TDACProperty*>(static_cast<TVexaE140&>(Vexa()).DAC())
                                                    : static_cast<TDACProperty*>(static_cast<TVexaL791&>(Vexa()).DAC()));
    ClearErrors();
    dac.SetFormatData(Unit);
    dac.DACASync2Channels(Out0, Out1);
    ThrowLoggedErrors();
}

void TModuleSession::DacStart(std::vector<double> Volts, uint16_t Divider, TDacSource Source,
                              const std::function<void()>& Prime)
{
    // Output streams are served on the E14-140 only.
    if (FFamily != TFamily::E140) throw TBadSetting("output streams are served on the E14-140 only");
    TVexaE140& vexa = static_cast<TVexaE140&>(Vexa());
    // A Feed source may start without a waveform. Any other source needs at least two values.
    if (Volts.size() < 2 && Source != TDacSource::Feed) throw TBadSetting("waveform: no frames to play");
    if (FDacPlayer && FDacPlayer->Running()) throw TBadSetting("an output stream is running: stop it first");
    ClearErrors();
    if (!vexa.IsDacPresent()) throw TDeviceFailure(erNotSupported, TVexa::TextError(erNotSupported));
    // The previous player is destroyed before the new one is made.
    FDacPlayer.reset();
    FDacPlayer = std::make_unique<TDacPlayer>(vexa, std::move(Volts), Source);
    // A failed Prepare throws the logged error if there is one, otherwise an initialisation
    // failure.
    if (!FDacPlayer->Prepare(Divider)) {
        ThrowLoggedErrors();
        throw TDeviceFailure(erInitParam, TVexa::TextError(erInitParam));
    }
    // Prime runs after Prepare and before Start.
    if (Prime) Prime();
    if (!FDacPlayer->Start()) {
        // A failed Start stops the player before reporting.
        FDacPlayer->Stop();
        ThrowLoggedErrors();
        throw TDeviceFailure(erStartLDevice, TVexa::TextError(erStartLDevice));
    }
}

void TModuleSession::DacWait(uint32_t DurationMs, const std::function<void()>& WithGil)
{
    if (!FDacPlayer || !FDacPlayer->Running()) return;
    // With a DurationMs of 0, only the player finishing ends the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DurationMs);
    ClearErrors();
    WaitFor(
        [&] {
            if (FDacPlayer->Finished()) return true;
            return DurationMs != 0 && std::chrono::steady_clock::now() >= end;
        },
        false, WithGil);
}

void TModuleSession::DacStop()
{
    // Does nothing when no player exists or the module is closed.
    if (FDacPlayer && FVexa) FDacPlayer->Stop();
}

uint16_t TModuleSession::DioRead()
{
    TVexaLComp& vexa = Vexa();
    ClearErrors();
    // The step reads the inputs right after OnAlgoritm: two steps from now mean one read that
    // saw everything written before.
    const uint64_t target = FSteps + 2;
    // The ADC is not watched here, since reading the lines needs no measurement.
    WaitFor([&] { return FSteps >= target; }, false);
    uint16_t word = 0;
    for (int line = 0; line < DioLines; ++line)
        if (vexa.DIGInput(line)) word = static_cast<uint16_t>(word | (1u << line));
    return word;
}

void TModuleSession::DioWrite(uint16_t Word)
{
    TVexaLComp& vexa = Vexa();
    ClearErrors();
    // All 16 output lines are set first, then written to the module in a single call.
    for (int line = 0; line < DioLines; ++line) vexa.SetDIGOutput(line, ((Word >> line) & 1u) != 0);
    vexa.WriteDigOutput();
    ThrowLoggedErrors();
}

}  // namespace vexa::session
