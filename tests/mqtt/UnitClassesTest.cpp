/*
 * Checks how a sensor's unit, helped by its name and type, turns into the device class and state
 * class that the hub is told. The tests follow the path outwards: the lookup by classesOfUnit
 * alone, then sensorClasses, where configured classes take part, then the JSON text from
 * sensorConfig, and last the hint that unitHints gives for a sensor without a unit. The first two
 * are tables in which one row is one case.
 */
#include "mqtt/UnitClasses.h"

#include "mqtt/Discovery.h"
#include "mqtt/HomeAssistant.h"

#include <gtest/gtest.h>

namespace {

TEST(UnitClasses, AUnitTheHubKnowsGivesItsClasses)
{
    // For "%" and "ppm" the unit alone decides nothing: the name or the type must say what is
    // measured. "Keller rH-Wert" counts as humidity because "rH" stands between a blank and a
    // hyphen, while in "Rhein" more letters follow it.
    const struct {
        const char* unit;
        const char* name;
        const char* type;
        const char* deviceClass; // nullptr: none
        const char* stateClass;
    } cases[] = {
        { "°C", "Cellar", "", "temperature", "measurement" },
        { "°F", "", "", "temperature", "measurement" },
        { "K", "", "", "temperature", "measurement" },
        { "%", "Humidity", "", "humidity", "measurement" },
        { "%", "Luftfeuchte", "", "humidity", "measurement" },
        { "%", "Feuchtigkeit", "", "humidity", "measurement" },
        { "%", "RH", "", "humidity", "measurement" },
        { "%", "Keller rH-Wert", "", "humidity", "measurement" },
        { "%", "Sensor 3", "HUMIDITY", "humidity", "measurement" }, // the device's type says it
        { "%", "Rhein", "", nullptr, nullptr }, // "rh" only as a word of its own
        { "%", "Ohr", "", nullptr, nullptr },
        { "%", "Valve", "", nullptr, nullptr }, // a percentage of what: not said
        { "%", "", "", nullptr, nullptr },
        { "W", "", "", "power", "measurement" },
        { "kWh", "", "", "energy", "total_increasing" },
        { "Wh", "", "", "energy", "total_increasing" },
        { "V", "", "", "voltage", "measurement" },
        { "A", "", "", "current", "measurement" },
        { "hPa", "", "", "pressure", "measurement" },
        { "mbar", "", "", "pressure", "measurement" },
        { "bar", "", "", "pressure", "measurement" },
        { "Pa", "", "", "pressure", "measurement" },
        { "lx", "", "", "illuminance", "measurement" },
        { "ppm", "CO2 office", "", "carbon_dioxide", "measurement" },
        { "ppm", "", "co2", "carbon_dioxide", "measurement" },
        { "ppm", "VOC", "", nullptr, nullptr }, // carbon dioxide only by name
        { "C", "", "", nullptr, nullptr }, // not the hub's unit
        { "kw", "", "", nullptr, nullptr }, // units are case-sensitive
        { "m/s", "", "", nullptr, nullptr }, // a unit of several classes
        { "", "Humidity", "", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + c.name + " " + c.type);
        const auto got = classesOfUnit(c.unit, c.name, c.type);
        // A row without a device class expects an empty result, so its state class is not
        // compared.
        if (!c.deviceClass) {
            // The streamed text is evaluated only if the expectation fails, and then got does hold
            // a value to read.
            EXPECT_FALSE(got.has_value()) << got->deviceClass;
            continue;
        }
        // ASSERT rather than EXPECT: it leaves the test before the lines below read an empty
        // optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->deviceClass, c.deviceClass);
        EXPECT_EQ(got->stateClass, c.stateClass);
        // The hub takes what the table gives.
        EXPECT_TRUE(checkSensorOptions(got->deviceClass, c.unit, got->stateClass).ok());
    }
}

TEST(UnitClasses, AConfiguredClassWinsAndAConfiguredStateClassIsKept)
{
    // An empty string in the expected columns means no class. For kWh with a configured
    // "measurement", the state class stays and the device class "energy" gives way, as the two do
    // not go together. A configured "energy_storage" for Wh does not inherit "total_increasing"
    // from the unit's own class; it gets "measurement".
    const struct {
        SensorOptions options;
        const char* deviceClass;
        const char* stateClass;
    } cases[] = {
        { { "°C", "", "", {} }, "temperature", "measurement" },
        { { "kWh", "", "", {} }, "energy", "total_increasing" },
        { { "kWh", "", "total", {} }, "energy", "total" }, // the hub takes total for energy
        { { "kWh", "", "measurement", {} }, "", "measurement" }, // not for energy: no class
        { { "Wh", "energy_storage", "", {} }, "energy_storage", "measurement" },
        { { "°C", "aqi", "", {} }, "aqi", "measurement" }, // the configuration's, as it is
        { { "", "", "", {} }, "", "measurement" },
        { { "s", "", "total", {} }, "", "total" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.unit + "/" + c.options.deviceClass + "/" + c.options.stateClass);
        // The name and type passed here say nothing about what is measured, so the result rests on
        // the options alone.
        const SensorClasses got = sensorClasses(c.options, "Sensor", "");
        EXPECT_EQ(got.deviceClass, c.deviceClass);
        EXPECT_EQ(got.stateClass, c.stateClass);
    }
}

TEST(UnitClasses, TheSensorsDiscoveryCarriesTheUnitsClass)
{
    DeviceConfig d;
    d.id = "m";
    d.host = "h";
    d.name = "M";
    // The configuration's array counts from 0 and sensorConfig's number from 1: sensors[0] is the
    // sensor asked for below as 1.
    d.sensors[0].unit = "%";
    SensorTexts humid;
    humid.name = "Luftfeuchte";
    SensorTexts other;
    other.name = "Valve";
    const Naming n { "q", "homeassistant", "1" };
    EXPECT_NE(
        sensorConfig(n, d, 1, humid, "").find("\"device_class\":\"humidity\""), std::string::npos);
    // Looks for the bare key, so that an empty device_class in the text would fail as well.
    EXPECT_EQ(sensorConfig(n, d, 1, other, "").find("device_class"), std::string::npos);
    // The name stays "Valve": unlike "%", kWh needs no word in the name to get its class.
    d.sensors[0].unit = "kWh";
    const std::string energy = sensorConfig(n, d, 1, other, "");
    EXPECT_NE(energy.find("\"device_class\":\"energy\""), std::string::npos) << energy;
    EXPECT_NE(energy.find("\"state_class\":\"total_increasing\""), std::string::npos) << energy;
}

TEST(UnitClasses, TheUnitHintNamesTheKeysOfTheConfigurationInUse)
{
    DeviceConfig d;
    d.id = "cellar";
    SensorTableReading r;
    r.sensors[2].name = "Feuchte";
    r.sensors[2].value = "55";
    SensorEntities entities;
    // Index 2 is sensor 3 in the texts expected below. It is the one sensor marked as having an
    // entity, and exactly one hint is expected.
    entities.has[2] = true;
    const struct {
        const char* appName;
        const char* advice;
    } cases[] = {
        { "", "add sensor3.unit and sensor3.device_class to [meter:cellar]" },
        { "devices[2]",
            "set devices[2].sensor3_unit and devices[2].sensor3_device_class in the App's "
            "options" },
    };
    // The same device is used for both rows; appName alone switches the advice from the section's
    // keys, written with a dot, to the App's options, written with an underscore.
    for (const auto& c : cases) {
        d.appName = c.appName;
        const auto hints = unitHints(d, r, entities);
        ASSERT_EQ(hints.size(), 1u);
        EXPECT_EQ(hints[0].line,
            std::string("[meter:cellar] sensor 3 (Feuchte) has no unit: the hub shows it as a "
                        "bare number; ")
                + c.advice);
    }
}

} // namespace
