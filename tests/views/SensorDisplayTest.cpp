// One display row's caption from the device value, the user's offset, multiplier and unit, with
// either decimal separator; and the errors that stop the display at that row.
#include "views/SensorDisplay.h"

#include "support/CLocale.h"
#include "text/Errors.h"
#include "text/Win1252.h"
#include "views/Numbers.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

std::string caption(const std::string& value, const std::string& offset, const std::string& mult,
    const std::string& unit, char separator)
{
    try {
        return cp1252::toUtf8(
            sensorDisplayCaption(value, offset, mult, cp1252::fromUtf8(unit), separator));
    } catch (const Error& e) {
        return "error:" + cp1252::toUtf8(e.what());
    }
}

} // namespace

class SensorDisplayCaption : public UnderCLocale { };

TEST_P(SensorDisplayCaption, FromValueOffsetMultiplierAndUnit)
{
    struct Case {
        const char* value;
        const char* offset;
        const char* mult;
        const char* unit;
        const char* dot;
        const char* comma; // the same inputs with ',' typed for '.'
    } cases[] = {
        { "21.5", "0", "1", "°C", "21.5 °C", "21,5 °C" },
        { "21.5", "1.5", "2", "°C", "24.5 °C", "24,5 °C" },
        { "-3.25", "0", "1", "°C", "-3.25 °C", "-3,25 °C" },
        { "", "5", "2", "%", "10 %", "10 %" },
        { "1234.5678", "0", "1", "W", "1234.568 W", "1234,568 W" },
        { "12345678", "0", "1", "Wh", "1.234568E7 Wh", "1,234568E7 Wh" },
        { "0.00001", "0", "1", "A", "1E-5 A", "1E-5 A" },
        { "21.5", "0", "1000000", "x", "21.5 x", "21,5 x" },
        { "3", "-0.1", "10", "°C", "2 °C", "2 °C" },
        { "21.5", "0", "1", "", "21.5 ", "21,5 " },
        { "1E6000", "0", "1", "", "INF ", "INF " },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caption(c.value, c.offset, c.mult, c.unit, '.'), c.dot) << c.dot;
        std::string offset = c.offset, mult = c.mult;
        std::replace(offset.begin(), offset.end(), '.', ',');
        std::replace(mult.begin(), mult.end(), '.', ',');
        EXPECT_EQ(caption(c.value, offset, mult, c.unit, ','), c.comma) << c.comma;
    }
}

TEST_P(SensorDisplayCaption, ConversionAndOverflowErrors)
{
    struct Case {
        const char* value;
        const char* offset;
        const char* mult;
        char separator;
        const char* error;
    } cases[] = {
        { "7", "", "1", '.', "'' ist kein gültiger Gleitkommawert" },
        { "7", "abc", "1", '.', "'abc' ist kein gültiger Gleitkommawert" },
        { "7", "1.5", "1", ',', "'1.5' ist kein gültiger Gleitkommawert" },
        { "7", "0", "1 0", '.', "'1 0' ist kein gültiger Gleitkommawert" },
        { "1E309", "0", "1", '.', "Gleitkommaüberlauf" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            caption(c.value, c.offset, c.mult, "u", c.separator), std::string("error:") + c.error);
    // An offset times a multiplier past the type's range overflows; a text past it is no number
    // (x87's extended range on x86, a double's on 32-bit ARM).
    const std::string half = "1E" + std::to_string(kLongDoubleMax10 / 2 + 1);
    EXPECT_EQ(caption("1", half, half, "u", '.'), "error:Gleitkommaüberlauf");
    EXPECT_EQ(caption("1", "1E4000", "1E4000", "u", '.'),
        kExtendedRange ? "error:Gleitkommaüberlauf"
                       : "error:'1E4000' ist kein gültiger Gleitkommawert");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SensorDisplayCaption, ::testing::ValuesIn(kCLocales), cLocaleName);
