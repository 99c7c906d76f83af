/*
 * Draws a text progress bar in place on one terminal line, rate-limited while the note stays the
 * same. Finish, also run by the destructor, erases the bar so that following output starts clean.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace vexa::measure {
namespace {

constexpr int BarWidth = 40;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);

}  // namespace

TProgressBar::TProgressBar(std::ostream& Out, bool Enabled) : FOut(Out), FEnabled(Enabled) {}

TProgressBar::~TProgressBar()
{
    Finish();
}

void TProgressBar::Update(double Fraction, const std::string& Note)
{
    if (!FEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Skipped only when a bar is up, the note is unchanged and less than 100 ms has passed; a new
    // note always redraws at once.
    if (FDrawn && Note == FLastNote && now - FLastDraw < RedrawInterval) return;
    FLastDraw = now;
    FLastNote = Note;
    const double f = std::clamp(Fraction, 0.0, 1.0);
    // Truncates: 0.5 fills 20 of the 40 cells, and 0.999 shows 39 cells and 99%.
    const int filled = static_cast<int>(f * BarWidth);
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(BarWidth - filled), '.') + "]";
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(f * 100.0));
    line += percent;
    if (!Note.empty()) line += "  " + Note;
    // Erases the rest of the line, so a shorter note leaves no characters of the previous one
    // behind.
    line += "\x1b[K";
    FOut << line << std::flush;
    FDrawn = true;
}

void TProgressBar::Finish()
{
    if (!FEnabled || !FDrawn) return;
    FOut << "\r\x1b[K" << std::flush;
    FDrawn = false;
}

}  // namespace vexa::measure
