/*
 * Rebuilds frame rows from an ADC's per-channel result lists: the value of frame f at table
 * position p goes to Values[f × width + p], for as many whole frames as every list holds.
 */
#include "FrameValues.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "ControlTable.h"

namespace vexa {

size_t HeldFrameValues(const TADCProperty& Adc, std::vector<double>& Values)
{
    Values.clear();
    const size_t width = Adc.ADCControlCount();
    if (width == 0) return 0;
    // Positions feeding each list (differential?, physical channel), in frame order.
    std::map<std::pair<bool, uint16_t>, std::vector<size_t>> feeders;
    for (size_t p = 0; p < width; ++p) {
        const uint32_t word = Adc.ControlTableArray(static_cast<int>(p));
        feeders[{ControlWordDifferential(word), ControlWordPhysical(word)}].push_back(p);
    }
    const auto listOf = [&Adc](const std::pair<bool, uint16_t>& key) -> const std::vector<double>* {
        const auto& lists = key.first ? Adc.ADCDiffSensors : Adc.ADCSensors;
        return key.second < lists.size() ? &lists[key.second] : nullptr;
    };
    size_t frames = std::numeric_limits<size_t>::max();
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>* list = listOf(key);
        // A list fed by k positions holds k values per frame, so 10 values with k = 3 give 3
        // frames; a list out of range gives 0.
        frames = std::min(frames, list == nullptr ? 0 : list->size() / positions.size());
    }
    if (frames == 0) return 0;
    Values.resize(frames * width);
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>& list = *listOf(key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j)
            for (size_t f = 0; f < frames; ++f) Values[f * width + positions[j]] = list[f * k + j];
    }
    return frames;
}

}  // namespace vexa
