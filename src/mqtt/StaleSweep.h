// The sweep at start of what an earlier run left retained on the broker: the bridge subscribes
// to its own topics, takes the retained ones that arrive, and clears those of devices and
// entities no longer configured. A marker it publishes last says every retained one came.
#pragma once

#include "mqtt/HubMessage.h"
#include "mqtt/KindParts.h"
#include "mqtt/Topics.h"
#include "views/DevicePoll.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SweptDevice {
    std::string id;
    DeviceKind kind = DeviceKind::Meter;
};

// Whether a device of this kind has a topic of this entity at all.
bool kindHasEntity(DeviceKind kind, TopicEntity entity);

enum class SweepEnd {
    Complete, // the marker came back: every retained topic arrived before it
    TimedOut, // nothing is cleared: what did arrive may be only part
};

class StaleSweep {
public:
    using Clock = std::chrono::steady_clock;

    StaleSweep(std::string baseTopic, std::string discoveryPrefix, std::vector<SweptDevice> devices,
        std::chrono::milliseconds timeout);

    // The patterns to subscribe to, in order; `marker` is the topic published after them.
    struct Start {
        std::vector<std::string> patterns;
        std::string marker;
    };
    // `markerName` makes the marker this run's own.
    Start begin(Clock::time_point now, const std::string& markerName);
    bool running() const { return deadline_.has_value(); }
    bool done() const { return done_; }
    // While running: when it gives up.
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    bool timedOut(Clock::time_point now) const { return deadline_ && now >= *deadline_; }

    // The marker's topic: its message came after every retained one.
    bool isMarker(const std::string& topic) const { return running() && topic == marker_; }
    // A retained message that arrived while running.
    void retained(const std::string& topic, const std::string& payload);
    // The patterns to unsubscribe from. A timed-out sweep clears nothing.
    std::vector<std::string> finish(SweepEnd end);
    // The connection went before the sweep ended: it starts again on the next.
    void abandon();

    // After the device's first good poll with a document: its sensors without an entity lose
    // what an earlier run left of them, unless `kept` says the bridge publishes that topic.
    void clearMissingEntities(size_t device, const DeviceEntities& entities,
        const std::function<bool(const std::string& topic)>& kept);
    bool entitiesCleared(size_t device) const { return devices_[device].entitiesCleared; }

    // The empty retained messages that clear, taken once.
    std::vector<Message> takeClears();
    size_t clearCount() const { return clears_.size(); }

private:
    struct Device {
        SweptDevice config;
        std::vector<std::pair<std::string, OwnTopic>> sensorTopics;
        bool entitiesCleared = false;
    };

    std::string baseTopic_, prefix_;
    std::vector<Device> devices_;
    std::chrono::milliseconds timeout_;
    std::vector<std::string> patterns_;
    std::string marker_;
    std::optional<Clock::time_point> deadline_;
    bool done_ = false;
    std::vector<Message> clears_;
};
