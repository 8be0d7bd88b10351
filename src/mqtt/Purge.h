// --purge: what this bridge left retained on the broker under its base topic, cleared, for an
// uninstall or a change of base topic; another bridge's topics and other programs' stay.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/MqttClient.h"
#include "service/Result.h"

#include <cstddef>
#include <string>

// How many retained topics were cleared; a failure, having cleared nothing, when the broker
// cannot be reached or a bridge is live on the base topic.
Result<size_t> purgeBaseTopic(
    const BridgeConfig& config, const std::string& password, const MakeMqttClient& makeClient);
