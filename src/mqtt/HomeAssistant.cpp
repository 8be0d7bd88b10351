/*
 * Checks a sensor's options against tables of what Home Assistant takes and words the first
 * mismatch as a text for the user. checkSensorOptions() goes from the general to the particular:
 * the state class by itself, the device class, the two together, and the unit last. Later steps
 * rely on the earlier ones, since the row found for the device class supplies the lists for the
 * rest. The tables are constant, so the same options give the same answer.
 */
#include "mqtt/HomeAssistant.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// One row of the table. Texts are compared exactly, capitals included: "kwh" does not match "kWh".
struct DeviceClass {
    const char* name;
    std::vector<std::string_view> units; // empty: no unit at all
    std::vector<std::string_view> stateClasses;
    bool anyUnit = false; // monetary: an ISO 4217 currency
};

// The lists must stand above kDeviceClasses: objects of one file are initialised in the order of
// their definition, and the rows copy these lists.
const std::vector<std::string_view> kMeasurement { "measurement" };
// Also the full list of state classes that isKnownStateClass() knows, so one missing here is
// refused for every sensor.
const std::vector<std::string_view> kAnyState { "measurement", "total", "total_increasing" };
// Without "measurement": energy refuses it, while energy_storage, with the same units, takes
// nothing else.
const std::vector<std::string_view> kCounter { "total", "total_increasing" };

const std::vector<std::string_view> kEnergy { "J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh",
    "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal" };
const std::vector<std::string_view> kPressure { "Pa", "hPa", "kPa", "bar", "cbar", "mbar", "mmHg",
    "inHg", "psi", "mmH₂O", "inH₂O" };
const std::vector<std::string_view> kVolume { "L", "mL", "gal", "fl. oz.", "m³", "ft³", "CCF",
    "MCF" };
// The comparison goes by bytes, so a configured unit must use the same micro sign; the Greek
// letter mu looks alike but is another character.
const std::vector<std::string_view> kMicrogramsPerCubicMetre { "µg/m³" };
const std::vector<std::string_view> kSpeed { "Beaufort", "ft/s", "in/d", "in/h", "in/s", "km/h",
    "kn", "m/s", "mph", "mm/d", "mm/s" };

// Device classes whose state is a number. enum, timestamp and date take other states, which a
// sensor meter never gives.
const std::vector<DeviceClass> kDeviceClasses {
    { "apparent_power", { "mVA", "VA", "kVA" }, kMeasurement },
    { "aqi", {}, kMeasurement },
    { "area", { "m²", "cm²", "km²", "mm²", "in²", "ft²", "yd²", "mi²", "ac", "ha" }, kAnyState },
    { "atmospheric_pressure", kPressure, kMeasurement },
    { "battery", { "%" }, kMeasurement },
    { "blood_glucose_concentration", { "mg/dL", "mmol/L" }, kMeasurement },
    { "carbon_dioxide", { "ppm" }, kMeasurement },
    { "carbon_monoxide", { "ppm", "mg/m³", "µg/m³" }, kMeasurement },
    { "conductivity", { "S/cm", "mS/cm", "µS/cm" }, kMeasurement },
    { "current", { "A", "mA" }, kMeasurement },
    { "data_rate",
        { "bit/s", "kbit/s", "Mbit/s", "Gbit/s", "B/s", "kB/s", "MB/s", "GB/s", "KiB/s", "MiB/s",
            "GiB/s" },
        kMeasurement },
    { "data_size",
        { "bit", "kbit", "Mbit", "Gbit", "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "KiB",
            "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" },
        kAnyState },
    { "distance", { "km", "m", "cm", "mm", "mi", "nmi", "yd", "in", "ft" }, kAnyState },
    { "duration", { "d", "h", "min", "s", "ms", "µs" }, kAnyState },
    { "energy", kEnergy, kCounter },
    { "energy_distance", { "kWh/100km", "Wh/km", "mi/kWh", "km/kWh" }, kMeasurement },
    { "energy_storage", kEnergy, kMeasurement },
    { "frequency", { "Hz", "kHz", "MHz", "GHz" }, kMeasurement },
    { "gas", { "m³", "ft³", "CCF", "MCF", "L" }, kCounter },
    { "humidity", { "%" }, kMeasurement },
    { "illuminance", { "lx" }, kMeasurement },
    { "irradiance", { "W/m²", "BTU/(h⋅ft²)" }, kMeasurement },
    { "moisture", { "%" }, kMeasurement },
    { "monetary", {}, { "total" }, true },
    { "nitrogen_dioxide", kMicrogramsPerCubicMetre, kMeasurement },
    { "nitrogen_monoxide", kMicrogramsPerCubicMetre, kMeasurement },
    { "nitrous_oxide", kMicrogramsPerCubicMetre, kMeasurement },
    { "ozone", kMicrogramsPerCubicMetre, kMeasurement },
    { "ph", {}, kMeasurement },
    { "pm1", kMicrogramsPerCubicMetre, kMeasurement },
    { "pm10", kMicrogramsPerCubicMetre, kMeasurement },
    { "pm25", kMicrogramsPerCubicMetre, kMeasurement },
    { "power", { "mW", "W", "kW", "MW", "GW", "TW", "BTU/h" }, kMeasurement },
    { "power_factor", { "%" }, kMeasurement },
    { "precipitation", { "cm", "in", "mm" }, kAnyState },
    { "precipitation_intensity", { "in/d", "in/h", "mm/d", "mm/h" }, kMeasurement },
    { "pressure", kPressure, kMeasurement },
    { "reactive_power", { "mvar", "var", "kvar" }, kMeasurement },
    { "signal_strength", { "dB", "dBm" }, kMeasurement },
    { "sound_pressure", { "dB", "dBA" }, kMeasurement },
    { "speed", kSpeed, kMeasurement },
    { "sulphur_dioxide", kMicrogramsPerCubicMetre, kMeasurement },
    { "temperature", { "°C", "°F", "K" }, kMeasurement },
    { "volatile_organic_compounds", { "µg/m³", "mg/m³" }, kMeasurement },
    { "volatile_organic_compounds_parts", { "ppm", "ppb" }, kMeasurement },
    { "voltage", { "V", "mV", "µV", "kV", "MV" }, kMeasurement },
    { "volume", kVolume, kAnyState },
    { "volume_flow_rate", { "m³/h", "m³/s", "ft³/min", "L/h", "L/min", "L/s", "gal/min", "mL/s" },
        kMeasurement },
    { "volume_storage", kVolume, kMeasurement },
    { "water", { "L", "gal", "m³", "ft³", "CCF", "MCF" }, kCounter },
    { "weight", { "kg", "g", "mg", "µg", "oz", "lb", "st" }, kAnyState },
    { "wind_speed", kSpeed, kMeasurement },
};

// An empty item matches only an empty entry. The unit lists hold none, so a missing unit is never
// found in them.
bool contains(const std::vector<std::string_view>& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The separator goes before each item but the first: "ppm" and "ppb" give "ppm, ppb". An empty
// list gives an empty text.
std::string joined(const std::vector<std::string_view>& list)
{
    std::string out;
    for (std::string_view item : list)
        out += (out.empty() ? "" : ", ") + std::string(item);
    return out;
}

} // namespace

bool isKnownStateClass(std::string_view stateClass)
{
    return contains(kAnyState, stateClass);
}

// Reports one fault at a time. For "energy", "kWh" and "measurement" the fault is on state_class,
// with "it takes total, total_increasing" in its text, and the unit is not looked at.
Result<Done, SensorFault> checkSensorOptions(
    std::string_view deviceClass, std::string_view unit, std::string_view stateClass)
{
    if (!isKnownStateClass(stateClass))
        return SensorFault { "state_class",
            "'" + std::string(stateClass)
                + "' is not one of measurement, total, total_increasing" };
    // Without a device class there is nothing to hold the unit against: any unit passes, and so
    // does none.
    if (deviceClass.empty())
        return Done {};
    const auto& table = kDeviceClasses;
    // A plain search, so the rows need no particular order; c.name is compared as text, not as a
    // pointer.
    const auto it = std::find_if(
        table.begin(), table.end(), [&](const DeviceClass& c) { return c.name == deviceClass; });
    if (it == table.end())
        return SensorFault { "device_class",
            "'" + std::string(deviceClass)
                + "' is not a device class of Home Assistant's numeric sensors" };
    if (!contains(it->stateClasses, stateClass))
        return SensorFault { "state_class",
            "Home Assistant does not take state class '" + std::string(stateClass)
                + "' with device class '" + it->name + "' (it takes " + joined(it->stateClasses)
                + ")" };
    // Has to come before the unit checks: monetary's list of units is empty, and the next check
    // would refuse "EUR" as a unit too many.
    if (it->anyUnit)
        return Done {};
    // For classes such as aqi and ph, where only an empty unit passes.
    if (it->units.empty() && !unit.empty())
        return SensorFault { "unit",
            "Home Assistant takes no unit with device class '" + std::string(it->name) + "'" };
    // Catches a missing unit as well as a wrong one: temperature without a unit gives "no unit is
    // not one Home Assistant takes with device class 'temperature' (°C, °F, K)".
    if (!it->units.empty() && !contains(it->units, unit))
        return SensorFault { "unit",
            (unit.empty() ? std::string("no unit") : "unit '" + std::string(unit) + "'")
                + " is not one Home Assistant takes with device class '" + it->name + "' ("
                + joined(it->units) + ")" };
    return Done {};
}
