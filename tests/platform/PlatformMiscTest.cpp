// Code page, clock, number text and library-name mapping.
#include <gtest/gtest.h>

#include <chrono>

#include "Codepage.h"
#include "DateTime.h"
#include "DynLib.h"
#include "HostClock.h"
#include "SysUtils.h"

using namespace vexa;

TEST(Codepage, Windows1251RoundTripsCyrillic)
{
    const std::string utf8 = "Модуль E140 №1";
    const std::string ansi = Utf8ToAnsi(utf8);
    // The text has 14 characters, Cyrillic letters and the numero sign among them; in UTF-8 those
    // take two or three bytes each, in the 1251 code page each must take exactly one.
    EXPECT_EQ(ansi.size(), 14u) << "one byte per character";
    EXPECT_EQ(static_cast<unsigned char>(ansi[0]), 0xCC);  // 'М'
    EXPECT_EQ(AnsiToUtf8(ansi), utf8);
}

TEST(Codepage, UnmappableAndInvalidInputIsReplacedNotDropped)
{
    EXPECT_EQ(Utf8ToAnsi("a\xE4\xB8\xAD" "b"), "a?b");  // CJK has no 1251 code
    EXPECT_EQ(Utf8ToAnsi("a\xFF" "b"), "a?b");          // invalid UTF-8
    // The reverse direction does not use a question mark: a byte with no mapping becomes a
    // three-byte UTF-8 sequence.
    EXPECT_EQ(AnsiToUtf8("\x98"), "\xEF\xBF\xBD");      // undefined in 1251
}

TEST(Codepage, FieldStopsAtZeroOrAtItsEnd)
{
    // Nine bytes and no terminating zero, so the conversion must stop at the given length and read
    // nothing beyond it.
    const char nine[9] = {'1', 'D', '3', '5', '6', '8', '9', '5', 'X'};
    EXPECT_EQ(AnsiFieldToUtf8(nine, sizeof nine), "1D356895X");
    const char split[4] = {'A', 'B', '\0', 'C'};
    // A zero inside the field ends the text even though another byte follows it.
    EXPECT_EQ(AnsiFieldToUtf8(split, sizeof split), "AB");
    const char zeros[3] = {};
    EXPECT_EQ(AnsiFieldToUtf8(zeros, sizeof zeros), "");
}

TEST(Clock, ManualClockReplacesNowAndMillisecondsAreWhole)
{
    const TDateTime before = Now();
    {
        // While this object lives, Now returns the given TDateTime value and moves only by
        // AdvanceMs; leaving the block restores the system clock.
        TManualClock clock(45000.0);
        const TDateTime t0 = Now();
        EXPECT_EQ(t0, 45000.0);
        clock.AdvanceMs(499);
        // MilliSecondsBetween gives a positive result whichever argument comes first. The clock
        // advances by 499 ms and then 1 ms, making 500; a further 0.4 ms makes 500.4, still
        // reported as 500.
        EXPECT_EQ(MilliSecondsBetween(Now(), t0), 499);
        clock.AdvanceMs(1);
        EXPECT_EQ(MilliSecondsBetween(t0, Now()), 500);
        clock.AdvanceMs(0.4);
        EXPECT_EQ(MilliSecondsBetween(t0, Now()), 500) << "partial milliseconds are truncated";
    }
    EXPECT_GE(Now(), before) << "the system clock is back";
}

TEST(Clock, HostClocksAreTheSystemsUnlessReplaced)
{
    const auto wall = [] {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    };
    // HostNow reads a raw monotonic clock and the realtime clock together; the realtime value must
    // lie within one second of the system clock.
    const THostTime a = HostNow();
    const THostTime b = HostNow();
    EXPECT_GE(b.MonotonicRawNs, a.MonotonicRawNs);
    EXPECT_GT(a.MonotonicRawNs, 0);
    EXPECT_NEAR(static_cast<double>(b.RealtimeNs), static_cast<double>(wall()), 1e9);

    // A replacement source is returned exactly as given, and an empty function puts the system
    // clocks back.
    SetHostClockSource([] { return THostTime{123, 456}; });
    const THostTime replaced = HostNow();
    EXPECT_EQ(replaced.MonotonicRawNs, 123);
    EXPECT_EQ(replaced.RealtimeNs, 456);
    SetHostClockSource({});
    const THostTime back = HostNow();
    EXPECT_GE(back.MonotonicRawNs, b.MonotonicRawNs) << "the system clocks are back";
    EXPECT_NEAR(static_cast<double>(back.RealtimeNs), static_cast<double>(wall()), 1e9);
}

TEST(Numbers, DecimalSeparatorAndIntegerParsing)
{
    // The separator applies to the formatting calls that follow; '\0' is set afterwards so the
    // later cases and tests do not inherit the comma.
    SetDecimalSeparator(',');
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_EQ(FloatToStrF(0.625, 3), "0,625");
    SetDecimalSeparator('\0');
    struct Case {
        const char* Text;
        std::optional<int32_t> Value;
    };
    // Surrounding spaces are accepted, and so is one sign but no more; fractions, empty text and
    // values outside int32 are refused, and both range ends are checked: 2147483647 and
    // -2147483648 are taken, while 2147483648 is refused.
    const Case cases[] = {{"32", 32},           {"-5", -5},     {" 7 ", 7},          {"", std::nullopt},
                          {"x", std::nullopt},  {"1.5", std::nullopt}, {"2147483647", 2147483647},
                          {"4294967295", std::nullopt}, {"+3", 3},
                          {"+-5", std::nullopt}, {"-+5", std::nullopt}, {"++5", std::nullopt}, {"+", std::nullopt},
                          {"-", std::nullopt},   {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(TryStrToInt(c.Text), c.Value) << c.Text;
}

TEST(DynLib, WindowsNamesMapToSharedObjectsAndPathsAreRefused)
{
    // The ".dll" suffix becomes ".so" after a "lib" prefix and the case of the name is kept; any
    // path part, or an empty name, gives an empty result.
    EXPECT_EQ(SharedObjectName(u"lcomp.dll"), "liblcomp.so");
    EXPECT_EQ(SharedObjectName(u"LCOMP.DLL"), "libLCOMP.so");
    EXPECT_EQ(SharedObjectName(u"./lcomp.dll"), "");
    EXPECT_EQ(SharedObjectName(u"..\\lcomp.dll"), "");
    EXPECT_EQ(SharedObjectName(u""), "");
    EXPECT_EQ(LoadLibraryW(u"vexa-no-such-library.dll"), nullptr);
}
