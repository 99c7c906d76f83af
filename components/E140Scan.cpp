/*
 * Turns raw 16-bit ADC codes into values appended to per-channel lists, using a table
 * BuildScanTable derives once from the control words. ResolveScanLists maps each target to its
 * list, then ConvertRun or ConvertRing feed the lists block by block, carrying the table position
 * of the next sample between calls. DropLeadingValues takes back values from samples later found
 * overwritten, while WriterMargin and OverrunSkip decide how far behind the writer the reader
 * stays and how many whole frames it drops.
 */
#include "E140Scan.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>

namespace vexa {
namespace {

// Samples converted per list before moving to the next list: small enough that the ring slice
// stays in L1 while every list reads it, large enough to amortise the per-list call.
constexpr uint64_t kBlockSamples = 4096;

// One raw code. The ring is written by the driver while it is read: there every code is read with
// an atomic load, with acquire order so that the driver's count, loaded afterwards to see what it
// may have overwritten meanwhile, is not read before it. Both cost what a plain load does here.
template <bool Atomic>
double LoadCode(const int16_t* code)
{
    // Both paths widen the code to double; const is cast away only because std::atomic_ref needs a
    // non-const object, and it only loads.
    if constexpr (Atomic)
        return std::atomic_ref<int16_t>(*const_cast<int16_t*>(code)).load(std::memory_order_acquire);
    else
        return *code;
}

// Strided view of raw codes that yields converted values, so that vector::insert appends a whole
// slice with one capacity check and without zero-filling first.
template <bool Raw, bool Atomic>
class TConvertingIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = double;

    TConvertingIterator() = default;
    // Index counts elements, not int16 slots: element i is read at base + i × stride, so with
    // stride 3 element 2 is base[6].
    TConvertingIterator(const int16_t* base, size_t index, size_t stride, double offset, double factor)
        : FBase(base), FIndex(index), FStride(stride), FOffset(offset), FFactor(factor)
    {
    }

    double operator*() const
    {
        const double c = LoadCode<Atomic>(FBase + FIndex * FStride);
        // Example: code 100 with Offset −2 and Factor 0.5 gives (100 − 2) × 0.5 = 49.
        if constexpr (Raw)
            return c;
        else
            return (c + FOffset) * FFactor;
    }
    double operator[](difference_type n) const { return *(*this + n); }
    TConvertingIterator& operator++()
    {
        ++FIndex;
        return *this;
    }
    TConvertingIterator operator++(int)
    {
        TConvertingIterator old = *this;
        ++FIndex;
        return old;
    }
    TConvertingIterator& operator--()
    {
        --FIndex;
        return *this;
    }
    TConvertingIterator operator--(int)
    {
        TConvertingIterator old = *this;
        --FIndex;
        return old;
    }
    TConvertingIterator& operator+=(difference_type n)
    {
        FIndex = static_cast<size_t>(static_cast<difference_type>(FIndex) + n);
        return *this;
    }
    TConvertingIterator& operator-=(difference_type n) { return *this += -n; }
    friend TConvertingIterator operator+(TConvertingIterator it, difference_type n) { return it += n; }
    friend TConvertingIterator operator+(difference_type n, TConvertingIterator it) { return it += n; }
    friend TConvertingIterator operator-(TConvertingIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const TConvertingIterator& a, const TConvertingIterator& b)
    {
        // Distance, equality and ordering use only FIndex, so both iterators must share base and
        // stride, as the pair in AppendStrided does.
        return static_cast<difference_type>(a.FIndex) - static_cast<difference_type>(b.FIndex);
    }
    friend bool operator==(const TConvertingIterator& a, const TConvertingIterator& b) { return a.FIndex == b.FIndex; }
    friend auto operator<=>(const TConvertingIterator& a, const TConvertingIterator& b) { return a.FIndex <=> b.FIndex; }

private:
    const int16_t* FBase = nullptr;
    size_t FIndex = 0;
    size_t FStride = 1;
    double FOffset = 0.0;
    double FFactor = 1.0;
};

template <bool Raw, bool Atomic>
void AppendStrided(std::vector<double>& list, const int16_t* first, size_t count, size_t stride, const TScanSlot& slot)
{
    using It = TConvertingIterator<Raw, Atomic>;
    // The range covers first, first + stride, … for count elements; insert learns the count from
    // the iterators' difference.
    list.insert(list.end(), It(first, 0, stride, slot.Offset, slot.Factor),
                It(first, count, stride, slot.Offset, slot.Factor));
}

// Samples of block [0, n) with table position q, when the block starts at position p.
struct TSlotRange {
    size_t First;
    size_t Count;
};
// Example: frame 4, block starting at position 3, q = 1: first = (1 + 4 − 3) mod 4 = 2; with n =
// 10, Count = (10 − 2 − 1) / 4 + 1 = 2, samples 2 and 6. Needs q and p below frame.
TSlotRange SlotRange(uint64_t q, uint64_t p, size_t n, uint64_t frame)
{
    const uint64_t first = (q + frame - p) % frame;
    if (first >= n) return {0, 0};
    return {static_cast<size_t>(first), static_cast<size_t>((n - first - 1) / frame + 1)};
}

// A list fed by several positions: its values interleave in time order, so walk the frames.
template <bool Raw, bool Atomic>
void AppendInterleaved(std::vector<double>& list, const int16_t* block, size_t n, uint64_t p, uint64_t frame,
                       const std::vector<TScanSlot>& slots)
{
    size_t total = 0;
    for (const TScanSlot& slot : slots) total += SlotRange(slot.Position, p, n, frame).Count;
    // Reserves the whole call's growth at once, at least doubling capacity, so push_back below
    // does not reallocate and repeated calls stay amortised.
    if (list.capacity() - list.size() < total) list.reserve(std::max(list.size() + total, 2 * list.capacity()));
    const uint64_t end = p + n;
    // Sample j lies at block index j − p; positions of the first frame before p precede the block
    // and are skipped.
    for (uint64_t frameStart = 0; frameStart < end; frameStart += frame) {
        for (const TScanSlot& slot : slots) {
            const uint64_t j = frameStart + slot.Position;
            if (j < p) continue;
            // Slots are in increasing position order, so once one falls past the block every later
            // slot of that frame does too.
            if (j >= end) break;
            const double c = LoadCode<Atomic>(block + (j - p));
            if constexpr (Raw)
                list.push_back(c);
            else
                list.push_back((c + slot.Offset) * slot.Factor);
        }
    }
}

template <bool Raw, bool Atomic>
void ConvertBlock(const int16_t* block, size_t n, uint64_t p, const TScanTable& table,
                  std::span<std::vector<double>* const> lists)
{
    const uint64_t frame = table.FrameLength;
    const size_t targets = std::min(table.Targets.size(), lists.size());
    for (size_t t = 0; t < targets; ++t) {
        std::vector<double>* list = lists[t];
        // A null entry marks a channel outside the result lists: its values are dropped.
        if (list == nullptr) continue;
        const TScanTarget& target = table.Targets[t];
        // One feeding position takes every frame-th sample as a single strided insert; several
        // positions need the interleaving walk.
        if (target.Slots.size() == 1) {
            const TScanSlot& slot = target.Slots.front();
            const TSlotRange range = SlotRange(slot.Position, p, n, frame);
            if (range.Count > 0) AppendStrided<Raw, Atomic>(*list, block + range.First, range.Count, frame, slot);
        } else {
            AppendInterleaved<Raw, Atomic>(*list, block, n, p, frame, target.Slots);
        }
    }
}

}  // namespace

TScanTable BuildScanTable(std::span<const uint32_t> Table, uint32_t Count, TFormatData Format,
                          std::span<const float> Koef, const TADCModel& Model)
{
    TScanTable scan;
    scan.FrameLength = Count;
    scan.Raw = Format == TFormatData::Code;
    // Positions beyond the supplied table get no slot, so their samples feed nothing.
    const size_t positions = std::min<size_t>(Count, Table.size());
    // Koef holds offsets in its first half and scales in its second: with 8 entries range r uses
    // Koef[r] and Koef[4 + r].
    const size_t half = Koef.size() / 2;
    for (size_t q = 0; q < positions; ++q) {
        const uint32_t word = Table[q];
        if (!ControlWordInModel(word, Model)) continue;
        const TScanListRef ref{ControlWordDifferential(word), ControlWordPhysical(word)};
        TScanSlot slot;
        slot.Position = static_cast<uint32_t>(q);
        if (!scan.Raw) {
            const size_t r = ControlWordRange(word);
            double scale = 1.0;
            if (r < half) {
                slot.Offset = Koef[r];
                scale = Koef[half + r];
            }
            const double unit = Format == TFormatData::mV ? 1000.0 : 1.0;
            // Example: scale 1, VoltageList[r] = 10, FullScaleCode = 8000 and mV give 10 × 1000 /
            // 8000 = 1.25 per code.
            slot.Factor = scale * Model.VoltageList[r] * unit / Model.FullScaleCode;
        }
        // Targets appear in order of their first position and each gathers its slots in increasing
        // q, the order AppendInterleaved relies on.
        auto it = std::find_if(scan.Targets.begin(), scan.Targets.end(),
                               [&](const TScanTarget& t) { return t.List == ref; });
        if (it == scan.Targets.end()) it = scan.Targets.insert(scan.Targets.end(), TScanTarget{ref, {}});
        it->Slots.push_back(slot);
    }
    return scan;
}

// Lists points into elements of Sensors and DiffSensors, so resizing those outer vectors
// invalidates it; entry t matches Targets[t].
void ResolveScanLists(const TScanTable& Table, std::vector<std::vector<double>>& Sensors,
                      std::vector<std::vector<double>>& DiffSensors, std::vector<std::vector<double>*>& Lists)
{
    Lists.clear();
    for (const TScanTarget& target : Table.Targets) {
        std::vector<std::vector<double>>& lists = target.List.Differential ? DiffSensors : Sensors;
        Lists.push_back(target.List.Channel < lists.size() ? &lists[target.List.Channel] : nullptr);
    }
}

namespace {

template <bool Atomic>
uint32_t ConvertCodes(const int16_t* Run, size_t Length, uint32_t Position, const TScanTable& Table,
                      std::span<std::vector<double>* const> Lists)
{
    const uint64_t frame = Table.FrameLength;
    // A frame length of 0 converts nothing and returns position 0.
    if (frame == 0) return 0;
    const uint64_t p = Position < frame ? Position : 0;
    // Whole frames per block, so that every block starts on the same position.
    const uint64_t block = frame * std::max<uint64_t>(1, kBlockSamples / frame);
    for (size_t start = 0; start < Length; start += static_cast<size_t>(std::min<uint64_t>(block, Length - start))) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, Length - start));
        if (Table.Raw)
            ConvertBlock<true, Atomic>(Run + start, n, p, Table, Lists);
        else
            ConvertBlock<false, Atomic>(Run + start, n, p, Table, Lists);
    }
    return static_cast<uint32_t>((p + Length) % frame);
}

}  // namespace

uint32_t ConvertRun(std::span<const int16_t> Run, uint32_t Position, const TScanTable& Table,
                    std::span<std::vector<double>* const> Lists)
{
    return ConvertCodes<false>(Run.data(), Run.size(), Position, Table, Lists);
}

uint32_t ConvertRing(std::span<int16_t> Ring, uint32_t Index, uint32_t Count, uint32_t Position,
                     const TScanTable& Table, std::span<std::vector<double>* const> Lists)
{
    const size_t size = Ring.size();
    if (size == 0) return Position;
    size_t index = Index % size;
    while (Count > 0) {
        // Runs stop at the ring's end: ring size 100, index 90, Count 25 converts 10 samples, then
        // 15 from index 0, the position carried across.
        const size_t run = std::min<size_t>(Count, size - index);
        Position = ConvertCodes<true>(Ring.data() + index, run, Position, Table, Lists);
        index = index + run == size ? 0 : index + run;
        Count -= static_cast<uint32_t>(run);
    }
    return Position;
}

void DropLeadingValues(const TScanTable& Table, std::span<std::vector<double>* const> Lists,
                       std::span<const size_t> SizesBefore, uint32_t Position, size_t Length)
{
    const uint64_t frame = Table.FrameLength;
    if (frame == 0) return;
    const uint64_t p = Position < frame ? Position : 0;
    // Counts come from SlotRange over the whole Length from p, matching what ConvertCodes
    // appended, since all its blocks start on p and lists grow in time order.
    const size_t targets = std::min({Table.Targets.size(), Lists.size(), SizesBefore.size()});
    for (size_t t = 0; t < targets; ++t) {
        std::vector<double>* list = Lists[t];
        if (list == nullptr) continue;
        size_t values = 0;
        for (const TScanSlot& slot : Table.Targets[t].Slots) values += SlotRange(slot.Position, p, Length, frame).Count;
        const size_t first = std::min(SizesBefore[t], list->size());
        // Both ends are clamped to the list's size, so a shorter list loses only what it has past
        // SizesBefore.
        const size_t last = std::min(first + values, list->size());
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(first), list->begin() + static_cast<std::ptrdiff_t>(last));
    }
}

uint32_t CopyRing(std::span<int16_t> Ring, uint32_t Index, std::span<int16_t> Out)
{
    const size_t size = Ring.size();
    if (size == 0) return 0;
    size_t index = Index % size;
    size_t done = 0;
    while (done < Out.size()) {
        // Contiguous runs, so that the loop body is one load and one store.
        const size_t run = std::min(Out.size() - done, size - index);
        int16_t* from = Ring.data() + index;
        int16_t* to = Out.data() + done;
        for (size_t i = 0; i < run; ++i) to[i] = std::atomic_ref<int16_t>(from[i]).load(std::memory_order_acquire);
        done += run;
        index = index + run == size ? 0 : index + run;
    }
    return static_cast<uint32_t>(index);
}

uint32_t WriterMargin(uint32_t RingSize, uint32_t FrameLength)
{
    // Example: ring 65536, frame 32 gives min(4096, 65504) = 4096; ring 64, frame 60 gives min(4,
    // 4) = 4. A frame of 0 counts as 1.
    const uint32_t margin = RingSize / 16;
    const uint32_t frame = std::max<uint32_t>(1, FrameLength);
    if (RingSize <= frame) return 0;
    return std::min(margin, RingSize - frame);
}

uint32_t OverrunSkip(uint32_t Backlog, uint32_t Readable, uint32_t FrameLength)
{
    if (Backlog <= Readable) return 0;
    const uint64_t frame = FrameLength == 0 ? 1 : FrameLength;
    const uint64_t lost = Backlog - Readable;
    // Example: Backlog 1000, Readable 900, frame 32: 100 lost samples round up to 128.
    uint64_t skip = (lost + frame - 1) / frame * frame;
    // Only a ring shorter than a frame gets here; then drop the whole backlog's full frames.
    if (skip > Backlog) skip = static_cast<uint64_t>(Backlog) / frame * frame;
    return static_cast<uint32_t>(skip);
}

}  // namespace vexa
