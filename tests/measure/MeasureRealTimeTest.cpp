// vexa-measure's acquire in real time: the supervision thread paces the steps and the default
// pump runs them; generous bounds only.
#include <gtest/gtest.h>

#include "AcquireCommand.h"
#include "ManualSimulator.h"
#include "TableText.h"
#include "Thread.h"

using namespace vexa;
using namespace vexa::measure;
using namespace measuretest;

namespace {

TEST(MeasureRealTime, AcquireByCountDeliversEveryFrameOfTheCountingInput)
{
    SetMainThread();
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    std::ostringstream out, err;
    TToolContext context;
    context.Out = &out;
    context.Err = &err;
    context.StopSignal = [] { return 0; };
    TAcquireOptions o;
    o.Table = ParseControlTable("X6,X4");
    o.Unit = TFormatData::Code;
    o.RateKHz = 50.0;
    o.Frames = 5000;
    TCollectedFrames data(o.Table.size());
    const TAcquireResult r = Acquire(o, context, data);
    ASSERT_TRUE(r.Failure.empty()) << r.Failure;
    ASSERT_EQ(data.Count(), o.Frames);
    // A reader that lagged a whole ring behind skips whole frames and says how many samples.
    const uint64_t lostFrames = r.LostSamples / o.Table.size();
    EXPECT_EQ(r.LostSamples % o.Table.size(), 0u);
    for (size_t f = 1; f < data.Count(); ++f) ASSERT_GT(data.At(f, 0), data.At(f - 1, 0));
    EXPECT_EQ(data.At(0, 0), CountCode(0));
    EXPECT_EQ(data.At(data.Count() - 1, 0), CountCode(o.Frames - 1 + lostFrames));
    for (double v : data.Column(1)) ASSERT_EQ(v, 800.0);
    lcompsim_reset();
}

}  // namespace
