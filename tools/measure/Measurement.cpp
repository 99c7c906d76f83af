/*
 * Copies the ADC's per-channel value lists into per-position columns of a measurement. KeyOf maps
 * a control word to its differential flag and physical channel, which select one list in
 * TADCProperty. HarvestFrames splits the interleaved values of each list among the table positions
 * that read it. HeldSamples counts the values those lists hold.
 */
#include "Measurement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "ControlTable.h"

namespace vexa::measure {
namespace {

using TListKey = std::pair<bool, uint16_t>;

TListKey KeyOf(uint32_t word)
{
    return {ControlWordDifferential(word), ControlWordPhysical(word)};
}

const std::vector<double>* ListOf(const TADCProperty& adc, TListKey key)
{
    const auto& lists = key.first ? adc.ADCDiffSensors : adc.ADCSensors;
    // A physical channel beyond the list count yields null, which both callers treat as an empty
    // list.
    return key.second < lists.size() ? &lists[key.second] : nullptr;
}

}  // namespace

TMeasurement::TMeasurement(std::vector<uint32_t> Table, TFormatData Unit)
    : Table(std::move(Table)), Unit(Unit), Columns(this->Table.size())
{
}

size_t HarvestFrames(const TADCProperty& ADC, TMeasurement& M)
{
    // Positions feeding each list, in frame order.
    std::map<TListKey, std::vector<size_t>> feeders;
    // Positions are grouped by the list they read, in frame order; an empty table returns 0
    // frames.
    for (size_t p = 0; p < M.Table.size(); ++p) feeders[KeyOf(M.Table[p])].push_back(p);
    if (feeders.empty()) return 0;

    size_t frames = std::numeric_limits<size_t>::max();
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>* list = ListOf(ADC, key);
        // Whole frames are the minimum over lists of size divided by readers; a missing list makes
        // it 0. Example: a list of 7 values read by 2 positions gives 3 frames and leaves 1 value.
        frames = std::min(frames, list == nullptr ? 0 : list->size() / positions.size());
    }
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>* list = ListOf(ADC, key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j) {
            std::vector<double>& column = M.Columns[positions[j]];
            column.reserve(column.size() + frames);
            // Position j of frame f is at index f*k+j of its list, for example f=2, j=1, k=2 gives
            // index 5.
            for (size_t f = 0; f < frames; ++f) column.push_back((*list)[f * k + j]);
        }
    }
    return frames;
}

size_t HeldSamples(const TADCProperty& ADC, const TMeasurement& M)
{
    // The map keeps each list once, so a list read by several positions is counted only once.
    std::map<TListKey, size_t> sizes;
    for (uint32_t word : M.Table) {
        const std::vector<double>* list = ListOf(ADC, KeyOf(word));
        sizes[KeyOf(word)] = list == nullptr ? 0 : list->size();
    }
    size_t total = 0;
    for (const auto& [key, size] : sizes) total += size;
    return total;
}

}  // namespace vexa::measure
