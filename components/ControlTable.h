// The ADC control table: control words, their decodings and the table's text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

/// Control words of the logical channels, in acquisition order.
using TControlTableArray = std::vector<uint32_t>;

/// Physical channel of a control word (bits 0-4): 0-31 single-ended, 0-15 a differential pair.
constexpr uint16_t ControlWordPhysical(uint32_t Word) { return static_cast<uint16_t>(Word & 31u); }
/// Differential flag (bit 5): the values go to the differential lists.
constexpr bool ControlWordDifferential(uint32_t Word) { return ((Word >> 5) & 1u) != 0; }
/// Range code (bits 6-8): index into the range table and the calibration coefficients.
constexpr uint16_t ControlWordRange(uint32_t Word) { return static_cast<uint16_t>((Word >> 6) & 7u); }
/// Averaging exponent n of an L-791 entry (bits 9-13): one word per 2^n frames.
constexpr uint16_t ControlWordAveraging(uint32_t Word) { return static_cast<uint16_t>((Word >> 9) & 31u); }
/// Digital-input entry of the L-791 (bit 24).
constexpr bool ControlWordDIN(uint32_t Word) { return ((Word >> 24) & 1u) != 0; }

/// The factory table of `Length` words: word i = i AND 31 (single-ended 0-31, range code 0, repeating).
TControlTableArray DefaultControlTable(uint32_t Length);

/// Text form of entries 0..Count-1: each as an unsigned decimal number followed by ';'.
/// Entries beyond the table are not written.
std::string ControlTableToText(std::span<const uint32_t> Table, uint32_t Count);

/// Reads the text form into the table, entry i from field i, fields ending at ';'. A field that is
/// empty or not a signed 32-bit decimal gives 0 (negative values as two's complement). A trailing
/// fragment without ';' is never consumed, so it and every later entry become 0; reading stops when
/// the text is used up. Entries after the last one written keep their values.
void ControlTableFromText(std::string_view Text, std::span<uint32_t> Table);

}  // namespace vexa
