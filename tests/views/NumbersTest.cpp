/*
 * Checks number conversion in both directions. A device text is read by its longest valid prefix,
 * with 0 if there is none, while a user's text must be a number as a whole, apart from blanks
 * around it; a refused text throws an Error, whose message the tests compare. The display format
 * gives at most seven significant digits with the separator passed in. The range of long double
 * differs by platform, so some expectations are built from its constants.
 */
#include "views/Numbers.h"

#include "support/CLocale.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The message is turned from Windows-1252 into UTF-8 to compare with the literals here. A call
// that does not throw gives a text no message matches, so a missing error fails the comparison;
// other exception types pass through.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return cp1252::toUtf8(e.what());
    }
    return "no error";
}

} // namespace

TEST(ReadDeviceNumber, AcceptedFormsAndPrefixes)
{
    // An exponent without digits is dropped, so 1e+ reads as 1. Leading blanks are skipped, but a
    // tab is not a blank here and ends the reading at 0.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        { "21.5", 21.5 },
        { "-3.25", -3.25 },
        { "+7", 7 },
        { "", 0 },
        { ".", 0 },
        { "-.", 0 },
        { ".5", 0.5 },
        { "5.", 5 },
        { "   12", 12 },
        { "1e3", 1000 },
        { "1.5E-2", 0.015 },
        { "2E+2", 200 },
        { "0.1", 0.1 },
        // Not numbers: the longest valid prefix counts.
        { "21.5 ", 21.5 },
        { "12abc", 12 },
        { "--.--", 0 },
        { "\t5", 0 },
        { "1E", 1 },
        { "1e+", 1 },
        { "1,5", 1 },
        { "0x10", 0 },
        { "1 000", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(readDeviceNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST(ReadDeviceNumber, RangeLimits)
{
    EXPECT_EQ(readDeviceNumber("1.7976931348623157E308"), DBL_MAX);
    EXPECT_EQ(messageOf([] { readDeviceNumber("1E309"); }), "Gleitkommaüberlauf");
    EXPECT_EQ(messageOf([] { readDeviceNumber("-2E308"); }), "Gleitkommaüberlauf");
    EXPECT_EQ(messageOf([] { readDeviceNumber("1E5000"); }), "Gleitkommaüberlauf");
    EXPECT_EQ(
        messageOf([] { readDeviceNumber("1" + std::string(400, '0')); }), "Gleitkommaüberlauf");
    // The error covers exponents only up to a bound: from 5120 on the result is infinity without a
    // throw. The digits after the point are taken off the exponent first, so 10.00E5121 stands at
    // 5119 and throws again.
    EXPECT_EQ(readDeviceNumber("1E5120"), HUGE_VAL);
    EXPECT_EQ(readDeviceNumber("-1E99999999999999999999"), -HUGE_VAL);
    EXPECT_EQ(readDeviceNumber("10.0E5121"), HUGE_VAL); // 5121 less one fraction digit
    EXPECT_EQ(messageOf([] { readDeviceNumber("10.00E5121"); }), "Gleitkommaüberlauf");
    // Too small is no error: below the smallest denormal the result is 0.
    EXPECT_EQ(readDeviceNumber("1E-5120"), 0.0);
    EXPECT_EQ(readDeviceNumber("1E-400"), 0.0);
    EXPECT_GT(readDeviceNumber("1E-310"), 0.0); // a denormal, not an error
}

TEST(ReadUserNumber, AcceptedAndRejectedTexts)
{
    // Unlike with the device reader, an empty text, a lone sign or anything but blanks left over
    // after the number is refused, yet a lone point still reads as 0.
    struct Case {
        const char* text;
        bool ok;
        long double value;
    } cases[] = {
        { "0", true, 0 },
        { "1.5", true, 1.5L },
        { "  -2  ", true, -2 },
        { "+3", true, 3 },
        { ".", true, 0 },
        { "-.", true, 0 },
        { ".25", true, 0.25L },
        { "1E", true, 1 },
        { "1e+", true, 1 },
        { "2E3", true, 2000 },
        { "", false, 0 },
        { "   ", false, 0 },
        { "-", false, 0 },
        { "- ", false, 0 },
        { "1 5", false, 0 },
        { "\t1", false, 0 },
        { "1,5", false, 0 },
        { "1.5.", false, 0 },
        { "1E308", true, 1E308L },
        { "1E5000", false, 0 },
        { "1E4999", false, 0 }, // beyond the extended range
        { "abc", false, 0 },
        { "E5", false, 0 },
        { "1E5x", false, 0 },
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(readUserNumber(c.text, '.'), c.value) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(messageOf([&] { readUserNumber(c.text, '.'); }),
                std::string("'") + c.text + "' ist kein gültiger Gleitkommawert");
        }
    }
}

TEST(ReadUserNumber, TakesWhatItsTypeHolds)
{
    // x87's extended range on x86, a double's where long double is one (32-bit ARM): past it a
    // text is no number.
    const std::string largest = "1E" + std::to_string(kLongDoubleMax10);
    const std::string beyond = "1E" + std::to_string(kLongDoubleMax10 + 1);
    EXPECT_EQ(readUserNumber(largest, '.'), std::strtold(largest.c_str(), nullptr));
    EXPECT_EQ(messageOf([&] { readUserNumber(beyond, '.'); }),
        "'" + beyond + "' ist kein gültiger Gleitkommawert");
    // Exponents between the two ranges: a double ends at 308, x87's extended at 4932. The leading
    // zero in 0499 must not change the value.
    for (const char* text : { "1E500", "1E0499", "1E4000" }) {
        if (kExtendedRange) {
            EXPECT_EQ(readUserNumber(text, '.'), std::strtold(text, nullptr)) << text;
        } else {
            EXPECT_EQ(messageOf([&] { readUserNumber(text, '.'); }),
                std::string("'") + text + "' ist kein gültiger Gleitkommawert");
        }
    }
}

TEST(ReadUserNumber, UsesOnlyTheLocaleSeparator)
{
    EXPECT_EQ(readUserNumber("1,5", ','), 1.5L);
    EXPECT_EQ(readUserNumber(",", ','), 0);
    EXPECT_EQ(
        messageOf([] { readUserNumber("1.5", ','); }), "'1.5' ist kein gültiger Gleitkommawert");
}

// Each TEST_P of this fixture runs once for each entry of kCLocales and expects the same texts
// each time, so only the separator passed in may decide the result.
class FormatDisplayNumber : public UnderCLocale { };

TEST_P(FormatDisplayNumber, SevenSignificantDigits)
{
    // Rounding comes before the choice of form: 9999999 is written plainly, while 9999999.5 rounds
    // up to eight digits and becomes 1E7. On the small side 0.0001 is still plain and 0.00001 is
    // 1E-5. Negative zero loses its sign.
    struct Case {
        long double x;
        const char* dot;
        const char* comma;
    } cases[] = {
        { 21.5L, "21.5", "21,5" },
        { 0, "0", "0" },
        { -0.0L, "0", "0" },
        { 100, "100", "100" },
        { 1234.5678L, "1234.568", "1234,568" },
        { 12345678, "1.234568E7", "1,234568E7" },
        { 0.00001L, "1E-5", "1E-5" },
        { 0.0001L, "0.0001", "0,0001" },
        { 0.000123456789L, "0.0001234568", "0,0001234568" },
        { 9999999, "9999999", "9999999" },
        { 9999999.5L, "1E7", "1E7" },
        { 1234567.5L, "1234568", "1234568" },
        { -1234567.5L, "-1234568", "-1234568" },
        { 123.456789L, "123.4568", "123,4568" },
        { 1E100L, "1E100", "1E100" },
        { -2.5E-10L, "-2.5E-10", "-2,5E-10" },
        { 0.5L, "0.5", "0,5" },
        { 3 + -0.1L * 10, "2", "2" },
        { 10000000, "1E7", "1E7" },
        { 1.0L / 3, "0.3333333", "0,3333333" },
        { 2.0L / 3, "0.6666667", "0,6666667" },
        { HUGE_VALL, "INF", "INF" },
        { -HUGE_VALL, "-INF", "-INF" },
        { NAN, "NAN", "NAN" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDisplayNumber(c.x, '.'), c.dot) << c.dot;
        EXPECT_EQ(formatDisplayNumber(c.x, ','), c.comma) << c.comma;
    }
    // The largest power of ten the type holds: 1E4932 in x87's extended, 1E308 in a double.
    const std::string largest = "1E" + std::to_string(kLongDoubleMax10);
    EXPECT_EQ(formatDisplayNumber(std::strtold(largest.c_str(), nullptr), '.'), largest);
    if (kExtendedRange) {
        EXPECT_EQ(formatDisplayNumber(std::strtold("1E4000", nullptr), ','), "1E4000");
    }
}

TEST_P(FormatDisplayNumber, RoundsTheEighteenDigitValueNotTheBinaryOne)
{
    // 1.0000005L is 1.00000049999999999995... in binary: just below the half, so rounding the
    // exact value gives 1 (as %.7Lg does). At 18 digits it reads 1.00000050000000000, whose half
    // rounds away from zero.
    EXPECT_EQ(formatDisplayNumber(1.0000005L, '.'), "1.000001");
    // The half goes away from zero for both signs: the eighth digit 5 raises the size of the
    // number, so the negative one becomes -1.234568, not -1.234567.
    EXPECT_EQ(formatDisplayNumber(1.2345675L, '.'), "1.234568");
    EXPECT_EQ(formatDisplayNumber(-1.2345675L, '.'), "-1.234568");
}

INSTANTIATE_TEST_SUITE_P(Locales, FormatDisplayNumber, ::testing::ValuesIn(kCLocales), cLocaleName);
