/*
 * Checks the UTF-8 decoder on single sequences from a table, then the validity check on whole
 * texts. A refused sequence shows as length 0, and one bad sequence anywhere makes a whole text
 * invalid.
 */
#include "text/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Utf8, EachSequenceIsDecodedOrRefusedWhole)
{
    struct Case {
        // Only the first sequence of the text counts: "\xC3\xA4x" must give length 2, without the
        // x after it.
        std::string text;
        char32_t codePoint;
        size_t length;
    };
    const Case cases[] = {
        { "A", U'A', 1 },
        { "\xC3\xA4x", U'\u00E4', 2 },
        { "\xE2\x82\xAC", U'\u20AC', 3 },
        { "\xF0\x9F\x8C\xA1", U'\U0001F321', 4 },
        { "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4 },
        { "", 0, 0 },
        { "\x80", 0, 0 }, // a continuation byte first
        { "\xC3", 0, 0 }, // cut short
        { "\xE2\x82", 0, 0 }, // cut short
        { "\xC3(", 0, 0 }, // no continuation
        { "\xC0\xAF", 0, 0 }, // overlong '/'
        { "\xE0\x80\xAF", 0, 0 }, // overlong '/'
        { "\xF0\x82\x82\xAC", 0, 0 }, // overlong euro sign
        { "\xED\xA0\x80", 0, 0 }, // a surrogate
        { "\xF4\x90\x80\x80", 0, 0 }, // past U+10FFFF
        { "\xF8\x88\x80\x80\x80", 0, 0 }, // five bytes
        { "\xFF", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const Utf8Sequence got = decodeUtf8(c.text);
        EXPECT_EQ(got.length, c.length);
        // Length 0 means refused, so the code point is compared only for sequences that were
        // decoded.
        if (c.length != 0) {
            EXPECT_EQ(static_cast<uint32_t>(got.codePoint), static_cast<uint32_t>(c.codePoint));
        }
    }
}

TEST(Utf8, AWholeTextIsValidOnlyWhenEverySequenceIs)
{
    EXPECT_TRUE(validUtf8(""));
    EXPECT_TRUE(validUtf8("Wohnzimmer \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8C\xA1"));
    EXPECT_FALSE(validUtf8("Wohnzimmer \xC3"));
    EXPECT_FALSE(validUtf8("a\xED\xA0\x80z"));
    EXPECT_FALSE(validUtf8("Kalt \xE4")); // Windows-1252, not UTF-8
}

} // namespace
