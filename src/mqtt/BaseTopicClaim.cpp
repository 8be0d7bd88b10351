/*
 * Judges from retained messages whether a base topic is in use and which topics a purge may clear.
 * The functions work in pairs: one names the patterns to subscribe to, its partner sifts what
 * arrived on them, message by message.
 */
#include "mqtt/BaseTopicClaim.h"

#include "mqtt/Json.h"
#include "mqtt/Topics.h"

std::vector<std::string> claimPatterns(std::string_view baseTopic)
{
    return { bridgeStateTopic(baseTopic) };
}

Result<> baseTopicFree(std::string_view baseTopic, const std::vector<RetainedMessage>& retained)
{
    const std::string state = bridgeStateTopic(baseTopic);
    for (const RetainedMessage& m : retained) {
        // Only this exact payload on this exact topic counts, so `offline` or no retained state at
        // all leaves the base topic free.
        if (m.topic == state && m.payload == "online")
            return Failure { "another bridge is live on the base topic " + std::string(baseTopic)
                + " (" + state + " is online)" };
    }
    return Done {};
}

std::vector<std::string> purgePatterns(std::string_view baseTopic, std::string_view prefix)
{
    // With base topic "a" and prefix "b" this gives "a/#", "b/sensor/+/+/config" and
    // "b/binary_sensor/+/+/config"; an empty prefix leaves just the first.
    std::vector<std::string> patterns { std::string(baseTopic) + "/#" };
    if (!prefix.empty()) {
        patterns.push_back(std::string(prefix) + "/sensor/+/+/config");
        patterns.push_back(std::string(prefix) + "/binary_sensor/+/+/config");
    }
    return patterns;
}

namespace {

// The bridge's own device in the hub: its topic, and a payload naming its state topic (another
// base topic may make the same node ID).
bool isBridgeConfig(std::string_view baseTopic, std::string_view prefix, const RetainedMessage& m)
{
    return !prefix.empty() && m.topic == bridgeConfigTopic(prefix, baseTopic)
        && m.payload.find(jsonString(bridgeStateTopic(baseTopic))) != std::string::npos;
}

} // namespace

std::vector<std::string> purgeTopics(std::string_view baseTopic, std::string_view prefix,
    const std::vector<RetainedMessage>& retained)
{
    std::vector<std::string> topics;
    for (const RetainedMessage& m : retained) {
        // In MQTT an empty retained payload clears the topic, so there is nothing left here to
        // purge.
        if (m.payload.empty())
            continue;
        // The patterns also match other programs' topics; what none of these four tests recognises
        // is left alone, even under the base topic.
        if (m.topic == bridgeStateTopic(baseTopic) || isBridgeConfig(baseTopic, prefix, m)
            || parseStateTopic(baseTopic, m.topic)
            || parseConfigTopic(prefix, baseTopic, m.topic, m.payload))
            topics.push_back(m.topic);
    }
    return topics;
}
