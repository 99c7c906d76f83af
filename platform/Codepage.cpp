#include "Codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vexa {
namespace {

// One conversion through iconv; undecodable input is replaced, never dropped silently
// into memory beyond the buffers.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view replacement)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[256];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip one input byte (and the rest of an invalid UTF-8 sequence).
        out.append(replacement);
        ++src;
        --srcLeft;
        if (std::strcmp(from, "UTF-8") == 0) {
            while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
                ++src;
                --srcLeft;
            }
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi)
{
    return Convert("UTF-8", "CP1251", ansi, "\xEF\xBF\xBD");
}

std::string Utf8ToAnsi(std::string_view utf8)
{
    return Convert("CP1251", "UTF-8", utf8, "?");
}

std::string AnsiFieldToUtf8(const char* field, size_t length)
{
    size_t n = 0;
    while (n < length && field[n] != '\0') ++n;
    return AnsiToUtf8(std::string_view(field, n));
}

}  // namespace vexa
