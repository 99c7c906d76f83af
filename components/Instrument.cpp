/*
 * Runs several E14-140 and L-791 components as one instrument. Start vets the set with
 * StartRefusal. SetUpModule saves and then overrides each module's handlers, cycle, format and
 * synchronisation; followers start before the leader, and in ttl-start the chosen output is pulsed
 * last. Each module's OnReadData ends in BlockOf, which copies the held frames, raises them as
 * codes, converts them to volts, feeds the shared TTimelineMerger and raises what Take yields.
 * Failures from handlers, Check or BlockOf go through Fail, whose non-empty FFailure turns later
 * blocks and failures into no-ops until Stop puts every saved setting back.
 */
#include "Instrument.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "ADCModel.h"
#include "ControlTable.h"
#include "FrameValues.h"
#include "VexaE140.h"
#include "VexaL791.h"

namespace vexa {

namespace {

// Any module that is not an E14-140 is taken as an L-791; the reference dynamic_cast throws
// std::bad_cast for anything else.
TADCProperty& AdcOf(TVexaLComp& Module)
{
    if (auto* e140 = dynamic_cast<TVexaE140*>(&Module)) return *e140->ADC();
    return *dynamic_cast<TVexaL791&>(Module).ADC();
}

bool IsE140(const TVexaLComp* Module) { return dynamic_cast<const TVexaE140*>(Module) != nullptr; }

// StartRefusal rejects a start-output DioBit at or above this count.
constexpr uint32_t DioLines = 16;

}  // namespace

/// What the instrument changed on a module, put back by Stop.
struct TInstrument::TSaved {
    TNotifyEvent OnReadData;
    TVexaErrorEvent OnError;
    TNotifyEvent OnDisConnect;
    bool Cycle = false;
    TFormatData Format = TFormatData::V;
    // Only the member for the module's family is filled by SetUpModule; the other keeps its
    // default.
    TE140SynchroParam E140Sync;
    TL791SynchroParam L791Sync;
    // Saved for every module but put back only on an E14-140, the only family whose frequency
    // SetUpModule changes.
    double Frequency = 0.0;
};

TInstrument::TInstrument(std::vector<TVexaLComp*> Modules, TSyncMode Mode, size_t Leader)
    : FModules(std::move(Modules)), FMode(Mode), FLeader(Leader)
{
}

TInstrument::~TInstrument() { Stop(); }

std::string TInstrument::ModuleName(size_t Module) const
{
    // An index out of range or a null entry falls back to a one-based number: index 2 gives
    // "module 3".
    const TVexaLComp* m = Module < FModules.size() ? FModules[Module] : nullptr;
    if (m == nullptr) return "module " + std::to_string(Module + 1);
    return std::string(IsE140(m) ? "E14-140" : "L-791") + " №" + m->SerNum();
}

std::string TInstrument::StartRefusal() const
{
    if (FModules.empty()) return "the instrument holds no module";
    if (FLeader >= FModules.size())
        return "the leader is module " + std::to_string(FLeader + 1) + " of " + std::to_string(FModules.size());
    // Pointer identity finds a component listed twice: insert's second member is false on the
    // repeat.
    std::set<const TVexaLComp*> seen;
    for (size_t i = 0; i < FModules.size(); ++i) {
        const TVexaLComp* m = FModules[i];
        if (m == nullptr) return "module " + std::to_string(i + 1) + " is missing";
        if (!seen.insert(m).second) return ModuleName(i) + ": the module is in the instrument twice";
        if (!m->Connect()) return ModuleName(i) + ": the module is not connected";
        const TADCProperty& adc = AdcOf(*FModules[i]);
        if (adc.ADCControlCount() == 0) return ModuleName(i) + ": its control table is empty";
        for (uint32_t p = 0; p < adc.ADCControlCount(); ++p) {
            const uint32_t word = adc.ControlTableArray(static_cast<int>(p));
            if (ControlWordDIN(word) || ControlWordAveraging(word) != 0)
                return ModuleName(i) + ": table position " + std::to_string(p + 1) +
                       " gives no analog value in every frame (digital-input and averaged entries)";
        }
    }
    // On one conversion clock a frame takes one pulse per table position: a leader with 4
    // positions and a follower with 8 would give the follower half the frame rate, so frame n
    // would no longer be the same instant.
    if (FMode == TSyncMode::Clock) {
        if (!IsE140(FModules[FLeader]))
            return ModuleName(FLeader) + ": the leader cannot pass its clock out (the L-791 has no clock output)";
        const uint32_t length = AdcOf(*FModules[FLeader]).ADCControlCount();
        for (size_t i = 0; i < FModules.size(); ++i) {
            if (i == FLeader) continue;
            if (!IsE140(FModules[i]))
                return ModuleName(i) + ": a follower cannot take an external clock (the L-791 has no clock input)";
            const uint32_t own = AdcOf(*FModules[i]).ADCControlCount();
            if (own != length)
                return ModuleName(i) + ": its table has " + std::to_string(own) + " channels and the leader's " +
                       std::to_string(length) + "; on one clock every table must have the same length";
        }
    }
    // The output is checked only when it will be pulsed; other modes ignore it.
    if (FMode == TSyncMode::TtlStart && FStartOutput) {
        if (FStartOutput->Module >= FModules.size())
            return "the start output names module " + std::to_string(FStartOutput->Module + 1) + " of " +
                   std::to_string(FModules.size());
        if (FStartOutput->DioBit >= DioLines)
            return ModuleName(FStartOutput->Module) + ": digital output " + std::to_string(FStartOutput->DioBit) +
                   " does not exist (0 to 15)";
    }
    return {};
}

// Example: MeasurementPeriod 0.01 ms with 4 positions on the timing module gives
// ConversionPeriodNs 10000 and NominalFrameRateHz 1000 / 0.04 = 25000.
TTimelineModule TInstrument::TimelineModule(size_t Module) const
{
    // On the leader's clock a follower converts at the leader's rate, whatever its own setting.
    const size_t timedBy = FMode == TSyncMode::Clock ? FLeader : Module;
    const TADCProperty& adc = AdcOf(*FModules[Module]);
    const TADCProperty& clock = AdcOf(*FModules[timedBy]);
    TTimelineModule m;
    m.Serial = FModules[Module]->SerNum();
    m.Channels = adc.ADCControlCount();
    const double periodMs = clock.MeasurementPeriod();
    m.ConversionPeriodNs = periodMs * 1e6;
    m.NominalFrameRateHz = periodMs > 0.0 ? 1000.0 / (periodMs * clock.ADCControlCount()) : 0.0;
    return m;
}

void TInstrument::SetUpModule(size_t Module, uint32_t /*BlockFrames*/)
{
    TVexaLComp& vexa = *FModules[Module];
    TADCProperty& adc = AdcOf(vexa);
    // Each setting is saved before it is changed, so Stop can restore even a module that failed
    // later in Start.
    TSaved& saved = FSaved[Module];
    saved.OnReadData = vexa.OnReadData();
    saved.OnError = vexa.OnError();
    saved.OnDisConnect = vexa.OnDisConnect();
    saved.Cycle = adc.Cycle();
    saved.Format = adc.FormatData();
    saved.Frequency = adc.Frequency();
    adc.SetCycle(true);
    // Codes, so that a recording gets them as delivered; BlockOf converts them for the merger.
    adc.SetFormatData(TFormatData::Code);
    if (auto* e140 = dynamic_cast<TVexaE140*>(&vexa)) {
        TE140ADCProperty& a = *e140->ADC();
        saved.E140Sync = a.SynchroParam();
        // Both clock members off first: one blocks the other.
        a.SetSynchroParam(a.SynchroParam() - TE140SynchroParam{E140ExtClock, E140ClockTrans});
        a.SetSynchroParam(a.SynchroParam() + TE140SynchroParam{FMode == TSyncMode::TtlStart ? E140TTLStartSync : E140NoSync});
        if (FMode == TSyncMode::Clock) {
            if (Module == FLeader) {
                a.SetSynchroParam(a.SynchroParam() + TE140SynchroParam{E140ClockTrans});
            } else {
                // A follower first takes the leader's frequency setting, then switches to the
                // external clock.
                a.SetFrequency(AdcOf(*FModules[FLeader]).Frequency());
                a.SetSynchroParam(a.SynchroParam() + TE140SynchroParam{E140ExtClock});
            }
        }
    } else {
        // An L-791 only gets start synchronisation: StartRefusal has already refused clock mode
        // for it.
        TL791ADCProperty& a = *dynamic_cast<TVexaL791&>(vexa).ADC();
        saved.L791Sync = a.SynchroParam();
        a.SetSynchroParam(a.SynchroParam() +
                          TL791SynchroParam{FMode == TSyncMode::TtlStart ? L791TTLStartSync : L791NoSync});
    }
    // The handlers capture this and the index; Stop, which the destructor also calls, replaces
    // them before the instrument goes away.
    vexa.SetOnReadData([this, Module](TObject*) { BlockOf(Module); });
    vexa.SetOnError([this, Module](TObject*, int code) {
        Fail(Module, ModuleName(Module) + ": " + TVexa::TextError(code) + " (code " + std::to_string(code) + ")");
    });
    vexa.SetOnDisConnect([this, Module](TObject*) { Fail(Module, ModuleName(Module) + ": the module was disconnected"); });
}

void TInstrument::StartModule(size_t Module, uint32_t BlockFrames)
{
    // After a failure, no further module is started.
    if (!FFailure.empty()) return;
    TVexaLComp& vexa = *FModules[Module];
    AdcOf(vexa).SetADCMeasuringCount(BlockFrames);
    // A failure raised during the call (through OnError) already holds the run's text; only a
    // module that still reports no running measurement counts as refused.
    if (FFailure.empty() && (vexa.StatusVexa() & StatusADCRunning) == 0)
        Fail(Module, ModuleName(Module) + ": the measurement did not start (the module refused the settings)");
}

void TInstrument::PulseStartOutput()
{
    // Low, high, low: three writes of the output word give one rising edge and leave the line low.
    TVexaLComp& vexa = *FModules[FStartOutput->Module];
    const int bit = static_cast<int>(FStartOutput->DioBit);
    // A rising edge fires the line; the output goes low again so that the next start has one.
    vexa.SetDIGOutput(bit, false);
    vexa.WriteDigOutput();
    vexa.SetDIGOutput(bit, true);
    vexa.WriteDigOutput();
    vexa.SetDIGOutput(bit, false);
    vexa.WriteDigOutput();
}

bool TInstrument::Start(uint32_t BlockFrames)
{
    // A previous run is stopped and its modules restored before the counters are reset.
    Stop();
    FFailure.clear();
    FFailedModule.reset();
    FMergedFrames = 0;
    FStreamsStopped = false;
    if (BlockFrames == 0) {
        FFailure = "a block holds at least one frame";
        return false;
    }
    if (std::string refusal = StartRefusal(); !refusal.empty()) {
        FFailure = std::move(refusal);
        return false;
    }
    FBlockFrames = BlockFrames;
    // Sized before any set-up, so Stop can index FSaved for every module.
    FSaved.assign(FModules.size(), TSaved{});
    FDelivered.assign(FModules.size(), 0);
    // Set before the set-up, so that Stop restores the modules and Fail stops the streams if
    // starting fails part way.
    FRunning = true;
    // The leader's rate decides the followers' on one clock: the leader is set up first.
    SetUpModule(FLeader, BlockFrames);
    for (size_t i = 0; i < FModules.size(); ++i)
        if (i != FLeader) SetUpModule(i, BlockFrames);
    // Followers armed first, the leader started last: on one clock none misses a pulse, and on
    // one start line none misses the edge.
    for (size_t i = 0; i < FModules.size(); ++i)
        if (i != FLeader) StartModule(i, BlockFrames);
    StartModule(FLeader, BlockFrames);
    // The merger is built only after every module started; until it exists BlockOf ignores blocks.
    if (FFailure.empty()) {
        std::vector<TTimelineModule> timeline;
        for (size_t i = 0; i < FModules.size(); ++i) timeline.push_back(TimelineModule(i));
        try {
            FMerger = std::make_unique<TTimelineMerger>(FMode, std::move(timeline), FLeader);
            FMerger->SetHoldFrames(FHoldFrames);
        } catch (const std::invalid_argument& e) {
            Fail(std::nullopt, std::string("the modules' timelines cannot be merged: ") + e.what());
        }
    }
    if (FFailure.empty() && FMode == TSyncMode::TtlStart && FStartOutput) PulseStartOutput();
    // The failure text and module are carried across the Stop that restores every module.
    if (!FFailure.empty()) {
        const std::string failure = FFailure;
        const std::optional<size_t> failed = FFailedModule;
        Stop();
        FFailure = failure;
        FFailedModule = failed;
        return false;
    }
    return true;
}

void TInstrument::StopStreams()
{
    // The flag makes the streams stop once per run, whether Fail or Stop comes first.
    if (FStreamsStopped) return;
    FStreamsStopped = true;
    for (TVexaLComp* m : FModules)
        if (m != nullptr) AdcOf(*m).StopADCStream();
}

void TInstrument::Stop()
{
    if (!FRunning) return;
    StopStreams();
    FRunning = false;
    // Finish only after a normal end: after a failure, Fail has already merged the covered rows.
    if (FMerger && FFailure.empty()) Raise(FMerger->Finish());
    // FSaved is cleared at the end, so a second Stop or a refused Start restores nothing.
    for (size_t i = 0; i < FModules.size() && i < FSaved.size(); ++i) {
        TVexaLComp& vexa = *FModules[i];
        TADCProperty& adc = AdcOf(vexa);
        TSaved& saved = FSaved[i];
        vexa.SetOnReadData(std::move(saved.OnReadData));
        vexa.SetOnError(std::move(saved.OnError));
        vexa.SetOnDisConnect(std::move(saved.OnDisConnect));
        adc.SetCycle(saved.Cycle);
        adc.SetFormatData(saved.Format);
        if (auto* e140 = dynamic_cast<TVexaE140*>(&vexa)) {
            TE140ADCProperty& a = *e140->ADC();
            // A new set applies one added member at a time: remove, then add member by member.
            a.SetSynchroParam(a.SynchroParam() * saved.E140Sync);
            for (unsigned bit = 0; bit < TE140SynchroParam::MemberCount; ++bit) {
                const auto member = static_cast<TE140SynchroOption>(bit);
                if (saved.E140Sync.Contains(member) && !a.SynchroParam().Contains(member))
                    a.SetSynchroParam(a.SynchroParam() + TE140SynchroParam{member});
            }
            if (a.Frequency() != saved.Frequency) a.SetFrequency(saved.Frequency);
        } else {
            TL791ADCProperty& a = *dynamic_cast<TVexaL791&>(vexa).ADC();
            // The L-791's set is cut to the saved members, then set whole.
            a.SetSynchroParam(a.SynchroParam() * saved.L791Sync);
            a.SetSynchroParam(saved.L791Sync);
        }
    }
    FSaved.clear();
}

void TInstrument::SetHoldFrames(uint64_t Value)
{
    FHoldFrames = Value;
    if (!FMerger || !FRunning) return;
    FMerger->SetHoldFrames(Value);
    // A smaller hold releases the rows it no longer keeps back at once.
    if (FFailure.empty()) Raise(FMerger->Take());
}

void TInstrument::Fail(std::optional<size_t> Module, const std::string& Text)
{
    // The first failure of a run wins; later ones are dropped, so OnFailure fires once.
    if (!FFailure.empty()) return;
    // Rows held back that every module covered stand, as the rows merged before them.
    if (FRunning && FMerger && FMerger->HoldFrames() != 0) {
        FMerger->SetHoldFrames(0);
        Raise(FMerger->Take());
    }
    FFailure = Text;
    FFailedModule = Module;
    // Handlers are not taken off here: Fail may run inside one of them. Stop puts them back.
    if (FRunning) StopStreams();
    if (FOnFailure) FOnFailure(Module.value_or(FModules.size()), Text);
}

void TInstrument::Check()
{
    if (!FRunning || !FFailure.empty()) return;
    for (size_t i = 0; i < FModules.size(); ++i) {
        TVexaLComp& vexa = *FModules[i];
        // Each module is checked for connection before its stream, and the first problem found
        // ends the check.
        if (!vexa.Connect()) return Fail(i, ModuleName(i) + ": the module was disconnected");
        if ((vexa.StatusVexa() & StatusADCRunning) == 0)
            return Fail(i, ModuleName(i) + ": its measurement stopped unexpectedly");
    }
    // Judged here, once every module has had its step of the turn: judged at the leader's
    // block, a backlog the leader reads first would make every follower look behind.
    if (FMode == TSyncMode::Clock) CheckFollowersKeptUp(FDelivered[FLeader]);
}

void TInstrument::BlockOf(size_t Module)
{
    if (!FRunning || !FFailure.empty() || !FMerger) return;
    TADCProperty& adc = AdcOf(*FModules[Module]);
    const TBlockInfo& info = adc.BlockInfo();
    // FValues is replaced with the held frames, frame after frame, one value per table position.
    const size_t frames = HeldFrameValues(adc, FValues);
    if (frames != info.Frames)
        return Fail(Module, ModuleName(Module) + ": a block of " + std::to_string(info.Frames) +
                                " frames held " + std::to_string(frames) + " whole frames");
    // Hands the lists back: they are emptied and scanning goes on with the next block.
    adc.SetStopScanADCData(false);
    // A follower's count here is what CheckFollowersKeptUp compares with the leader's.
    FDelivered[Module] = info.EndFrame();
    const size_t channels = adc.ADCControlCount();
    if (FOnModuleBlock) {
        // The held values are codes at this point (format Code), so they fit int16_t.
        FCodes.assign(FValues.begin(), FValues.end());
        FOnModuleBlock(Module, info, std::span<const int16_t>(FCodes.data(), frames * channels));
        // The handler may have stopped the instrument or failed it; the block is then not merged.
        if (!FRunning || !FFailure.empty()) return;
    }
    // The volts the module's own stream gives: (code + offset) x scale x range / full scale, with
    // its calibration's pair for each position's range.
    const TADCModel& model = IsE140(FModules[Module]) ? E140ADCModel : L791ADCModel;
    // The calibration holds offsets in its first half and scales in its second: with 8
    // coefficients, range 1 uses KoefADC(1) and KoefADC(5). A range with no pair keeps offset 0
    // and scale 1.
    const size_t half = static_cast<size_t>(adc.KoefADCCount()) / 2;
    for (size_t p = 0; p < channels; ++p) {
        const size_t range = adc.VoltageRangeChannel(static_cast<int>(p));
        double offset = 0.0;
        double scale = 1.0;
        if (range < half) {
            offset = adc.KoefADC(static_cast<int>(range));
            scale = adc.KoefADC(static_cast<int>(half + range));
        }
        const double factor = scale * model.VoltageList[range] / model.FullScaleCode;
        // Steps through one position's values: with 3 positions, p = 1 touches indexes 1, 4, 7 and
        // so on.
        for (size_t i = p; i < frames * channels; i += channels) FValues[i] = (FValues[i] + offset) * factor;
    }
    try {
        FMerger->Add(Module, info, FValues);
    } catch (const std::invalid_argument& e) {
        return Fail(Module, ModuleName(Module) + ": its block cannot be merged: " + e.what());
    }
    // What every module now covers is merged and raised at once.
    Raise(FMerger->Take());
}

void TInstrument::CheckFollowersKeptUp(uint64_t LeaderEnd)
{
    const uint64_t slack = uint64_t{FBlockFrames} + FClockSlackFrames;
    // Returns early while the leader is within one block and the slack of the start, which also
    // keeps the subtraction from wrapping.
    if (LeaderEnd <= slack) return;
    // Example: blocks of 1024, no slack, leader ending at 5000: due is 3976, so a follower that
    // delivered 3072 fails.
    const uint64_t due = LeaderEnd - slack;
    for (size_t i = 0; i < FModules.size(); ++i) {
        if (i == FLeader || FDelivered[i] >= due) continue;
        return Fail(i, ModuleName(i) + ": its count fell behind the leader's (" + std::to_string(FDelivered[i]) +
                           " frames delivered, " + std::to_string(due) +
                           " due): the leader's clock does not arrive");
    }
}

void TInstrument::Raise(std::optional<TMergedBlock> Block)
{
    // Empty results are skipped, so MergedFrames and OnMergedBlock only see rows.
    if (!Block || Block->Frames == 0) return;
    FMergedFrames += Block->Frames;
    if (FOnMergedBlock) FOnMergedBlock(*Block);
}

uint64_t TInstrument::DeliveredFrames(size_t Module) const
{
    return Module < FDelivered.size() ? FDelivered[Module] : 0;
}

uint64_t TInstrument::LostSamples(size_t Module) const
{
    // Read live from the module's ADC property.
    return Module < FModules.size() && FModules[Module] != nullptr ? AdcOf(*FModules[Module]).LostSampleCount() : 0;
}

}  // namespace vexa
