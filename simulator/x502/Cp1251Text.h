// Texts written in UTF-8 in the sources and kept as Windows-1251 bytes, converted at
// compile time; a character the code page lacks stops the build.
#pragma once

#include <array>
#include <cstddef>

namespace x502sim {

/// Room of one converted text, terminating zero included.
inline constexpr size_t kTextSize = 128;

using Cp1251Text = std::array<char, kTextSize>;

/// The Windows-1251 bytes of a UTF-8 literal (ASCII, Cyrillic, Ё/ё, №, «, », —).
template <size_t N>
consteval Cp1251Text Cp1251(const char (&utf8)[N])
{
    static_assert(N <= kTextSize);
    Cp1251Text out{};
    size_t o = 0;
    for (size_t i = 0; i + 1 < N;) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        unsigned cp = 0;
        if (b < 0x80) {
            cp = b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && i + 2 < N) {
            cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && i + 3 < N) {
            cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            i += 3;
        } else {
            throw "invalid UTF-8";
        }
        unsigned char c = 0;
        if (cp < 0x80) c = static_cast<unsigned char>(cp);
        else if (cp >= 0x410 && cp <= 0x44F) c = static_cast<unsigned char>(cp - 0x410 + 0xC0);
        else if (cp == 0x401) c = 0xA8;
        else if (cp == 0x451) c = 0xB8;
        else if (cp == 0x2116) c = 0xB9;
        else if (cp == 0xAB) c = 0xAB;
        else if (cp == 0xBB) c = 0xBB;
        else if (cp == 0x2014) c = 0x97;
        else throw "character outside Windows-1251";
        out[o++] = static_cast<char>(c);
    }
    return out;
}

}  // namespace x502sim
