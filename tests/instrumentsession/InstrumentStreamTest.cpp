// The instrument's stream taken step by step on the manual clock: merged blocks that follow one
// another with every module's count right, a stop that leaves nothing running, a stop request
// that returns at once, a cut clock wire that ends the stream naming the follower after the
// blocks merged before, and the refusals before anything starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstrumentSimulator.h"
#include "InstrumentStream.h"
#include "SessionErrors.h"

using namespace vexa;
using namespace vexa::session;
using namespace instrumenttest;

namespace {

const std::string OnOneClock = "0:E140,serial=E1400001,ppm=20;1:E140,serial=E1400002,ppm=-40,clock=0;"
                               "2:E140,serial=E1400003,ppm=55,latency=250,clock=0;3:L791,serial=L7910001";

class InstrumentStream : public TInstrumentSimulator {
protected:
    void SetUp() override
    {
        Start(OnOneClock);
        for (uint32_t slot = 0; slot < 3; ++slot)
            ASSERT_EQ(lcompsim_set_signal(slot, 0, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0), LCOMPSIM_OK);
        Open({"E1400001", "E1400002", "E1400003"});
    }

    static std::vector<TInstrumentModule> TwoChannelsEach()
    {
        return {ModuleSettings("E1400001", "X1,X2", 100.0), ModuleSettings("E1400002", "X1,X2", 100.0),
                ModuleSettings("E1400003", "X1,X2", 100.0)};
    }

    static TInstrumentRequest OnOneClockIn(uint32_t BlockFrames)
    {
        TInstrumentRequest request;
        request.Sync = TSyncMode::Clock;
        request.BlockFrames = BlockFrames;
        // Every turn steps the leader before its followers: no slack is needed.
        request.ClockSlackMs = 0;
        return request;
    }

    bool AnyRunning() const
    {
        for (size_t i = 0; i < Session->ModuleCount(); ++i)
            if ((Session->Module(i).Vexa().StatusVexa() & StatusADCRunning) != 0) return true;
        return false;
    }

    // Every module's column 0 (the counting input) holds the count of the row's leader frame.
    static void ExpectCounts(const TMergedBlock& Block)
    {
        for (size_t r = 0; r < Block.Frames; ++r)
            for (size_t m = 0; m < 3; ++m) {
                ASSERT_EQ(Block.Present[r * 3 + m], 1) << "frame " << Block.FirstFrame + r << " module " << m;
                ASSERT_EQ(E140Code(Block.Values[r * Block.Channels + 2 * m]), CountCode(Block.FirstFrame + r))
                    << "frame " << Block.FirstFrame + r << " module " << m;
            }
    }
};

TEST_F(InstrumentStream, BlocksFollowOneAnotherWithEveryModulesCountRight)
{
    TInstrumentStream stream(*Session, TwoChannelsEach(), OnOneClockIn(500));
    EXPECT_EQ(stream.Description().Channels, 6u);
    EXPECT_EQ(stream.Description().Modules.size(), 3u);
    EXPECT_EQ(stream.BlockFrames(), 500u);
    uint64_t next = 0;
    while (next < 20000) {
        const std::optional<TMergedBlock> block = stream.Next();
        ASSERT_TRUE(block.has_value()) << stream.Failure();
        ASSERT_EQ(block->FirstFrame, next);
        ASSERT_EQ(block->Values.size(), block->Frames * 6);
        ExpectCounts(*block);
        next += block->Frames;
    }
    EXPECT_EQ(stream.DroppedFrames(), 0u);
    for (size_t m = 0; m < 3; ++m) {
        const TInstrumentModuleResult state = stream.ModuleState(m);
        EXPECT_EQ(state.LostSamples, 0u) << m;
        EXPECT_GE(state.DeliveredFrames, next) << m;
        EXPECT_TRUE(state.Alignment.Valid) << m;
    }
    stream.Stop();
    EXPECT_FALSE(AnyRunning());
    EXPECT_FALSE(stream.Next().has_value()) << "a stopped stream gave a block";
    EXPECT_EQ(stream.Failure(), "");
}

TEST_F(InstrumentStream, AStopRequestReturnsAtOnceAndTheStreamGoesOn)
{
    TInstrumentStream stream(*Session, TwoChannelsEach(), OnOneClockIn(500));
    EXPECT_FALSE(stream.Next([] { return true; }).has_value());
    EXPECT_TRUE(stream.Running());
    const std::optional<TMergedBlock> block = stream.Next();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->FirstFrame, 0u);
}

TEST_F(InstrumentStream, ACutClockEndsItNamingTheFollowerAfterTheBlocksMergedBefore)
{
    bool cut = false;
    const uint64_t startUs = lcompsim_now_us();
    BeforeStep = [&cut, startUs] {
        if (!cut && lcompsim_now_us() - startUs >= 200000) {
            cut = true;
            ASSERT_EQ(lcompsim_cut_clock(1), LCOMPSIM_OK);
        }
    };
    TInstrumentStream stream(*Session, TwoChannelsEach(), OnOneClockIn(500));
    uint64_t merged = 0;
    while (const std::optional<TMergedBlock> block = stream.Next()) {
        ExpectCounts(*block);
        merged += block->Frames;
    }
    ASSERT_TRUE(cut);
    ASSERT_TRUE(stream.FailedModule().has_value()) << stream.Failure();
    EXPECT_EQ(*stream.FailedModule(), 1u);
    EXPECT_NE(stream.Failure().find("E1400002"), std::string::npos) << stream.Failure();
    // 0.2 s at 50 000 frames a second before the cut, found within a block or two.
    EXPECT_GT(merged, 0u);
    EXPECT_LE(merged, 10000u + 2 * 500u);
    stream.Stop();
    EXPECT_FALSE(AnyRunning());
}

TEST_F(InstrumentStream, WhatCannotStartIsRefusedBeforeAnythingRuns)
{
    {
        std::vector<TInstrumentModule> modules = TwoChannelsEach();
        modules[2] = ModuleSettings("E1400003", "X1", 100.0);
        try {
            TInstrumentStream stream(*Session, modules, OnOneClockIn(500));
            ADD_FAILURE() << "started";
        } catch (const TBadSetting& e) {
            EXPECT_NE(std::string(e.what()).find("E1400003"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(TInstrumentStream(*Session, {ModuleSettings("E1400001", "X1", 100.0)}, OnOneClockIn(500)),
                 TBadSetting);
    TInstrumentRequest leaderOutside = OnOneClockIn(500);
    leaderOutside.Leader = 3;
    EXPECT_THROW(TInstrumentStream(*Session, TwoChannelsEach(), leaderOutside), TBadSetting);
    EXPECT_FALSE(AnyRunning());
    // Nothing was left half set up: the same modules stream now.
    TInstrumentStream stream(*Session, TwoChannelsEach(), OnOneClockIn(500));
    ASSERT_TRUE(stream.Next().has_value()) << stream.Failure();
}

}  // namespace
