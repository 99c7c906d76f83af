#include "Measurement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "ControlTable.h"

namespace vexa::session {
namespace {

using TListKey = std::pair<bool, uint16_t>;

TListKey KeyOf(uint32_t word)
{
    return {ControlWordDifferential(word), ControlWordPhysical(word)};
}

std::vector<double>* ListOf(TADCProperty& adc, TListKey key)
{
    auto& lists = key.first ? adc.ADCDiffSensors : adc.ADCSensors;
    return key.second < lists.size() ? &lists[key.second] : nullptr;
}

}  // namespace

size_t HarvestFrames(TADCProperty& ADC, std::span<const uint32_t> Table, std::vector<int16_t>& Codes)
{
    // Positions feeding each list, in frame order.
    std::map<TListKey, std::vector<size_t>> feeders;
    for (size_t p = 0; p < Table.size(); ++p) feeders[KeyOf(Table[p])].push_back(p);
    if (feeders.empty()) return 0;

    size_t frames = std::numeric_limits<size_t>::max();
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>* list = ListOf(ADC, key);
        frames = std::min(frames, list == nullptr ? 0 : list->size() / positions.size());
    }
    if (frames == 0) return 0;
    const size_t n = Table.size();
    const size_t first = Codes.size();
    Codes.resize(first + frames * n);
    int16_t* out = Codes.data() + first;
    for (const auto& [key, positions] : feeders) {
        std::vector<double>& list = *ListOf(ADC, key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j) {
            const size_t p = positions[j];
            for (size_t f = 0; f < frames; ++f) out[f * n + p] = static_cast<int16_t>(list[f * k + j]);
        }
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(frames * k));
    }
    return frames;
}

size_t HeldSamples(const TADCProperty& ADC, std::span<const uint32_t> Table)
{
    std::map<TListKey, size_t> sizes;
    for (uint32_t word : Table) {
        const TListKey key = KeyOf(word);
        const auto& lists = key.first ? ADC.ADCDiffSensors : ADC.ADCSensors;
        sizes[key] = key.second < lists.size() ? lists[key.second].size() : 0;
    }
    size_t total = 0;
    for (const auto& [key, size] : sizes) total += size;
    return total;
}

}  // namespace vexa::session
