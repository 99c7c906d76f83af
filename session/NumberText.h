// Numbers in the user's text, read and written without the locale: settings, table entries and
// the values printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::session {

/// Decimal (or 0x-prefixed hexadecimal) unsigned integer within [Min, Max]; `What` names the
/// option in the message of the TBadSetting thrown otherwise.
uint64_t ParseUnsigned(std::string_view Text, std::string_view What, uint64_t Min, uint64_t Max);
/// Decimal signed integer within [Min, Max].
int64_t ParseSigned(std::string_view Text, std::string_view What, int64_t Min, int64_t Max);
/// Finite decimal number (a '.' as separator) within [Min, Max].
double ParseNumber(std::string_view Text, std::string_view What, double Min, double Max);
/// Number-to-text without the locale: the shortest text that reads back as the same value.
std::string NumberText(double Value);
std::string NumberText(float Value);

}  // namespace vexa::session
