/*
 * Computes per-channel statistics and prints them as a fixed-width table. TRunningStats keeps the
 * count, the extremes and compensated sums of the values and their squares. Result turns those
 * into a mean and an RMS, ComputeStats runs a span through one accumulator, and PrintStats lays
 * out a header line and one line per channel.
 */
#include "Statistics.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "TableText.h"

namespace vexa::session {
namespace {

// Pads to Width display columns; Text holds at most the two-byte '±' or three-byte '–'.
std::string Padded(const std::string& text, size_t width, bool left)
{
    size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    // Text wider than the column is kept whole, never cut.
    const std::string pad(columns < width ? width - columns : 0, ' ');
    return left ? text + pad : pad + text;
}

std::string Number(double v)
{
    char text[32];
    // Six significant digits, switching to exponent form for very large or very small values.
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

TChannelStats TRunningStats::Result() const
{
    TChannelStats s;
    s.Count = FCount;
    // With no values the zero defaults are returned, which also avoids dividing by zero.
    if (FCount == 0) return s;
    const double n = static_cast<double>(FCount);
    s.Min = FMin;
    s.Max = FMax;
    s.Mean = FSum / n;
    // The root of the mean square, not a deviation about the mean: for 3 and -3 the mean is 0 and
    // the RMS is 3.
    s.Rms = std::sqrt(FSquares / n);
    return s;
}

TChannelStats ComputeStats(std::span<const double> Values)
{
    TRunningStats s;
    for (double v : Values) s.Add(v);
    return s.Result();
}

void PrintStats(std::ostream& Out, std::span<const uint32_t> Table, TFormatData Unit,
                std::span<const TChannelStats> Stats, TFamily Family)
{
    const auto line = [&Out](const std::string& title, const std::string& count,
                             const std::vector<std::string>& values) {
        std::string text = Padded(title, 22, true) + " " + Padded(count, 10, false);
        for (const std::string& v : values) text += " " + Padded(v, 14, false);
        Out << text << '\n';
    };
    line("channel", "count", {"mean", "min", "max", "rms"});
    // Stops at the shorter of the table and the statistics.
    for (size_t c = 0; c < Table.size() && c < Stats.size(); ++c) {
        const TChannelStats& s = Stats[c];
        const std::string none = "–";
        if (s.Count == 0)
            line(ColumnTitle(Table[c], Unit, Family), "0", {none, none, none, none});
        else
            line(ColumnTitle(Table[c], Unit, Family), std::to_string(s.Count),
                 {Number(s.Mean), Number(s.Min), Number(s.Max), Number(s.Rms)});
    }
}

}  // namespace vexa::session
