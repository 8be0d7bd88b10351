/*
 * Sorts the retained topics an earlier run left into those to clear and those to keep. After
 * begin, each retained message either becomes a clear at once, when its device or kind is not
 * configured, or, for a sensor, waits with its device until clearMissingEntities learns which
 * sensors exist. takeClears hands the clears over; finish ends the sweep for good, while abandon
 * empties it for another begin.
 */
#include "mqtt/StaleSweep.h"

#include <algorithm>

namespace {

bool isSensorEntity(TopicEntity e)
{
    return e == TopicEntity::Sensor || e == TopicEntity::SensorAttributes
        || e == TopicEntity::SensorConfig;
}

} // namespace

bool kindHasEntity(DeviceKind kind, TopicEntity entity)
{
    const std::optional<DeviceKind> of = kindOfEntity(entity);
    // An entity tied to no one kind belongs to every device.
    return !of || *of == kind;
}

StaleSweep::StaleSweep(std::string baseTopic, std::string discoveryPrefix,
    std::vector<SweptDevice> devices, std::chrono::milliseconds timeout)
    : baseTopic_(std::move(baseTopic))
    , prefix_(std::move(discoveryPrefix))
    , timeout_(timeout)
{
    for (SweptDevice& d : devices)
        devices_.push_back({ std::move(d), {}, false });
}

StaleSweep::Start StaleSweep::begin(Clock::time_point now, const std::string& markerName)
{
    patterns_ = { baseTopic_ + "/#" };
    if (!prefix_.empty()) {
        patterns_.push_back(prefix_ + "/sensor/+/+/config");
        patterns_.push_back(prefix_ + "/binary_sensor/+/+/config");
    }
    // Retained messages come right after their subscription; the marker comes after them all.
    marker_ = baseTopic_ + "/bridge/sweep-" + markerName;
    deadline_ = now + timeout_;
    return { patterns_, marker_ };
}

void StaleSweep::retained(const std::string& topic, const std::string& payload)
{
    // An empty payload is itself the deletion of a retained message, so nothing is left to clear.
    if (payload.empty())
        return;
    std::optional<OwnTopic> own = parseStateTopic(baseTopic_, topic);
    int qos = 0;
    // Tried only when it is no state topic; a config is cleared at QoS 1, a state at QoS 0.
    if (!own && (own = parseConfigTopic(prefix_, baseTopic_, topic, payload)))
        qos = 1;
    if (!own)
        return;
    const auto d = std::find_if(
        devices_.begin(), devices_.end(), [&](const Device& x) { return x.config.id == own->id; });
    if (d == devices_.end() || !kindHasEntity(d->config.kind, own->entity)) {
        clears_.push_back({ topic, "", qos, true });
        return;
    }
    if (isSensorEntity(own->entity))
        d->sensorTopics.push_back({ topic, *own });
}

std::vector<std::string> StaleSweep::finish(SweepEnd end)
{
    deadline_.reset();
    done_ = true;
    if (end == SweepEnd::TimedOut)
        clears_.clear();
    return std::exchange(patterns_, {});
}

void StaleSweep::abandon()
{
    // After the end, a lost connection must not throw away clears not yet taken, or sensor topics
    // still waiting for their device's first good poll.
    if (done_)
        return;
    deadline_.reset();
    patterns_.clear();
    for (Device& d : devices_)
        d.sensorTopics.clear();
    clears_.clear();
}

void StaleSweep::clearMissingEntities(size_t device, const DeviceEntities& entities,
    const std::function<bool(const std::string& topic)>& kept)
{
    Device& d = devices_[device];
    d.entitiesCleared = true;
    for (const auto& [topic, own] : d.sensorTopics) {
        // Both must agree: a topic goes only when the device has no such sensor and the bridge
        // does not publish it.
        if (!hasSensorEntity(entities, own.k) && !kept(topic))
            clears_.push_back({ topic, "", own.entity == TopicEntity::SensorConfig ? 1 : 0, true });
    }
    d.sensorTopics.clear();
}

std::vector<Message> StaleSweep::takeClears()
{
    return std::exchange(clears_, {});
}
