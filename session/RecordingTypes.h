// What a recording says about each module: its identity, its settings and its place in an
// instrument; the recorder writes these and the reader gives them back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "FileStream.h"
#include "RateEstimator.h"

namespace vexa {

/// A recording that cannot be written or read as asked; the message names the file.
class ERecordingError : public Exception {
public:
    using Exception::Exception;
};

/// Which module the data came from.
struct TModuleIdentity {
    TModuleKind Kind = TModuleKind::E140;
    /// Serial number (at most SerialBytes bytes); names the module's group in the file.
    std::string Serial;
    /// The board's name and revision as the module reports them.
    std::string Name;
    std::string Revision;
    friend bool operator==(const TModuleIdentity&, const TModuleIdentity&) = default;
};

/// From code to volts for one logical channel: volts = (code + Offset) x Factor.
struct TChannelScale {
    double Offset = 0.0;
    double Factor = 1.0;
    friend bool operator==(const TChannelScale&, const TChannelScale&) = default;
};

/// The module's settings for the run. Per-channel vectors have one entry per logical channel
/// (control word); those left empty are filled by the recorder (see Complete).
struct TModuleSettings {
    /// Control words of the logical channels, in acquisition order (1 to 128).
    std::vector<uint32_t> ControlWords;
    /// The module's calibration coefficients (offsets of the range codes, then their scales).
    std::vector<float> Calibration;
    /// Default: "ch0", "ch1", ...
    std::vector<std::string> ChannelNames;
    /// Input range in volts; default: the range code's entry of the family's range table (0 for
    /// a word outside it, such as an L-791 digital-input entry).
    std::vector<double> RangesV;
    /// Default: ChannelScales of the words and the calibration.
    std::vector<TChannelScale> Scale;
    /// Frames per second the settled sample period promises.
    double NominalRateHz = 0.0;
    TSyncMode SyncMode = TSyncMode::None;
    friend bool operator==(const TModuleSettings&, const TModuleSettings&) = default;
};

/// Where the module's frame 0 lies on the instrument's leader's timeline.
struct TAlignment {
    std::string LeaderSerial;
    /// Time of this module's frame 0 minus the leader's frame 0, and its expanded uncertainty.
    double OffsetNs = 0.0;
    double UncertaintyNs = 0.0;
    friend bool operator==(const TAlignment&, const TAlignment&) = default;
};

/// The code-to-volts scale the module components apply, per control word: range / full scale x
/// the calibration's scale, with its offset in codes; offset 0 and scale 1 while the calibration
/// holds no pair for the range. A word outside the family's range table (an L-791 digital-input
/// entry) keeps its code: offset 0, factor 1.
std::vector<TChannelScale> ChannelScales(TModuleKind Kind, std::span<const uint32_t> Words,
                                         std::span<const float> Calibration);

/// The settings with their defaults filled in; ERecordingError (naming What) when the control
/// table is empty or longer than 128 words, or a per-channel vector has another length.
TModuleSettings CompleteSettings(TModuleKind Kind, TModuleSettings Settings, const std::string& What);

}  // namespace vexa
