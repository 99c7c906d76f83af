// A one-line progress bar on a terminal, redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace vexa::measure {

/// Draws "[#####.....]  50%  text" with carriage returns; does nothing when disabled.
class TProgressBar {
public:
    TProgressBar(std::ostream& Out, bool Enabled);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    bool Enabled() const { return FEnabled; }
    /// Turns the bar on or off once it is known whether it is worth drawing.
    void Enable(bool Enabled) { FEnabled = Enabled; }
    /// Shows Fraction (clamped to 0..1) and a short note; redraws only when due or changed note.
    void Update(double Fraction, const std::string& Note = {});
    /// Erases the bar so that later output starts on a clean line.
    void Finish();

private:
    std::ostream& FOut;
    bool FEnabled;
    bool FDrawn = false;
    std::string FLastNote;
    std::chrono::steady_clock::time_point FLastDraw{};
};

}  // namespace vexa::measure
