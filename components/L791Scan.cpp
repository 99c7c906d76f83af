/*
 * Turns L-791 ring words into list values in three stages. BuildL791ScanTable prepares one slot
 * per table position, ResolveL791ScanLists turns the table's list references into pointers to the
 * current sensor vectors, and ConvertL791Words routes each word by its position byte. ScanL791Ring
 * copies ring words into a stack block with atomic loads, converts them and moves the caller's
 * index on with wrap-around. TL791FrameCount converts between frames and words for tables with
 * averaged entries. The pointers must be resolved again before converting whenever the sensor
 * vectors may have changed.
 */
#include "L791Scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace vexa {
namespace {

// Words read from the ring per block: the block lives on the stack and stays in L1.
constexpr size_t kBlockWords = 1024;

// Raw is fixed at compile time, so the per-word loop carries no format branch.
template <bool Raw>
TL791ScanCount ConvertWords(std::span<const uint32_t> words, uint64_t limit, const TL791ScanTable& table,
                            std::span<std::vector<double>* const> lists, std::vector<uint16_t>& digital)
{
    TL791ScanCount n;
    // A zero limit returns all-zero counts without reading any word.
    if (limit == 0) return n;
    const TL791ScanSlot* slots = table.Slots.data();
    const size_t slotCount = table.Slots.size();
    for (const uint32_t word : words) {
        // Every word read counts as consumed, dropped ones too; only deliveries count towards the
        // limit.
        ++n.Consumed;
        const uint32_t p = L791WordPosition(word);
        // With 3 slots, a word whose position byte is 5 is treated as Drop.
        const TL791ScanSlot::TKind kind = p < slotCount ? slots[p].Kind : TL791ScanSlot::Drop;
        if (kind == TL791ScanSlot::Digital) {
            // Digital words are appended unchanged and count as delivered.
            digital.push_back(L791WordData(word));
        } else {
            // Null when the slot is not analog, its target lies beyond Lists, or the resolved
            // pointer was null because the channel lies outside the sensor vectors.
            std::vector<double>* list = kind == TL791ScanSlot::Analog && slots[p].Target < lists.size()
                                            ? lists[slots[p].Target]
                                            : nullptr;
            if (list == nullptr) {
                ++n.Dropped;
                continue;
            }
            // The low 16 bits are read as signed: 0xFFFF becomes -1.
            const double c = static_cast<int16_t>(L791WordData(word));
            if constexpr (Raw)
                list->push_back(c);
            else
                list->push_back((c + slots[p].Offset) * slots[p].Factor);
        }
        // Stops right after the limit-th delivery; the remaining words stay unconsumed, so the
        // caller can resume at them.
        if (++n.Delivered == limit) break;
    }
    return n;
}

}  // namespace

TL791ScanTable BuildL791ScanTable(std::span<const uint32_t> Table, uint32_t Count, TFormatData Format,
                                  std::span<const float> Koef, const TADCModel& Model)
{
    TL791ScanTable scan;
    scan.Raw = Format == TFormatData::Code;
    const size_t positions = std::min<size_t>(Count, Table.size());
    scan.Slots.resize(positions);
    // The first half of Koef holds offsets and the second half scales: with 8 values, range code 2
    // uses Koef[2] and Koef[6].
    const size_t half = Koef.size() / 2;
    for (size_t q = 0; q < positions; ++q) {
        const uint32_t word = Table[q];
        TL791ScanSlot& slot = scan.Slots[q];
        if (ControlWordDIN(word)) {
            slot.Kind = TL791ScanSlot::Digital;
            continue;
        }
        // Words outside the model keep the default Drop slot.
        if (!ControlWordInModel(word, Model)) continue;
        const TScanListRef ref{ControlWordDifferential(word), ControlWordPhysical(word)};
        // Each (differential, channel) pair appears once, in order of first use, so positions on
        // the same channel share one Target.
        auto it = std::find(scan.Lists.begin(), scan.Lists.end(), ref);
        if (it == scan.Lists.end()) it = scan.Lists.insert(scan.Lists.end(), ref);
        slot.Kind = TL791ScanSlot::Analog;
        slot.Target = static_cast<uint32_t>(it - scan.Lists.begin());
        if (!scan.Raw) {
            const size_t r = ControlWordRange(word);
            double scale = 1.0;
            if (r < half) {
                slot.Offset = Koef[r];
                scale = Koef[half + r];
            }
            const double unit = Format == TFormatData::mV ? 1000.0 : 1.0;
            // A code of FullScaleCode (with zero offset and unit scale) maps to the range voltage,
            // times 1000 in mV.
            slot.Factor = scale * Model.VoltageList[r] * unit / Model.FullScaleCode;
        }
    }
    return scan;
}

void ResolveL791ScanLists(const TL791ScanTable& Table, std::vector<std::vector<double>>& Sensors,
                          std::vector<std::vector<double>>& DiffSensors, std::vector<std::vector<double>*>& Lists)
{
    // The pointers point into the outer sensor vectors, which go stale if those are resized, so
    // they are taken again for each call; order matches Table.Lists so Target indexes them
    // directly.
    Lists.clear();
    for (const TScanListRef& ref : Table.Lists) {
        std::vector<std::vector<double>>& lists = ref.Differential ? DiffSensors : Sensors;
        Lists.push_back(ref.Channel < lists.size() ? &lists[ref.Channel] : nullptr);
    }
}

TL791ScanCount ConvertL791Words(std::span<const uint32_t> Words, uint64_t Limit, const TL791ScanTable& Table,
                                std::span<std::vector<double>* const> Lists, std::vector<uint16_t>& DigitalList)
{
    return Table.Raw ? ConvertWords<true>(Words, Limit, Table, Lists, DigitalList)
                     : ConvertWords<false>(Words, Limit, Table, Lists, DigitalList);
}

TL791FrameCount::TL791FrameCount(std::span<const uint32_t> Table, uint32_t Count)
{
    const size_t positions = std::min<size_t>(Count, Table.size());
    for (size_t i = 0; i < positions; ++i) {
        const uint16_t n = ControlWordAveraging(Table[i]);
        ++FEntries[n];
        if (n != 0) FAveraged = true;
    }
    // FTotal counts entries of every exponent, averaged or not.
    FTotal = static_cast<uint32_t>(positions);
}

uint64_t TL791FrameCount::WordsAfter(uint64_t Frames) const
{
    // Without averaging every entry gives one word per frame: 4 entries over 10 frames give 40
    // words.
    if (!FAveraged) return Frames * FTotal;
    uint64_t words = 0;
    // An entry with exponent 2 gives 10 >> 2 = 2 words over 10 frames.
    for (size_t n = 0; n < FEntries.size(); ++n) words += FEntries[n] * (Frames >> n);
    return words;
}

uint64_t TL791FrameCount::FramesWithin(uint64_t Words) const
{
    if (FTotal == 0) return 0;
    if (!FAveraged) return Words / FTotal;
    // WordsAfter(F) lies between F x r - E and F x r (r words per frame on average, E the averaged
    // entries, each of which is short by less than a word): the answer lies near Words / r.
    double perFrame = 0.0;
    uint32_t averaged = 0;
    for (size_t n = 0; n < FEntries.size(); ++n) {
        // Average words per frame: one entry with n=0 and one with n=1 give 1 + 0.5 = 1.5.
        perFrame += std::ldexp(static_cast<double>(FEntries[n]), -static_cast<int>(n));
        if (n != 0) averaged += FEntries[n];
    }
    // Kept well below the 64-bit limit, where WordsAfter could not be summed.
    constexpr double limit = 0x1.0p56;
    const double guess = static_cast<double>(Words) / perFrame;
    // Starts two frames below the estimate, falling back to 0 if that already overshoots.
    uint64_t lo = guess > 2.0 ? static_cast<uint64_t>(std::min(guess - 2.0, limit)) : 0;
    if (WordsAfter(lo) > Words) lo = 0;
    // Adding the averaged count covers each averaged entry's shortfall of under one word. Example:
    // entries n=0 and n=1, Words=7: hi=7 gives 10 words, so bisection settles on 5 (5+2=7).
    uint64_t hi = static_cast<uint64_t>(std::min((static_cast<double>(Words) + averaged) / perFrame + 2.0, limit));
    if (WordsAfter(hi) <= Words) return hi;
    // WordsAfter(lo) <= Words < WordsAfter(hi).
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (WordsAfter(mid) <= Words)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

TL791ScanCount ScanL791Ring(std::span<uint32_t> Ring, uint32_t& Index, uint32_t Available, uint64_t Limit,
                            const TL791ScanTable& Table, std::span<std::vector<double>* const> Lists,
                            std::vector<uint16_t>& DigitalList,
                            const std::function<void(std::span<const uint32_t>)>& OnRun)
{
    TL791ScanCount total;
    const size_t size = Ring.size();
    if (size == 0) return total;
    // An out-of-range index is wrapped into the ring first.
    if (Index >= size) Index = static_cast<uint32_t>(Index % size);
    std::array<uint32_t, kBlockWords> block;
    while (total.Consumed < Available && total.Delivered < Limit) {
        // The block is limited by its own size, by the words still available and by the distance
        // to the ring's end, so one block never crosses the wrap.
        const size_t n = std::min<size_t>({kBlockWords, Available - total.Consumed, size - Index});
        for (size_t i = 0; i < n; ++i)
            block[i] = std::atomic_ref<uint32_t>(Ring[Index + i]).load(std::memory_order_relaxed);
        const TL791ScanCount part =
            ConvertL791Words(std::span<const uint32_t>(block.data(), n), Limit - total.Delivered, Table, Lists,
                             DigitalList);
        // Only the consumed words are passed on, so a block cut short at the limit records just
        // what was taken.
        if (OnRun && part.Consumed > 0) OnRun(std::span<const uint32_t>(block.data(), part.Consumed));
        total.Consumed += part.Consumed;
        total.Delivered += part.Delivered;
        total.Dropped += part.Dropped;
        // Reaching the ring's end wraps the index to 0.
        Index = Index + part.Consumed == size ? 0 : static_cast<uint32_t>(Index + part.Consumed);
    }
    return total;
}

}  // namespace vexa
