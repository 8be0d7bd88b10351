// What the configuration says of the broker, as the client and the log take it.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/MqttClient.h"

#include <string>

// The client's settings for the configuration: the broker, the login, TLS, the will.
MqttSettings mqttSettingsOf(const BridgeConfig& config, const std::string& password);

// "mqtt://HOST:PORT" or "mqtts://HOST:PORT", an IPv6 address in brackets.
std::string brokerNameOf(const BrokerUrl& broker);
