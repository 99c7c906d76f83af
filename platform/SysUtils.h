// Small helpers in place of the runtime library's string, number and file functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

/// ASCII letters to upper case; other bytes (UTF-8 included) unchanged.
std::string UpperCase(std::string_view s);

/// Decimal separator of the system's number format (from the user's LC_NUMERIC / LANG).
char DecimalSeparator();
/// Overrides the decimal separator (tests); '\0' restores the system's.
void SetDecimalSeparator(char separator);

/// Shortest text that reads back as the same value, with the system's decimal separator.
std::string FloatToStr(double value);
/// value with `digits` digits after the separator, system separator.
std::string FloatToStrF(double value, int digits);

/// Signed 32-bit decimal integer; nullopt for empty text, junk or overflow.
std::optional<int32_t> TryStrToInt(std::string_view text);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
/// Directory part without the trailing separator; "" when the name has none.
std::string ExtractFileDir(const std::string& fileName);

}  // namespace vexa
