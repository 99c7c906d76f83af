// Several simulated modules measured as one instrument through the session library, on the
// manual clock: one clock (every module's count equal at every merged frame, a follower whose
// clock is cut reported within one block), a TTL start from a module's output, a software
// start, a module lost mid-run, and the starts the instrument refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "InstrumentSimulator.h"
#include "SessionErrors.h"

using namespace vexa;
using namespace vexa::session;
using namespace instrumenttest;

namespace {

const std::string ThreeE140 = "0:E140,serial=E1400001,ppm=20;1:E140,serial=E1400002,ppm=-40,latency=120;"
                              "2:E140,serial=E1400003,ppm=55,latency=250";
const std::string Sixteen = "X1,X2,X3,X4,X5,X6,X7,X8,X9,X10,X11,X12,X13,X14,X15,X16";

// Input 0 counts every sample, input 1 once every 16001: together they number the frames.
void CountOnFirstInputs(uint32_t Slot)
{
    ASSERT_EQ(lcompsim_set_signal(Slot, 0, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(Slot, 1, LCOMPSIM_SIGNAL_COUNT, 0.0, 16001.0, 0.0), LCOMPSIM_OK);
}

/// Checks every merged row as it comes, in constant memory: each module's columns 0 and 1 hold
/// the counting pattern of the row's leader frame.
class TCountChecker : public TInstrumentSink {
public:
    void Begin(const TInstrumentDescription& Description) override
    {
        size_t column = 0;
        for (const TInstrumentModuleInfo& m : Description.Modules) {
            FirstColumns.push_back(column);
            column += m.Table.size();
        }
    }
    void Block(const TMergedBlock& Block) override
    {
        EXPECT_EQ(Block.FirstFrame, Rows) << "a merged block does not follow the previous one";
        for (size_t r = 0; r < Block.Frames; ++r) {
            const uint64_t frame = Block.FirstFrame + r;
            const int plain = CountCode(frame);
            const int slow = CountCode(frame / 16001);
            for (size_t m = 0; m < FirstColumns.size(); ++m) {
                if (Block.Present[r * FirstColumns.size() + m] == 0) ++Absent;
                const double* row = &Block.Values[r * Block.Channels + FirstColumns[m]];
                if (std::isnan(row[0]) || std::isnan(row[1])) ++NaNs;
                if (E140Code(row[0]) != plain || E140Code(row[1]) != slow) {
                    if (Wrong == 0) FirstWrong = "module " + std::to_string(m) + " frame " + std::to_string(frame);
                    ++Wrong;
                }
            }
        }
        Rows += Block.Frames;
    }
    void End(const TInstrumentResult&) override {}

    std::vector<size_t> FirstColumns;
    uint64_t Rows = 0;
    uint64_t Absent = 0;
    uint64_t NaNs = 0;
    uint64_t Wrong = 0;
    std::string FirstWrong;
};

class InstrumentClock : public TInstrumentSimulator {
protected:
    void SetUpThreeOnOneClock()
    {
        Start(ThreeE140);
        for (uint32_t slot = 0; slot < 3; ++slot) CountOnFirstInputs(slot);
        ASSERT_EQ(lcompsim_wire_clock(0, 1), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_wire_clock(0, 2), LCOMPSIM_OK);
        Open({"E1400001", "E1400002", "E1400003"});
    }

    std::vector<TInstrumentModule> Modules() const
    {
        return {ModuleSettings("E1400001", Sixteen, 200.0), ModuleSettings("E1400002", Sixteen, 200.0),
                ModuleSettings("E1400003", Sixteen, 200.0)};
    }

    // Three E14-140s, 16 channels each at 200 kHz on the first one's clock, for Seconds of the
    // leader's time: 0-sample skew and no drift means every count equal at every frame.
    void ProveOneClock(uint32_t Seconds)
    {
        SetUpThreeOnOneClock();
        TInstrumentRequest request;
        request.Sync = TSyncMode::Clock;
        request.TimeMs = Seconds * 1000;
        TCountChecker checker;
        const TInstrumentResult r = Session->Acquire(Modules(), request, checker);
        ASSERT_EQ(r.Failure, "");
        const uint64_t frames = uint64_t{Seconds} * 12500;  // 200 kHz / 16 channels
        EXPECT_EQ(r.Frames, frames);
        EXPECT_EQ(checker.Rows, frames);
        EXPECT_EQ(checker.Wrong, 0u) << "first at " << checker.FirstWrong;
        EXPECT_EQ(checker.NaNs, 0u);
        EXPECT_EQ(checker.Absent, 0u);
        for (size_t m = 0; m < 3; ++m) {
            EXPECT_EQ(r.Modules[m].LostSamples, 0u) << m;
            EXPECT_TRUE(r.Modules[m].Alignment.Valid) << m;
            EXPECT_EQ(r.Modules[m].Alignment.OffsetFrames, 0.0) << m;
            EXPECT_EQ(r.Modules[m].Alignment.RateRatio, 1.0) << m;
        }
        // Every module is as it was: a follower left on the external clock would not convert in
        // the next measurement of its own, nor a leader's handlers point at a finished run.
        for (size_t m = 0; m < 3; ++m) {
            TVexaE140& e140 = dynamic_cast<TVexaE140&>(Session->Module(m).Vexa());
            EXPECT_FALSE(e140.ADC()->SynchroParam().Contains(E140ExtClock)) << m;
            EXPECT_FALSE(e140.ADC()->SynchroParam().Contains(E140ClockTrans)) << m;
            EXPECT_FALSE(e140.OnReadData()) << m;
            EXPECT_EQ(e140.StatusVexa() & StatusADCRunning, 0) << m;
        }
    }
};

TEST_F(InstrumentClock, EveryModuleCountsTheSameAtEveryFrameFor10Seconds) { ProveOneClock(10); }

TEST_F(InstrumentClock, EveryModuleCountsTheSameAtEveryFrameFor60Seconds) { ProveOneClock(60); }

TEST_F(InstrumentClock, AFollowerWhoseClockIsCutIsReportedWithinOneBlock)
{
    // The slack for a follower's transfer delay: none (the manual clock has no delay: one block),
    // and the session's default.
    for (const uint32_t slackMs : {0u, 200u}) {
        SCOPED_TRACE("slack " + std::to_string(slackMs) + " ms");
        Session.reset();
        SetUpThreeOnOneClock();
        bool cut = false;
        const uint64_t cutAt = lcompsim_now_us() + 700000;
        BeforeStep = [&cut, cutAt] {
            if (!cut && lcompsim_now_us() >= cutAt) {
                cut = true;
                ASSERT_EQ(lcompsim_cut_clock(2), LCOMPSIM_OK);
            }
        };
        TInstrumentRequest request;
        request.Sync = TSyncMode::Clock;
        request.TimeMs = 3000;
        request.BlockFrames = 500;
        request.ClockSlackMs = slackMs;
        TCountChecker checker;
        const TInstrumentResult r = Session->Acquire(Modules(), request, checker);
        BeforeStep = nullptr;
        ASSERT_TRUE(cut);
        ASSERT_TRUE(r.FailedModule.has_value()) << r.Failure;
        EXPECT_EQ(*r.FailedModule, 2u) << r.Failure;
        EXPECT_NE(r.Failure.find("E1400003"), std::string::npos) << r.Failure;
        // Reported at the leader's first block beyond one block and the slack (12.5 frames a ms).
        const uint64_t slackFrames = uint64_t{slackMs} * 25 / 2;
        const uint64_t leader = r.Modules[0].DeliveredFrames;
        const uint64_t follower = r.Modules[2].DeliveredFrames;
        EXPECT_LE(leader, follower + 2 * request.BlockFrames + slackFrames) << "reported late";
        EXPECT_GT(leader, follower + request.BlockFrames + slackFrames) << "reported early: " << r.Failure;
        // What was merged before the cut is whole and right.
        EXPECT_GT(checker.Rows, 0u) << r.Failure << " leader " << leader << " follower " << follower;
        EXPECT_LE(checker.Rows, follower);
        EXPECT_EQ(checker.Wrong, 0u) << "first at " << checker.FirstWrong;
        EXPECT_EQ(checker.NaNs, 0u);
        EXPECT_EQ(r.Frames, checker.Rows);
    }
}

// Starts the instrument refuses, each naming the module and the reason; nothing is left running.
TEST_F(InstrumentClock, RefusesWhatCannotRunOnOneClock)
{
    Start(ThreeE140 + ";3:L791,serial=L7910001");
    Open({"E1400001", "E1400002", "L7910001"});
    struct TCase {
        const char* Name;
        std::vector<TInstrumentModule> Modules;
        size_t Leader;
        TSyncMode Sync;
        std::optional<TInstrumentStartOutput> Output;
        std::vector<std::string> Said;
    };
    const std::string four = "X1,X2,X3,X4";
    const std::vector<TCase> cases = {
        {"an L-791 as a clock follower",
         {ModuleSettings("E1400001", four, 100.0), ModuleSettings("E1400002", four, 100.0),
          ModuleSettings("L7910001", four, 100.0, TFamily::L791)},
         0, TSyncMode::Clock, std::nullopt, {"L-791 №L7910001", "external clock"}},
        {"an L-791 as the clock leader",
         {ModuleSettings("E1400001", four, 100.0), ModuleSettings("E1400002", four, 100.0),
          ModuleSettings("L7910001", four, 100.0, TFamily::L791)},
         2, TSyncMode::Clock, std::nullopt, {"L-791 №L7910001", "clock out"}},
        {"tables of unequal length on one clock",
         {ModuleSettings("E1400001", four, 100.0), ModuleSettings("E1400002", "X1,X2,X3", 100.0),
          ModuleSettings("L7910001", four, 100.0, TFamily::L791)},
         0, TSyncMode::Clock, std::nullopt, {"E14-140 №E1400002", "3 channels", "same length"}},
        {"a start output that does not exist",
         {ModuleSettings("E1400001", four, 100.0), ModuleSettings("E1400002", four, 100.0),
          ModuleSettings("L7910001", four, 100.0, TFamily::L791)},
         0, TSyncMode::TtlStart, TInstrumentStartOutput{1, 16}, {"E14-140 №E1400002", "digital output 16"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInstrumentRequest request;
        request.Sync = c.Sync;
        request.Leader = c.Leader;
        request.StartOutput = c.Output;
        request.Frames = 100;
        TMergedCollector sink;
        try {
            Session->Acquire(c.Modules, request, sink);
            ADD_FAILURE() << "started";
        } catch (const TBadSetting& e) {
            for (const std::string& said : c.Said) EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
        EXPECT_EQ(sink.Begun, 0);
        for (size_t i = 0; i < Session->ModuleCount(); ++i)
            EXPECT_EQ(Session->Module(i).Vexa().StatusVexa() & StatusADCRunning, 0) << i;
    }
    // The same modules start when the request is right: the refusals left nothing behind.
    TInstrumentRequest request;
    request.Sync = TSyncMode::None;
    request.Frames = 300;
    TMergedCollector sink;
    const TInstrumentResult r = Session->Acquire({ModuleSettings("E1400001", four, 100.0),
                                                  ModuleSettings("E1400002", "X1,X2,X3", 100.0),
                                                  ModuleSettings("L7910001", four, 100.0, TFamily::L791)},
                                                 request, sink);
    EXPECT_EQ(r.Failure, "");
    EXPECT_EQ(r.Frames, 300u);
    EXPECT_EQ(sink.Rows(), 300u);
}

class InstrumentTtlStart : public TInstrumentSimulator {};

// The start pulse comes from the first module's digital output, wired to every start input.
TEST_F(InstrumentTtlStart, AModulesOutputStartsEveryModule)
{
    Start(ThreeE140 + ";3:L791,serial=L7910001");
    for (uint32_t slot : {0u, 1u, 3u}) ASSERT_EQ(lcompsim_wire_ttl(0, slot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_drive_ttl_line(0, 0, 3), LCOMPSIM_OK);
    for (uint32_t slot : {0u, 1u}) CountOnFirstInputs(slot);
    Open({"E1400001", "E1400002", "L7910001"});
    TInstrumentRequest request;
    request.Sync = TSyncMode::TtlStart;
    request.StartOutput = TInstrumentStartOutput{0, 3};
    request.Frames = 50000;
    TMergedCollector sink;
    const TInstrumentResult r = Session->Acquire(
        {ModuleSettings("E1400001", "X1,X2,X3,X4", 100.0), ModuleSettings("E1400002", "X1,X2,X3,X4", 100.0),
         ModuleSettings("L7910001", "X1,X2", 100.0, TFamily::L791)},
        request, sink);
    ASSERT_EQ(r.Failure, "");
    ASSERT_EQ(sink.Rows(), 50000u);
    EXPECT_TRUE(sink.Ended);
    // The leader's own rows: every frame once and in order from its start.
    for (size_t row = 0; row < sink.Rows(); ++row) {
        ASSERT_TRUE(sink.PresentAt(row, 0)) << row;
        ASSERT_EQ(E140Code(sink.At(row, 0)), CountCode(row)) << row;
    }
    // Every module's rows are present once its alignment is known, to the end of the run.
    size_t firstAll = sink.Rows();
    for (size_t row = 0; row < sink.Rows() && firstAll == sink.Rows(); ++row)
        if (sink.PresentAt(row, 1) && sink.PresentAt(row, 2)) firstAll = row;
    ASSERT_LT(firstAll, sink.Rows() / 2) << "the followers' rows came late or never";
    for (size_t m = 0; m < 3; ++m) {
        std::string absent;
        size_t count = 0;
        for (size_t row = firstAll; row < sink.Rows(); ++row)
            if (!sink.PresentAt(row, m)) {
                ++count;
                if (absent.size() < 100) absent += std::to_string(row) + " ";
            }
        EXPECT_EQ(absent, "") << "module " << m << " first all " << firstAll << " absent " << count << " lost "
                              << r.Modules[m].LostSamples << " delivered " << r.Modules[m].DeliveredFrames;
    }
    for (size_t m = 0; m < 3; ++m) EXPECT_TRUE(r.Modules[m].Alignment.Valid) << m;
}

// Without the pulse every module waits: nothing is merged until a stop request ends the run.
TEST_F(InstrumentTtlStart, EveryModuleWaitsForThePulse)
{
    Start(ThreeE140);
    Open({"E1400001", "E1400002"});
    int turns = 0;
    TAcquisitionHooks hooks;
    hooks.StopRequested = [&turns] { return ++turns > 300; };
    bool waiting = false;
    hooks.Progress = [&waiting](double, bool Waiting) { waiting = Waiting; };
    TInstrumentRequest request;
    request.Sync = TSyncMode::TtlStart;
    request.Frames = 1000;
    TMergedCollector sink;
    const TInstrumentResult r = Session->Acquire(
        {ModuleSettings("E1400001", "X1,X2", 100.0), ModuleSettings("E1400002", "X1,X2", 100.0)}, request, sink, hooks);
    EXPECT_TRUE(r.Interrupted);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(r.Failure, "");
    EXPECT_EQ(r.Frames, 0u);
    EXPECT_EQ(sink.Rows(), 0u);
    for (size_t m = 0; m < 2; ++m) EXPECT_EQ(r.Modules[m].DeliveredFrames, 0u) << m;
}

class InstrumentSoftwareStart : public TInstrumentSimulator {};

TEST_F(InstrumentSoftwareStart, TheLeadersFramesComeOnceAndInOrder)
{
    Start(ThreeE140 + ";3:L791,serial=L7910001");
    CountOnFirstInputs(0);
    Open({"E1400001", "L7910001", "E1400002"});
    TInstrumentRequest request;
    request.Sync = TSyncMode::None;
    request.Frames = 40000;
    TMergedCollector sink;
    const TInstrumentResult r = Session->Acquire(
        {ModuleSettings("E1400001", "X1,X2", 100.0), ModuleSettings("L7910001", "X1,X2,X3", 200.0, TFamily::L791),
         ModuleSettings("E1400002", "X5", 50.0)},
        request, sink);
    ASSERT_EQ(r.Failure, "");
    ASSERT_EQ(sink.Rows(), 40000u);
    EXPECT_EQ(sink.Description_.Channels, 6u);
    EXPECT_EQ(sink.Description_.ChannelOffsetsNs.size(), 6u);
    for (size_t row = 0; row < sink.Rows(); ++row) ASSERT_EQ(E140Code(sink.At(row, 0)), CountCode(row)) << row;
    // A missing value is NaN exactly where its module is marked absent.
    const size_t firstColumn[] = {0, 2, 5};
    const size_t width[] = {2, 3, 1};
    for (size_t row = 0; row < sink.Rows(); ++row)
        for (size_t m = 0; m < 3; ++m)
            for (size_t c = 0; c < width[m]; ++c)
                ASSERT_EQ(std::isnan(sink.At(row, firstColumn[m] + c)), !sink.PresentAt(row, m))
                    << "row " << row << " module " << m;
}

TEST_F(InstrumentSoftwareStart, AModuleUnpluggedMidRunEndsItNamingTheModule)
{
    Start(ThreeE140);
    bool unplugged = false;
    const uint64_t unplugAt = lcompsim_now_us() + 300000;
    BeforeStep = [&unplugged, unplugAt] {
        if (!unplugged && lcompsim_now_us() >= unplugAt) {
            unplugged = true;
            ASSERT_EQ(lcompsim_unplug(1), LCOMPSIM_OK);
        }
    };
    Open({"E1400001", "E1400002"});
    TInstrumentRequest request;
    request.Sync = TSyncMode::None;
    request.TimeMs = 5000;
    TMergedCollector sink;
    const TInstrumentResult r = Session->Acquire(
        {ModuleSettings("E1400001", "X1,X2", 100.0), ModuleSettings("E1400002", "X1,X2", 100.0)}, request, sink);
    ASSERT_TRUE(unplugged);
    ASSERT_TRUE(r.FailedModule.has_value()) << r.Failure;
    EXPECT_EQ(*r.FailedModule, 1u);
    EXPECT_NE(r.Failure.find("E1400002"), std::string::npos) << r.Failure;
    EXPECT_TRUE(sink.Ended);
    EXPECT_EQ(r.Frames, sink.Rows());
    EXPECT_LT(r.Frames, 5u * 50000u);
}

// A wait abandoned mid-run (Ctrl-C in Python throws out of a hook): the modules stop and are
// theirs again, and the session measures again.
TEST_F(InstrumentSoftwareStart, AnExceptionFromAHookStopsEveryModule)
{
    Start(ThreeE140);
    Open({"E1400001", "E1400002"});
    const std::vector<TInstrumentModule> modules = {ModuleSettings("E1400001", "X1,X2", 100.0),
                                                    ModuleSettings("E1400002", "X1,X2", 100.0)};
    int turns = 0;
    TAcquisitionHooks hooks;
    hooks.Progress = [&turns](double, bool) {
        if (++turns == 200) throw std::runtime_error("interrupted");
    };
    TInstrumentRequest request;
    request.Sync = TSyncMode::None;
    request.TimeMs = 5000;
    TMergedCollector sink;
    EXPECT_THROW(Session->Acquire(modules, request, sink, hooks), std::runtime_error);
    EXPECT_GT(sink.Rows(), 0u);
    for (size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(Session->Module(m).Vexa().StatusVexa() & StatusADCRunning, 0) << m;
        EXPECT_FALSE(Session->Module(m).Vexa().OnReadData()) << m;
    }
    request.TimeMs = 0;
    request.Frames = 1000;
    TMergedCollector again;
    const TInstrumentResult r = Session->Acquire(modules, request, again);
    EXPECT_EQ(r.Failure, "");
    EXPECT_EQ(again.Rows(), 1000u);
}

TEST(InstrumentSessionOpening, RefusesNoSerialATwiceNamedOneAndOneNotFound)
{
    vexa::SetMainThread();
    ::setenv("VEXA_SIM_DEVICES", ThreeE140.c_str(), 1);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    const TWaitFn wait = [](const std::function<bool()>& Done, const std::function<void()>&) {
        for (int i = 0; i < 100 && !Done(); ++i) vexa::WaitAndCheckSynchronize(5);
    };
    EXPECT_THROW(TInstrumentSession({}, wait), TBadSetting);
    EXPECT_THROW(TInstrumentSession({"E1400001", "E1400001"}, wait), TBadSetting);
    try {
        TInstrumentSession session({"E1400001", "NOSUCH01"}, wait);
        ADD_FAILURE() << "opened";
    } catch (const TNoDevice& e) {
        EXPECT_NE(std::string(e.what()).find("NOSUCH01"), std::string::npos) << e.what();
    }
    // The module opened before the failure was closed again: it opens now.
    TInstrumentSession again({"E1400001", "E1400002"}, wait);
    EXPECT_EQ(again.ModuleCount(), 2u);
    ::unsetenv("VEXA_SIM_DEVICES");
    lcompsim_reset();
}

}  // namespace
