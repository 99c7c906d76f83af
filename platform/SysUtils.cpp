/*
 * Provides locale-aware float formatting, strict decimal integer parsing, stat-based file checks
 * and directory extraction from a path. Float text comes from std::to_chars, which always writes
 * '.', and WithSeparator then swaps in DecimalSeparator(): the value set by SetDecimalSeparator
 * when it is nonzero, otherwise the user's numeric locale separator, read once.
 */
#include "SysUtils.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstdio>

namespace vexa {
namespace {

// '\0' means no override; relaxed atomics are enough because only this one char is shared.
std::atomic<char> gSeparatorOverride{'\0'};

char SystemSeparator()
{
    // Read the user's numeric locale without changing the process's C locale, which
    // the text form reader relies on.
    static const char separator = [] {
        // Evaluated once on first use, so later changes to the environment's locale are not seen.
        // Only a single-byte radix character is taken; an empty or multibyte one, or a locale that
        // cannot be created, keeps '.'.
        char result = '.';
        locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
        if (loc != static_cast<locale_t>(nullptr)) {
            const char* radix = nl_langinfo_l(RADIXCHAR, loc);
            if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') result = radix[0];
            freelocale(loc);
        }
        return result;
    }();
    return separator;
}

std::string WithSeparator(std::string text)
{
    const char sep = DecimalSeparator();
    if (sep != '.')
        for (char& c : text)
            if (c == '.') c = sep;
    return text;
}

}  // namespace

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

char DecimalSeparator()
{
    const char override = gSeparatorOverride.load(std::memory_order_relaxed);
    return override != '\0' ? override : SystemSeparator();
}

void SetDecimalSeparator(char separator) { gSeparatorOverride.store(separator, std::memory_order_relaxed); }

std::string FloatToStr(double value)
{
    char buffer[64];
    // Fifteen significant digits, as the component model prints a Double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    // General format: 0.1 gives "0.1", 1e20 gives "1e+20", 1.0/3 gives "0.333333333333333", and
    // with ',' as separator the first becomes "0,1". A conversion error yields "0".
    if (ec != std::errc()) return "0";
    return WithSeparator(std::string(buffer, end));
}

std::string FloatToStrF(double value, int digits)
{
    char buffer[64];
    // Fixed notation: FloatToStrF(2.5, 2) gives "2.50". Text longer than the 64-byte buffer, as
    // for very large magnitudes, fails the conversion and yields "0".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (ec != std::errc()) return "0";
    return WithSeparator(std::string(buffer, end));
}

std::optional<int32_t> TryStrToInt(std::string_view text)
{
    // Leading and trailing blanks are tolerated, as the runtime library's conversion does.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // One sign at most: "+-5" is not a number.
    if (text.front() == '+') {
        text.remove_prefix(1);
        // std::from_chars accepts '-' but not '+', so '+' is stripped here; refusing a '-' right
        // after it keeps "+-5" from parsing as -5.
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Overflow, no digits, or any trailing character as in "12a" rejects the whole text; "  42\t"
    // gives 42.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; an empty name is false
    // without a system call.
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dir)
{
    struct stat st {};
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFileDir(const std::string& fileName)
{
    // Examples: "/a/b.txt" gives "/a", "/b.txt" gives "/", "b.txt" gives "", and "a/" gives "a".
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

}  // namespace vexa
