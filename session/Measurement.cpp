/*
 * Turns the ADC's per-channel result lists into interleaved frames of raw codes. Each control word
 * is keyed to the list it feeds. HarvestFrames copies as many whole frames as every fed list can
 * supply and trims them from the lists' fronts. HeldSamples sums the lengths of the distinct lists
 * a table feeds.
 */
#include "Measurement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "ControlTable.h"
#include "L791ADCProperty.h"

namespace vexa::session {
namespace {

// The list a table entry feeds: a digital-input entry's (one for all of them), or a
// differential or single-ended channel's.
enum class TListKind { Din, Diff, Single };
using TListKey = std::pair<TListKind, uint16_t>;

TListKey KeyOf(uint32_t word)
{
    // Every digital-input word maps to the same key with index 0, so all such entries share one
    // list.
    if (ControlWordDIN(word)) return {TListKind::Din, 0};
    return {ControlWordDifferential(word) ? TListKind::Diff : TListKind::Single, ControlWordPhysical(word)};
}

// One result list, of values or of digital-input words.
struct TList {
    std::vector<double>* Values = nullptr;
    std::vector<uint16_t>* Words = nullptr;

    // A key without a list counts as empty, which makes HarvestFrames take no frames at all.
    size_t Size() const { return Values ? Values->size() : Words ? Words->size() : 0; }
    int16_t Code(size_t i) const
    {
        // The lists of values hold raw codes here, so narrowing them to int16 keeps each code as
        // delivered.
        return Values ? static_cast<int16_t>((*Values)[i]) : static_cast<int16_t>((*Words)[i]);
    }
    void EraseFront(size_t n)
    {
        if (Values) Values->erase(Values->begin(), Values->begin() + static_cast<std::ptrdiff_t>(n));
        if (Words) Words->erase(Words->begin(), Words->begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TList ListOf(const TADCProperty& adc, TListKey key)
{
    // The const_cast lets the const HeldSamples and the mutating HarvestFrames share this lookup.
    auto& owner = const_cast<TADCProperty&>(adc);
    if (key.first == TListKind::Din) {
        // An ADC that is not an L-791 has no digital-input list, and the key reads as empty.
        auto* l791 = dynamic_cast<TL791ADCProperty*>(&owner);
        return {nullptr, l791 ? &l791->DINSensors : nullptr};
    }
    auto& lists = key.first == TListKind::Diff ? owner.ADCDiffSensors : owner.ADCSensors;
    // A physical channel past the end of its list vector yields no list rather than an
    // out-of-range access.
    return {key.second < lists.size() ? &lists[key.second] : nullptr, nullptr};
}

}  // namespace

size_t HarvestFrames(TADCProperty& ADC, std::span<const uint32_t> Table, std::vector<int16_t>& Codes)
{
    // Positions feeding each list, in frame order.
    std::map<TListKey, std::vector<size_t>> feeders;
    for (size_t p = 0; p < Table.size(); ++p) feeders[KeyOf(Table[p])].push_back(p);
    if (feeders.empty()) return 0;

    size_t frames = std::numeric_limits<size_t>::max();
    // Example: table [ch0, ch1, ch0]. A ch0 list holding 7 values across 2 positions allows 3
    // frames, and a ch1 list holding 5 allows 5, so 3 frames are taken. The 7th ch0 value stays in
    // its list.
    for (const auto& [key, positions] : feeders) frames = std::min(frames, ListOf(ADC, key).Size() / positions.size());
    if (frames == 0) return 0;
    const size_t n = Table.size();
    const size_t first = Codes.size();
    Codes.resize(first + frames * n);
    int16_t* out = Codes.data() + first;
    for (const auto& [key, positions] : feeders) {
        TList list = ListOf(ADC, key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j) {
            const size_t p = positions[j];
            // Value f*k + j of the list is frame f of the list's j-th feeding position, written at
            // column p of output frame f.
            for (size_t f = 0; f < frames; ++f) out[f * n + p] = list.Code(f * k + j);
        }
        list.EraseFront(frames * k);
    }
    return frames;
}

size_t HeldSamples(const TADCProperty& ADC, std::span<const uint32_t> Table)
{
    std::map<TListKey, size_t> sizes;
    for (uint32_t word : Table) {
        const TListKey key = KeyOf(word);
        // Assigned, not added, so a list fed by several table positions is counted once.
        sizes[key] = ListOf(ADC, key).Size();
    }
    size_t total = 0;
    for (const auto& [key, size] : sizes) total += size;
    return total;
}

}  // namespace vexa::session
