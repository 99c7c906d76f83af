// The ADC control table as the command line gives it: the component's text form ("32;1;") or
// the readable form of the control-table dialog's names ("X1-Y1:10,X2:2.5").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VexaTypes.h"

namespace vexa::measure {

/// Control words of the logical channels, 1 to 128, each with an E14-140 input and range.
/// Text form: unsigned decimal words separated by ';' (the closing ';' optional). Readable form:
/// entries separated by ',', each INPUT[:RANGE] with INPUT one of X1..X16, Y1..Y16 (single-ended)
/// or X1-Y1..X16-Y16 (differential), any letter case, and RANGE one of 10, 2.5, 0.625, 0.15625
/// volts (10 when left out). Anything else is a TUsageError that names the bad entry.
std::vector<uint32_t> ParseControlTable(std::string_view Text);

/// One readable entry INPUT[:RANGE] as a control word; a decimal number is taken as a control
/// word. Used for the synchronisation channel. TUsageError when it names no E14-140 input.
uint32_t ParseChannelEntry(std::string_view Text, std::string_view What);

/// The dialog's name of a control word's input (bits 0-5): X1..X16, Y1..Y16, X1-Y1..X16-Y16.
std::string InputName(uint32_t Word);
/// The word's range in volts as text ("10", "2.5", ...), '.' as separator.
std::string RangeText(uint32_t Word);
/// The readable entry of a word: "X1-Y1:10".
std::string ReadableEntry(uint32_t Word);
/// The readable form of a table: "X1-Y1:10,X2:2.5".
std::string ReadableTable(const std::vector<uint32_t>& Table);
/// Column title naming input, range and unit: "X1-Y1 ±10V [V]".
std::string ColumnTitle(uint32_t Word, TFormatData Unit);
/// "1 logical channel", "3 logical channels".
std::string ChannelCountText(size_t Count);
/// "V", "mV" or "code".
std::string UnitName(TFormatData Unit);
/// Unit from its name (V, mV or code, any letter case); TUsageError otherwise.
TFormatData ParseUnit(std::string_view Text);

}  // namespace vexa::measure
