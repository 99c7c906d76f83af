// The ring-buffer consumer of the L-791 ADC stream as pure functions: every 32-bit ring word
// names its table position, and a per-position table prepared once says where its value goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ADCModel.h"
#include "E140Scan.h"
#include "VexaTypes.h"

namespace vexa {

/// One word of the L-791 ring, and one record of its measurement file (4 bytes, little-endian).
struct TL791MeasureRec {
    int16_t Data;            ///< signed code, or the input word of a digital-input entry
    uint8_t NumChannel;      ///< table position of the word's entry
    uint8_t CountAndErrors;  ///< as the board delivered it; not interpreted
};
static_assert(sizeof(TL791MeasureRec) == 4);
static_assert(offsetof(TL791MeasureRec, Data) == 0);
static_assert(offsetof(TL791MeasureRec, NumChannel) == 2);
static_assert(offsetof(TL791MeasureRec, CountAndErrors) == 3);

/// Data field (bits 0-15) of a ring word.
constexpr uint16_t L791WordData(uint32_t Word) { return static_cast<uint16_t>(Word & 0xFFFFu); }
/// NumChannel field (bits 16-23) of a ring word: the table position it belongs to.
constexpr uint32_t L791WordPosition(uint32_t Word) { return (Word >> 16) & 0xFFu; }

/// What a table position does with the words that name it.
struct TL791ScanSlot {
    enum TKind : uint8_t {
        Drop,     ///< the position feeds no list (its control word lies outside the model)
        Analog,   ///< convert the code and append it to Lists[Target]
        Digital,  ///< append the input word unchanged to the digital-input list
    };
    TKind Kind = Drop;
    uint32_t Target = 0;
    double Offset = 0.0;  ///< a code c becomes (c + Offset) x Factor
    double Factor = 1.0;
};

/// Per-position table of an L-791 frame: the hot loop reads only this, never a control word.
struct TL791ScanTable {
    bool Raw = false;                   ///< Code: the raw code itself, no conversion
    std::vector<TL791ScanSlot> Slots;   ///< one per table position of the frame
    std::vector<TScanListRef> Lists;    ///< the analog lists the slots feed, each once
};

/// Builds the table for the first Count control words: digital-input entries (bit 24) feed the
/// digital-input list; an analog entry's Factor is scale x range / full scale (x 1000 for mV),
/// with offset 0 and scale 1 while Koef holds no pair for its range code. Words outside the model
/// and positions beyond the table drop their words.
TL791ScanTable BuildL791ScanTable(std::span<const uint32_t> Table, uint32_t Count, TFormatData Format,
                                  std::span<const float> Koef, const TADCModel& Model);

/// The list of each of the table's Lists for one call (null where it lies outside the lists).
void ResolveL791ScanLists(const TL791ScanTable& Table, std::vector<std::vector<double>>& Sensors,
                          std::vector<std::vector<double>>& DiffSensors, std::vector<std::vector<double>*>& Lists);

/// What one pass over ring words did.
struct TL791ScanCount {
    uint32_t Consumed = 0;   ///< words taken, delivered or dropped
    uint32_t Delivered = 0;  ///< words appended to a list
    uint32_t Dropped = 0;    ///< words naming a position outside the frame or one that feeds nothing
    friend bool operator==(const TL791ScanCount&, const TL791ScanCount&) = default;
};

/// Takes Words in order: each goes where its position's slot says; a word naming a position at
/// or beyond the table's slots is dropped. Stops right after the Limit-th delivered word.
TL791ScanCount ConvertL791Words(std::span<const uint32_t> Words, uint64_t Limit, const TL791ScanTable& Table,
                                std::span<std::vector<double>* const> Lists, std::vector<uint16_t>& DigitalList);

/// Frames and ring words of an L-791 table: an entry with averaging exponent n delivers one word
/// per 2^n frames, when the last of them is converted; within a frame the words come in table order.
class TL791FrameCount {
public:
    TL791FrameCount() = default;
    /// For the first Count entries of Table.
    TL791FrameCount(std::span<const uint32_t> Table, uint32_t Count);
    /// Words in the ring after the first Frames frames: the sum over the entries of Frames div 2^n.
    uint64_t WordsAfter(uint64_t Frames) const;
    /// Frames whose words all lie within the first Words words: the largest F with
    /// WordsAfter(F) <= Words (0 for an empty table). Word Words (counted from 0) belongs to
    /// frame FramesWithin(Words).
    uint64_t FramesWithin(uint64_t Words) const;

private:
    std::array<uint32_t, 32> FEntries{};  ///< entries per averaging exponent
    uint32_t FTotal = 0;
    bool FAveraged = false;
};

/// Consumes up to Available words of the ring from Index, wrapping at the ring's end, and stops
/// right after the Limit-th delivered word. The driver writes the ring concurrently, so each
/// word is read once with an atomic load into a local block; OnRun (if set) sees the consumed
/// words of each block as they were read. Index is advanced past the consumed words.
TL791ScanCount ScanL791Ring(std::span<uint32_t> Ring, uint32_t& Index, uint32_t Available, uint64_t Limit,
                            const TL791ScanTable& Table, std::span<std::vector<double>* const> Lists,
                            std::vector<uint16_t>& DigitalList,
                            const std::function<void(std::span<const uint32_t>)>& OnRun = {});

}  // namespace vexa
