/*
 * Derives a recorded module's per-channel code-to-volts scales and default settings from its
 * control words, its calibration and the family's ADC model. CompleteSettings checks the table
 * length and the per-channel vector lengths against the model. It then fills each empty vector,
 * using ChannelScales for the scales and the model's range table for the ranges.
 */
#include "RecordingTypes.h"

#include "ADCModel.h"

namespace vexa {

namespace {

const TADCModel& ModelOf(TModuleKind Kind) { return Kind == TModuleKind::L791 ? L791ADCModel : E140ADCModel; }

bool InRangeTable(uint32_t Word, const TADCModel& Model)
{
    // Digital-input words, and range codes past the model's voltage list, have no range and
    // therefore no scale.
    return !ControlWordDIN(Word) && ControlWordRange(Word) < Model.VoltageList.size();
}

}  // namespace

std::vector<TChannelScale> ChannelScales(TModuleKind Kind, std::span<const uint32_t> Words,
                                         std::span<const float> Calibration)
{
    const TADCModel& model = ModelOf(Kind);
    // The calibration holds the offsets first, then the scales, so with 8 floats range 2 takes its
    // offset from index 2 and its scale from index 6. An odd last value is never read.
    const size_t pairs = Calibration.size() / 2;
    std::vector<TChannelScale> scales;
    scales.reserve(Words.size());
    for (uint32_t word : Words) {
        TChannelScale& s = scales.emplace_back();
        // The entry is added before the check, so every word gets one scale: a word without a
        // range keeps offset 0 and factor 1.
        if (!InRangeTable(word, model)) continue;
        const size_t range = ControlWordRange(word);
        double scale = 1.0;
        if (range < pairs) {
            s.Offset = Calibration[range];
            scale = Calibration[pairs + range];
        }
        // A 10 V range, a full-scale code of 8000 and a calibration scale of 1.0 would give
        // 0.00125 V per code.
        s.Factor = scale * model.VoltageList[range] / model.FullScaleCode;
    }
    return scales;
}

TModuleSettings CompleteSettings(TModuleKind Kind, TModuleSettings s, const std::string& What)
{
    const size_t channels = s.ControlWords.size();
    const size_t limit = ModelOf(Kind).TableLength;
    if (channels == 0 || channels > limit)
        throw ERecordingError(What + ": a control table of " + std::to_string(channels) + " words; 1 to " +
                              std::to_string(limit) + " are allowed");
    // Empty vectors are let through here and filled in below.
    const auto check = [&](size_t size, const char* name) {
        if (size != 0 && size != channels)
            throw ERecordingError(What + ": " + std::to_string(size) + " " + name + " for " +
                                  std::to_string(channels) + " channels");
    };
    check(s.ChannelNames.size(), "channel names");
    check(s.RangesV.size(), "ranges");
    check(s.Scale.size(), "scales");
    if (s.ChannelNames.empty())
        for (size_t i = 0; i < channels; ++i) s.ChannelNames.push_back("ch" + std::to_string(i));
    if (s.RangesV.empty()) {
        const TADCModel& model = ModelOf(Kind);
        for (uint32_t word : s.ControlWords)
            s.RangesV.push_back(InRangeTable(word, model) ? model.VoltageList[ControlWordRange(word)] : 0.0);
    }
    if (s.Scale.empty()) s.Scale = ChannelScales(Kind, s.ControlWords, s.Calibration);
    return s;
}

}  // namespace vexa
