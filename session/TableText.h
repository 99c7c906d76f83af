// The ADC control table of either family as text: the component's text form ("32;1;") or the
// readable form of the control-table dialog's names ("X1-Y1:10,X2:2.5"; on the L-791 also
// averaged entries "X3:1.25/8" and digital-input entries "DIN").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Family.h"
#include "VexaTypes.h"

namespace vexa::session {

/// Control words of the logical channels, 1 to 128, of the family's inputs and ranges.
/// Text form: unsigned decimal words separated by ';' (the closing ';' optional), each a control
/// word of the family. Readable form: entries separated by ',', each INPUT[:RANGE] with INPUT one
/// of X1..X16, Y1..Y16 (single-ended) or X1-Y1..X16-Y16 (differential), any letter case, and
/// RANGE one of the family's ranges in volts (E14-140: 10, 2.5, 0.625, 0.15625; L-791: 10, 5,
/// 2.5, 1.25, 0.625, 0.312, 0.156, 0.078; 10 when left out). L-791 entries may add /N, N frames
/// averaged into one value (a power of two), and DIN[/N] names a digital-input entry. Anything
/// else is a TBadSetting that names the bad entry.
std::vector<uint32_t> ParseControlTable(std::string_view Text, TFamily Family = TFamily::E140);

/// One readable entry as a control word; a decimal number is taken as a control word. Used for
/// the synchronisation channel. TBadSetting when it names no input of the family.
uint32_t ParseChannelEntry(std::string_view Text, std::string_view What, TFamily Family = TFamily::E140);

/// The dialog's name of a control word's input (bits 0-5): X1..X16, Y1..Y16, X1-Y1..X16-Y16;
/// DIN for an L-791 digital-input entry.
std::string InputName(uint32_t Word);
/// The word's range in volts as text ("10", "2.5", ...), '.' as separator.
std::string RangeText(uint32_t Word, TFamily Family = TFamily::E140);
/// "/8" for an entry averaging 8 frames, empty for one without averaging.
std::string AveragingText(uint32_t Word);
/// The readable entry of a word: "X1-Y1:10", "X3:1.25/8", "DIN".
std::string ReadableEntry(uint32_t Word, TFamily Family = TFamily::E140);
/// The readable form of a table: "X1-Y1:10,X2:2.5".
std::string ReadableTable(const std::vector<uint32_t>& Table, TFamily Family = TFamily::E140);
/// Column title naming input, range and unit: "X1-Y1 ±10V [V]"; "DIN [word]".
std::string ColumnTitle(uint32_t Word, TFormatData Unit, TFamily Family = TFamily::E140);
/// "1 logical channel", "3 logical channels".
std::string ChannelCountText(size_t Count);
/// "V", "mV" or "code".
std::string UnitName(TFormatData Unit);
/// Unit from its name (V, mV or code, any letter case); TBadSetting otherwise.
TFormatData ParseUnit(std::string_view Text);

}  // namespace vexa::session
