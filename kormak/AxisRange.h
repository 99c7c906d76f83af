// The value axis of a live plot. Changing it redraws axes, labels and legend, which costs several
// times what new curves cost, so it follows the data with hysteresis: it widens at once when the
// data leave it, narrows only when the data have stayed small for a while, and its ends are
// rounded out to a tick step, so a signal drifting slowly does not move it at every block.
#pragma once

namespace kormak {

struct TAxisRange {
    double Lower = -1.0;
    double Upper = 1.0;
    friend bool operator==(const TAxisRange&, const TAxisRange&) = default;
};

class TStickyAxis {
public:
    /// Redraws in a row with the data filling less than a third of the axis before it narrows.
    static constexpr int NarrowAfter = 20;

    /// The range to show for data from `low` to `high` (low <= high, finite), given the range shown.
    TAxisRange Follow(TAxisRange shown, double low, double high);

    /// A range around [low, high] with a twentieth of its span as margin on either side (at least 1
    /// when the data are one value), its ends on multiples of a step of 1, 2, 2.5 or 5 x 10^k.
    static TAxisRange Around(double low, double high);

private:
    int FSmallFor = 0;
};

}  // namespace kormak
