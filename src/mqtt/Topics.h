// The bridge's topics: its own under the base topic B, and the hub's discovery configs under the
// prefix P. Which retained topics on a broker are the bridge's, so that it clears only those.
#pragma once

#include "views/DeviceKinds.h"

#include <optional>
#include <string>
#include <string_view>

// `text` with every character outside [A-Za-z0-9_-] written as '_'.
std::string topicSafe(std::string_view text);

// The node ID of a device in discovery topics and unique IDs: B_ID made topic-safe. IDs are
// already safe, so the ID is what follows nodePrefix(B).
std::string nodeId(std::string_view baseTopic, std::string_view id);
std::string nodePrefix(std::string_view baseTopic); // topicSafe(B) + "_"

// The client ID a bridge takes when none is configured: the program, the host and the base topic,
// so that two bridges on one host (each on its own base topic) do not take each other's place at
// the broker. Only [A-Za-z0-9_-]; at most kMaxClientIdLength bytes, a long one ending in a hash of
// the whole so that it stays unique.
std::string defaultClientId(std::string_view hostName, std::string_view baseTopic);
inline constexpr size_t kMaxClientIdLength = 64;

enum class TopicEntity {
    Availability, // B/ID/availability
    Info, // B/ID/info
    Sensor, // B/ID/sensor/K
    SensorAttributes, // B/ID/sensor/K/attributes
    Plug, // B/ID/plug/K
    SensorConfig, // P/sensor/N/sensorK/config
    PlugConfig, // P/binary_sensor/N/plugK/config
    // Every device's diagnostics, there from the start.
    Status, // B/ID/status
    StatusAttributes, // B/ID/status/attributes
    LastFailure, // B/ID/last_failure
    LastPoll, // B/ID/last_poll
    PollDuration, // B/ID/poll_duration
    StatusConfig, // P/sensor/N/status/config
    LastFailureConfig, // P/sensor/N/last_failure/config
    LastPollConfig, // P/sensor/N/last_poll/config
    PollDurationConfig, // P/sensor/N/poll_duration/config
    ClockConfig, // P/sensor/N/clock/config: the device's date and time, from B/ID/info
};

// The device kind whose topics these are: a meter's sensors, a gateway's plugs; nothing for the
// topics every device has (availability, info, the diagnostics).
std::optional<DeviceKind> kindOfEntity(TopicEntity entity);

struct OwnTopic {
    std::string id;
    TopicEntity entity;
    int k = 0; // 1-based sensor or plug; 0 for the topics every device has
};

std::string stateTopic(std::string_view baseTopic, const OwnTopic& t);
std::string configTopic(std::string_view prefix, std::string_view baseTopic, const OwnTopic& t);
std::string bridgeStateTopic(std::string_view baseTopic);
std::string bridgeConfigTopic(std::string_view prefix, std::string_view baseTopic);

// A topic under B that this bridge writes for some device ID, read back; nullopt for anything
// else (B/bridge/state, another bridge's topics below B, other programs' topics).
std::optional<OwnTopic> parseStateTopic(std::string_view baseTopic, std::string_view topic);

// A discovery config of this bridge: its topic has this bridge's node prefix and its payload
// names this bridge's state topic among its availability topics. nullopt otherwise.
std::optional<OwnTopic> parseConfigTopic(std::string_view prefix, std::string_view baseTopic,
    std::string_view topic, std::string_view payload);
