/*
 * Looks a unit up in a fixed table and merges what it finds with the sensor's configured classes.
 * A row may also demand a hint in the sensor's name or type, which is searched in lowercase. The
 * configured device class is taken without a look at the table; otherwise the table's class is
 * used, unless a configured state class fails the check against it.
 */
#include "mqtt/UnitClasses.h"

#include "mqtt/HomeAssistant.h"

#include <algorithm>
#include <array>

namespace {

// Which texts a sensor's name or type must hold for a unit that names no quantity of its own.
enum class Needs { Nothing, Humidity, CarbonDioxide };

struct UnitRow {
    std::string_view unit;
    const char* deviceClass;
    const char* stateClass;
    Needs needs;
};

// Units are compared byte for byte, case included, and the first matching row decides, so a second
// row for the same unit would have no effect.
constexpr std::array kUnits {
    UnitRow { "°C", "temperature", "measurement", Needs::Nothing },
    UnitRow { "°F", "temperature", "measurement", Needs::Nothing },
    UnitRow { "K", "temperature", "measurement", Needs::Nothing },
    UnitRow { "%", "humidity", "measurement", Needs::Humidity },
    UnitRow { "W", "power", "measurement", Needs::Nothing },
    UnitRow { "kWh", "energy", "total_increasing", Needs::Nothing },
    UnitRow { "Wh", "energy", "total_increasing", Needs::Nothing },
    UnitRow { "V", "voltage", "measurement", Needs::Nothing },
    UnitRow { "A", "current", "measurement", Needs::Nothing },
    UnitRow { "hPa", "pressure", "measurement", Needs::Nothing },
    UnitRow { "mbar", "pressure", "measurement", Needs::Nothing },
    UnitRow { "bar", "pressure", "measurement", Needs::Nothing },
    UnitRow { "Pa", "pressure", "measurement", Needs::Nothing },
    UnitRow { "lx", "illuminance", "measurement", Needs::Nothing },
    UnitRow { "ppm", "carbon_dioxide", "measurement", Needs::CarbonDioxide },
};

// Only ASCII letters change, whatever the locale; the bytes of UTF-8 characters such as "₂" pass
// through, so texts holding them can still be found.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Expects text that went through lowered(): an uppercase letter would count as a word boundary.
bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A word of its own: "rh" in "RH 1" or "rH-Wert", not in "Rhein" or "Ohr".
bool hasWord(const std::string& text, std::string_view word)
{
    // A hit inside a longer word does not end the search, which goes on one character later: in
    // "ohrh rh" the hit at 2 follows an 'h' and fails, the one at 5 stands alone and counts.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !isAlnum(text[at - 1])) && (end == text.size() || !isAlnum(text[end])))
            return true;
    }
    return false;
}

bool says(std::string_view text, Needs needs)
{
    const std::string t = lowered(text);
    switch (needs) {
    case Needs::Nothing:
        return true;
    case Needs::Humidity:
        return t.find("humid") != std::string::npos || t.find("feucht") != std::string::npos
            || hasWord(t, "rh");
    case Needs::CarbonDioxide:
        return t.find("co2") != std::string::npos || t.find("co₂") != std::string::npos;
    }
    return false;
}

} // namespace

std::optional<SensorClasses> classesOfUnit(
    std::string_view unit, std::string_view name, std::string_view type)
{
    const auto row = std::find_if(
        kUnits.begin(), kUnits.end(), [&](const UnitRow& r) { return r.unit == unit; });
    // Either text may give the hint, so "%" with the name "RH 1" is humidity, while "%" with the
    // name "Battery" and an empty type gets no classes.
    if (row == kUnits.end() || !(says(name, row->needs) || says(type, row->needs)))
        return std::nullopt;
    return SensorClasses { row->deviceClass, row->stateClass };
}

SensorClasses sensorClasses(const SensorOptions& o, std::string_view name, std::string_view type)
{
    const std::string configured = o.stateClass.empty() ? "measurement" : o.stateClass;
    if (!o.deviceClass.empty())
        return { o.deviceClass, configured };
    auto implied = classesOfUnit(o.unit, name, type);
    if (!implied)
        return { "", configured };
    // The row's own state class applies here, not the "measurement" fallback above: an
    // unconfigured "kWh" sensor becomes energy with total_increasing.
    if (o.stateClass.empty())
        return *implied;
    // A configured state class the unit's class does not take keeps the sensor without a class.
    if (!checkSensorOptions(implied->deviceClass, o.unit, o.stateClass))
        return { "", o.stateClass };
    return { implied->deviceClass, o.stateClass };
}
