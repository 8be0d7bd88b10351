/*
 * Checks the conversions between Windows-1252 bytes, UTF-8 and UTF-16: round trips, known
 * characters, and the question mark for what does not fit.
 */
#include "text/Win1252.h"

#include <gtest/gtest.h>

TEST(Win1252, EveryByteSurvivesTheWidgetBoundaryBothWays)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(cp1252::fromUtf16(cp1252::toUtf16(all)), all);
    EXPECT_EQ(cp1252::fromUtf8(cp1252::toUtf8(all)), all);
}

TEST(Win1252, MapsTheCharactersOfTheCodePage)
{
    struct Case {
        const char* utf8;
        // Literals are split where a hex digit follows an escape: "\xB0C" would be read as one
        // escape.
        std::string bytes;
    } cases[] = {
        { "°C",
            "\xB0"
            "C" },
        { "€", "\x80" },
        { "Zeitüberschreitung",
            "Zeit\xFC"
            "berschreitung" },
        { "„quoted“", "\x84quoted\x93" },
        { "Ÿ", "\x9F" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1252::fromUtf8(c.utf8), c.bytes) << c.utf8;
        EXPECT_EQ(cp1252::toUtf8(c.bytes), c.utf8) << c.utf8;
    }
}

TEST(Win1252, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(cp1252::fromUtf8("Ω≈ж"), "???");
    EXPECT_EQ(cp1252::fromUtf8("a😀b"), "a?b");
    // The emoji is two UTF-16 units but one character, so it gives one question mark.
    EXPECT_EQ(cp1252::fromUtf16(u"a😀b"), "a?b");
    EXPECT_EQ(cp1252::fromUtf16(std::u16string(1, char16_t(0xD800))), "?");
    EXPECT_EQ(cp1252::fromUtf8("\xC3"), "?");
    EXPECT_EQ(cp1252::fromUtf8("\xFF"
                               "a"),
        "?a");
}
