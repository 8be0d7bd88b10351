// What Home Assistant accepts in an MQTT sensor's discovery: its device classes for numbers, the
// units each one takes, and which state classes go with it.
#pragma once

#include "service/Result.h"

#include <string>
#include <string_view>

// What is wrong with a sensor's options, for the key named by `key` ("device_class", "unit",
// "state_class").
struct SensorFault {
    std::string key;
    std::string problem;
};

// Done when the sensor's options suit Home Assistant.
Result<Done, SensorFault> checkSensorOptions(
    std::string_view deviceClass, std::string_view unit, std::string_view stateClass);

bool isKnownStateClass(std::string_view stateClass);
