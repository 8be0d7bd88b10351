// What Home Assistant accepts in an MQTT sensor's discovery: its device classes for numbers, the
// units each one takes, and which state classes go with it.
#pragma once

#include <string>
#include <string_view>

// "" when the sensor's options suit Home Assistant, else what is wrong, for the key named by
// `key` ("device_class", "unit", "state_class").
struct SensorCheck {
    std::string key;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

SensorCheck checkSensorOptions(
    std::string_view deviceClass, std::string_view unit, std::string_view stateClass);

bool isKnownStateClass(std::string_view stateClass);
