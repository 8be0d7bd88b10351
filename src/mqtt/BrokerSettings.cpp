/*
 * Turns the parsed configuration into the MQTT client's settings and the broker's printable name.
 * The password is an argument because the configuration holds only the name of its file.
 */
#include "mqtt/BrokerSettings.h"

#include "mqtt/Topics.h"
#include "service/HostPort.h"

MqttSettings mqttSettingsOf(const BridgeConfig& config, const std::string& password)
{
    MqttSettings s;
    s.host = config.broker.host;
    s.port = config.broker.port;
    s.tls = config.broker.tls;
    s.caFile = config.caFile;
    s.certFile = config.certFile;
    s.keyFile = config.keyFile;
    s.username = config.username;
    s.password = password;
    s.clientId = config.clientId;
    // The broker publishes the will itself when the connection is lost without a proper
    // disconnect.
    s.willTopic = bridgeStateTopic(config.baseTopic);
    s.willPayload = "offline";
    return s;
}

std::string brokerNameOf(const BrokerUrl& broker)
{
    return std::string(broker.tls ? "mqtts://" : "mqtt://")
        + formatHostPort(broker.host, broker.port);
}
