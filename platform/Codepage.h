// The 8-bit code page of device records and the L-502/E-502 libraries (Windows-1251) and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

/// Windows-1251 bytes to UTF-8. Bytes the code page leaves undefined become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

/// UTF-8 to Windows-1251. Characters the code page cannot hold, and invalid UTF-8, become '?'.
std::string Utf8ToAnsi(std::string_view utf8);

/// A fixed-length 8-bit field of a device record as UTF-8: up to the first zero byte or the field's end.
std::string AnsiFieldToUtf8(const char* field, size_t length);

}  // namespace vexa
