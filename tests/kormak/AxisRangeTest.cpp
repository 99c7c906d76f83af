// The live plot's value axis: it must always contain the data it shows, and otherwise change
// as seldom as it can.
#include <gtest/gtest.h>

#include <cmath>

#include "AxisRange.h"

using kormak::TAxisRange;
using kormak::TStickyAxis;

namespace {

bool OnStep(double x, double step) { return std::abs(x / step - std::round(x / step)) < 1e-9; }

}  // namespace

TEST(StickyAxis, AroundHoldsTheDataWithMarginOnRoundEnds)
{
    struct Case {
        double Low, High, Step;
    };
    const Case cases[] = {{-10.0, 10.0, 2.5}, {0.1, 0.35, 0.05}, {-8000.0, 8000.0, 5000.0}, {3.0, 3.0, 1.0},
                          {-1e-3, 2e-3, 5e-4}, {0.0, 0.0, 0.5}};
    for (const Case& c : cases) {
        const TAxisRange r = TStickyAxis::Around(c.Low, c.High);
        SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High) + " -> " + std::to_string(r.Lower) + ".." +
                     std::to_string(r.Upper));
        EXPECT_LT(r.Lower, c.Low);
        EXPECT_GT(r.Upper, c.High);
        EXPECT_TRUE(OnStep(r.Lower, c.Step));
        EXPECT_TRUE(OnStep(r.Upper, c.Step));
        // Not so wide that the data would shrink to a line.
        if (c.High > c.Low) {
            EXPECT_LE(r.Upper - r.Lower, 3.0 * (c.High - c.Low));
        }
    }
}

TEST(StickyAxis, FollowsDataAtOnceButNarrowsOnlyAfterAWhile)
{
    TStickyAxis axis;
    TAxisRange shown{0.0, 5.0};
    // Data leaving the axis widen it at once.
    shown = axis.Follow(shown, -9.7, 9.9);
    EXPECT_LE(shown.Lower, -9.7);
    EXPECT_GE(shown.Upper, 9.9);
    const TAxisRange wide = shown;
    // A wide signal drifting inside it changes nothing.
    for (double x = -3.5; x <= 3.5; x += 0.5) EXPECT_EQ(axis.Follow(shown, x - 6.0, x + 6.0), wide);
    // Small data narrow it only after NarrowAfter redraws in a row...
    for (int i = 1; i < TStickyAxis::NarrowAfter; ++i) EXPECT_EQ(axis.Follow(shown, 0.1, 0.2), wide) << i;
    // ...and one redraw with wide data starts the count again.
    EXPECT_EQ(axis.Follow(shown, -9.0, 9.0), wide);
    for (int i = 1; i < TStickyAxis::NarrowAfter; ++i) EXPECT_EQ(axis.Follow(shown, 0.1, 0.2), wide) << i;
    shown = axis.Follow(shown, 0.1, 0.2);
    EXPECT_LE(shown.Lower, 0.1);
    EXPECT_GE(shown.Upper, 0.2);
    EXPECT_LT(shown.Upper - shown.Lower, 1.0);
}

TEST(StickyAxis, AJumpFarAwayDoesNotKeepTheOldRange)
{
    TStickyAxis axis;
    const TAxisRange shown = axis.Follow({-1.0, 1.0}, 1000.0, 1010.0);
    EXPECT_LE(shown.Lower, 1000.0);
    EXPECT_GE(shown.Upper, 1010.0);
    EXPECT_GT(shown.Lower, 900.0);  // not widened to include -1
}
