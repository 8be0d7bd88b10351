// Before the bridge's first connection with its will, a session without one reads the bridge
// state of the base topic: a live bridge there stops this one before it publishes or clears.
#pragma once

#include "mqtt/BrokerLink.h"
#include "mqtt/MqttClient.h"

#include <functional>
#include <string>

class BaseTopicCheck {
public:
    // Told why the bridge must not start, once another bridge was found live.
    using Refuse = std::function<void(std::string why)>;

    BaseTopicCheck(
        MqttSettings settings, std::string baseTopic, MakeMqttClient make, Refuse refuse);

    // On the link's thread, before each connection: Connected once the base topic was found
    // free (it is asked once a run), else why not.
    Attempt ensureFree();

private:
    Attempt check();

    const MqttSettings settings_;
    const std::string baseTopic_;
    const MakeMqttClient make_;
    const Refuse refuse_;
    bool free_ = false;
};
