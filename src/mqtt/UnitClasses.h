// The device class and state class a unit gives a sensor that has none configured: the units the
// hub knows, and for the units several classes share (%, ppm), the sensor's name or type.
#pragma once

#include "mqtt/Config.h"

#include <optional>
#include <string>
#include <string_view>

struct SensorClasses {
    std::string deviceClass; // empty: none
    std::string stateClass;
};

// The classes the unit gives; nothing for a unit the table does not know, or one it knows only
// with a name or type that says what the number is.
std::optional<SensorClasses> classesOfUnit(
    std::string_view unit, std::string_view name, std::string_view type);

// What a sensor's discovery carries: a configured device class wins; without one the unit's, with
// the configured state class when the hub takes it with that class.
SensorClasses sensorClasses(const SensorOptions& o, std::string_view name, std::string_view type);
