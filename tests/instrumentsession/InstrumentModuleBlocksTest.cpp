// What an instrument's sink gets of each module besides the merged rows: its blocks of codes as
// it delivered them (what a recording stores), and the merged volts made from them with the
// module's own calibration; a sink that cannot write ends the run or the stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "InstrumentSimulator.h"
#include "InstrumentStream.h"
#include "SessionErrors.h"

using namespace vexa;
using namespace vexa::session;
using namespace instrumenttest;

namespace {

// The follower's calibration: offsets of the four ranges, then their scales.
constexpr std::array<float, 8> FollowerKoef{4.0f, -2.0f, 0.0f, 0.0f, 1.001f, 0.999f, 1.0f, 1.0f};
const std::string TwoOnOneClock = "0:E140,serial=E1400001;1:E140,serial=E1400002,clock=0,"
                                  "koefadc=4/-2/0/0/1.001/0.999/1/1";

/// Every module's blocks of codes kept, with the merged rows.
class TModuleBlockLog : public TMergedCollector {
public:
    void ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes) override
    {
        EXPECT_EQ(Begun, 1) << "a module's block before Begin";
        EXPECT_FALSE(Ended) << "a module's block after End";
        if (Module >= Codes_.size()) {
            Codes_.resize(Module + 1);
            NextFrame_.resize(Module + 1, 0);
        }
        EXPECT_EQ(Info.FirstFrame, NextFrame_[Module]) << "module " << Module << ": a block does not follow";
        EXPECT_EQ(Codes.size() % Description_.Modules.at(Module).Table.size(), 0u) << "a frame was cut";
        NextFrame_[Module] = Info.FirstFrame + Info.Frames;
        Codes_[Module].insert(Codes_[Module].end(), Codes.begin(), Codes.end());
        if (++Calls == FailAt) throw TFileFailure("cannot write run.h5: No space left on device");
    }

    std::vector<std::vector<int16_t>> Codes_;
    std::vector<uint64_t> NextFrame_;
    size_t Calls = 0;
    size_t FailAt = 0;  ///< the call that fails (0: none)
};

class InstrumentModuleBlocks : public TInstrumentSimulator {
protected:
    void SetUp() override
    {
        Start(TwoOnOneClock);
        for (uint32_t slot = 0; slot < 2; ++slot)
            for (uint32_t input = 0; input < 2; ++input)
                ASSERT_EQ(lcompsim_set_signal(slot, input, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0), LCOMPSIM_OK);
        Open({"E1400001", "E1400002"});
    }

    // Inputs 1 and 2 on the 10 V and the 2.5 V range.
    static std::vector<TInstrumentModule> Modules()
    {
        return {ModuleSettings("E1400001", "X1,X2:2.5", 100.0), ModuleSettings("E1400002", "X1,X2:2.5", 100.0)};
    }

    static TInstrumentRequest OnOneClock()
    {
        TInstrumentRequest request;
        request.Sync = TSyncMode::Clock;
        request.BlockFrames = 400;
        request.ClockSlackMs = 0;
        return request;
    }

    bool AnyRunning() const
    {
        for (size_t i = 0; i < Session->ModuleCount(); ++i)
            if ((Session->Module(i).Vexa().StatusVexa() & StatusADCRunning) != 0) return true;
        return false;
    }
};

TEST_F(InstrumentModuleBlocks, EachModulesCodesReachTheSinkAndTheMergedVoltsCarryItsCalibration)
{
    TInstrumentRequest request = OnOneClock();
    request.Frames = 5000;
    TModuleBlockLog sink;
    const TInstrumentResult r = Session->Acquire(Modules(), request, sink);
    ASSERT_EQ(r.Failure, "");
    ASSERT_EQ(sink.Rows(), 5000u);
    ASSERT_EQ(sink.Codes_.size(), 2u);
    EXPECT_EQ(sink.Description_.Modules[1].Koef, std::vector<float>(FollowerKoef.begin(), FollowerKoef.end()));
    const std::array<float, 8> identity{0, 0, 0, 0, 1, 1, 1, 1};
    const std::array<double, 2> rangeVolts{10.0, 2.5};
    for (size_t m = 0; m < 2; ++m) {
        SCOPED_TRACE("module " + std::to_string(m));
        const std::vector<int16_t>& codes = sink.Codes_[m];
        // Every frame it delivered, once and in order.
        ASSERT_EQ(codes.size(), r.Modules[m].DeliveredFrames * 2);
        ASSERT_GE(r.Modules[m].DeliveredFrames, 5000u);
        for (size_t f = 0; f < codes.size() / 2; ++f) ASSERT_EQ(codes[f * 2], CountCode(f)) << "frame " << f;
        // On one clock merged row n is the module's frame n: its volts are its codes through its
        // calibration, as the module's own stream converts them.
        const std::array<float, 8>& koef = m == 0 ? identity : FollowerKoef;
        for (size_t row = 0; row < sink.Rows(); ++row)
            for (size_t c = 0; c < 2; ++c) {
                const double expected = (codes[row * 2 + c] + double{koef[c]}) * double{koef[4 + c]} * rangeVolts[c] / 8000.0;
                ASSERT_DOUBLE_EQ(sink.At(row, m * 2 + c), expected) << "row " << row << " channel " << c;
            }
    }
}

// A recording that cannot be written ends the measurement, a run as a stream, naming the file;
// the modules stop, and the stream's sink gets no more calls.
TEST_F(InstrumentModuleBlocks, ASinkThatCannotWriteEndsTheRun)
{
    struct TCase {
        const char* Name;
        bool Stream;
    };
    for (const TCase& c : {TCase{"acquire", false}, TCase{"stream", true}}) {
        SCOPED_TRACE(c.Name);
        TModuleBlockLog sink;
        sink.FailAt = 5;
        std::string failure;
        if (!c.Stream) {
            TInstrumentRequest request = OnOneClock();
            request.TimeMs = 10000;
            const TInstrumentResult r = Session->Acquire(Modules(), request, sink);
            failure = r.Failure;
            EXPECT_FALSE(r.FailedModule.has_value());
            EXPECT_TRUE(sink.Ended);
        } else {
            TInstrumentStream stream(*Session, Modules(), OnOneClock(), &sink);
            size_t blocks = 0;
            while (stream.Next() && blocks < 1000) ++blocks;
            EXPECT_LT(blocks, 1000u) << "the stream went on";
            EXPECT_TRUE(stream.RecordingFailed());
            failure = stream.Failure();
            stream.Stop();
            EXPECT_FALSE(sink.Ended) << "a failed recording was ended";
        }
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        EXPECT_EQ(sink.Calls, 5u) << "the sink was called after it failed";
        EXPECT_FALSE(AnyRunning());
    }
}

}  // namespace
