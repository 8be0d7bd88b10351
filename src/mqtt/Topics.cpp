/*
 * Builds the bridge's MQTT topics and reads them back into a device ID, an entity and a number.
 * Builders and parsers share the two name tables below, so a name added there works both ways; the
 * numbered sensors and plugs are handled apart. The parsers take only the exact shapes, because
 * StaleSweep clears retained messages on their word: a looser match would delete another program's
 * topics.
 */
#include "mqtt/Topics.h"

#include "mqtt/Config.h"
#include "mqtt/Json.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace {

bool safeChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-';
}

// The characters allowed here pass through topicSafe unchanged, so an ID read back from a config
// topic's node is the device's own. The bridge's ID is refused, which keeps its topics from being
// taken for a device's.
bool validId(std::string_view id)
{
    if (id.empty() || id.size() > kMaxDeviceIdLength || id == kBridgeId)
        return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// "1".."max" exactly, no leading zero.
int indexIn(std::string_view text, int max)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // from_chars stops at the first character that is no digit, so it must have reached the end.
    // With a max of 8, "3" gives 3, while "03", "3x", "0" and "9" give 0, which the callers read
    // as no match.
    if (text.empty() || text[0] == '0' || r.ec != std::errc() || r.ptr != end || v < 1 || v > max)
        return 0;
    return v;
}

// The topics every device has, by their last levels: under B/ID for states, the object ID of
// P/sensor/N/OBJECT/config for configs.
struct NamedTopic {
    TopicEntity entity;
    const char* name;
};

// "status/attributes" spans two levels, so parseStateTopic compares everything after the ID with
// these names, not one level.
constexpr NamedTopic kNamedStates[] = {
    { TopicEntity::Availability, "availability" },
    { TopicEntity::Info, "info" },
    { TopicEntity::Status, "status" },
    { TopicEntity::StatusAttributes, "status/attributes" },
    { TopicEntity::LastFailure, "last_failure" },
    { TopicEntity::LastPoll, "last_poll" },
    { TopicEntity::PollDuration, "poll_duration" },
};

constexpr NamedTopic kNamedConfigs[] = {
    { TopicEntity::StatusConfig, "status" },
    { TopicEntity::LastFailureConfig, "last_failure" },
    { TopicEntity::LastPollConfig, "last_poll" },
    { TopicEntity::PollDurationConfig, "poll_duration" },
    { TopicEntity::ClockConfig, "clock" },
};

// Null for an entity not in the table, which tells the builders to try the numbered ones.
template <size_t N> const char* nameOf(const NamedTopic (&table)[N], TopicEntity e)
{
    for (const NamedTopic& t : table) {
        if (t.entity == e)
            return t.name;
    }
    return nullptr;
}

template <size_t N>
std::optional<TopicEntity> entityNamed(const NamedTopic (&table)[N], std::string_view name)
{
    for (const NamedTopic& t : table) {
        if (name == t.name)
            return t.entity;
    }
    return std::nullopt;
}

// Empty levels are kept: "a//b" gives three and "a/" gives two, so the parsers' level counts turn
// such topics down. The views point into the topic, which must outlive them.
std::vector<std::string_view> levels(std::string_view topic)
{
    std::vector<std::string_view> out;
    size_t from = 0;
    while (true) {
        const size_t slash = topic.find('/', from);
        out.push_back(topic.substr(from, slash == std::string_view::npos ? slash : slash - from));
        if (slash == std::string_view::npos)
            return out;
        from = slash + 1;
    }
}

} // namespace

// Makes text fit one topic level: '/', '+' and '#' become '_', as does each byte of a non-ASCII
// character. Different texts can come out alike, which parseConfigTopic has to allow for.
std::string topicSafe(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (!safeChar(c))
            c = '_';
    }
    return out;
}

std::string nodePrefix(std::string_view baseTopic)
{
    return topicSafe(baseTopic) + "_";
}

std::string defaultClientId(std::string_view hostName, std::string_view baseTopic)
{
    std::string id = "quorix4600-mqtt-" + topicSafe(hostName) + "-" + topicSafe(baseTopic);
    if (id.size() <= kMaxClientIdLength)
        return id;
    // FNV-1a over the whole, so that IDs cut at the same place still differ.
    uint32_t hash = 2166136261u;
    // Unsigned, so that bytes above 127 are not sign-extended before the XOR; the product wraps at
    // 32 bits, as FNV-1a needs.
    for (unsigned char c : id)
        hash = (hash ^ c) * 16777619u;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tail = "-";
    // Eight hex digits, the highest first. With the dash the tail is 9 characters, and the ID is
    // cut to leave exactly that room under the limit.
    for (int shift = 28; shift >= 0; shift -= 4)
        tail += kHex[(hash >> shift) & 0xf];
    id.resize(kMaxClientIdLength - tail.size());
    return id + tail;
}

std::optional<DeviceKind> kindOfEntity(TopicEntity entity)
{
    switch (entity) {
    case TopicEntity::Sensor:
    case TopicEntity::SensorAttributes:
    case TopicEntity::SensorConfig:
        return DeviceKind::Meter;
    case TopicEntity::Plug:
    case TopicEntity::PlugConfig:
        return DeviceKind::Gateway;
    // No value means the entity is not tied to one kind; kindHasEntity then accepts it for any
    // device.
    default:
        break;
    }
    return std::nullopt;
}

std::string nodeId(std::string_view baseTopic, std::string_view id)
{
    return nodePrefix(baseTopic) + topicSafe(id);
}

std::string stateTopic(std::string_view baseTopic, const OwnTopic& t)
{
    std::string out = std::string(baseTopic) + "/" + t.id + "/";
    if (const char* name = nameOf(kNamedStates, t.entity))
        return out + name;
    const std::string k = std::to_string(t.k);
    switch (t.entity) {
    case TopicEntity::Sensor:
        return out + "sensor/" + k;
    case TopicEntity::SensorAttributes:
        return out + "sensor/" + k + "/attributes";
    case TopicEntity::Plug:
        return out + "plug/" + k;
    default:
        break;
    }
    // A config entity has no state topic.
    return {};
}

std::string configTopic(std::string_view prefix, std::string_view baseTopic, const OwnTopic& t)
{
    const std::string node = nodeId(baseTopic, t.id);
    const std::string k = std::to_string(t.k);
    if (const char* name = nameOf(kNamedConfigs, t.entity))
        return std::string(prefix) + "/sensor/" + node + "/" + name + "/config";
    if (t.entity == TopicEntity::SensorConfig)
        return std::string(prefix) + "/sensor/" + node + "/sensor" + k + "/config";
    // Whatever is neither named nor a sensor config ends here, so the caller must pass a config
    // entity: a state entity would get a plug's topic.
    return std::string(prefix) + "/binary_sensor/" + node + "/plug" + k + "/config";
}

std::string bridgeStateTopic(std::string_view baseTopic)
{
    return std::string(baseTopic) + "/bridge/state";
}

std::string bridgeConfigTopic(std::string_view prefix, std::string_view baseTopic)
{
    return std::string(prefix) + "/binary_sensor/" + nodeId(baseTopic, kBridgeId)
        + "/connection/config";
}

std::optional<OwnTopic> parseStateTopic(std::string_view baseTopic, std::string_view topic)
{
    // The size is tested first, so that the index of the slash is in range. The slash keeps the
    // base topic "home" from matching "home2/m1/status".
    if (topic.size() <= baseTopic.size() + 1 || topic.substr(0, baseTopic.size()) != baseTopic
        || topic[baseTopic.size()] != '/')
        return std::nullopt;
    const auto l = levels(topic.substr(baseTopic.size() + 1));
    if (l.size() < 2 || !validId(l[0]))
        return std::nullopt;
    OwnTopic t { std::string(l[0]), TopicEntity::Availability, 0 };
    // With the base topic "b", "b/m1/sensor/3/attributes" has the ID "m1" and the rest
    // "sensor/3/attributes". That is no named state, so the tests below read the levels and take 3
    // as the number.
    const std::string_view rest = topic.substr(baseTopic.size() + 1 + l[0].size() + 1);
    if (const auto named = entityNamed(kNamedStates, rest))
        return t.entity = *named, t;
    // The assignment is also the test: indexIn gives 0 for a bad number, and the next shape is
    // tried.
    if (l.size() == 3 && l[1] == "sensor" && (t.k = indexIn(l[2], 8)))
        return t.entity = TopicEntity::Sensor, t;
    if (l.size() == 4 && l[1] == "sensor" && l[3] == "attributes" && (t.k = indexIn(l[2], 8)))
        return t.entity = TopicEntity::SensorAttributes, t;
    if (l.size() == 3 && l[1] == "plug" && (t.k = indexIn(l[2], 16)))
        return t.entity = TopicEntity::Plug, t;
    return std::nullopt;
}

std::optional<OwnTopic> parseConfigTopic(std::string_view prefix, std::string_view baseTopic,
    std::string_view topic, std::string_view payload)
{
    // An empty prefix matches nothing.
    if (prefix.empty() || topic.size() <= prefix.size() + 1
        || topic.substr(0, prefix.size()) != prefix || topic[prefix.size()] != '/')
        return std::nullopt;
    const auto l = levels(topic.substr(prefix.size() + 1));
    const std::string node = nodePrefix(baseTopic);
    // The base topic "a/b" makes the node prefix "a_b_", so the node "a_b_m1" passes and leaves
    // the ID "m1".
    if (l.size() != 4 || l[3] != "config" || l[1].substr(0, node.size()) != node)
        return std::nullopt;
    // SensorConfig is set in advance, which is why the numbered sensor's branch below has nothing
    // to do.
    OwnTopic t { std::string(l[1].substr(node.size())), TopicEntity::SensorConfig, 0 };
    if (!validId(t.id))
        return std::nullopt;
    // Names go first; "sensor3" is in no table and falls to the numbered branch, where the 3 after
    // "sensor" is read.
    const auto named = l[0] == "sensor" ? entityNamed(kNamedConfigs, l[2]) : std::nullopt;
    if (named) {
        t.entity = *named;
    } else if (l[0] == "sensor" && l[2].substr(0, 6) == "sensor"
        && (t.k = indexIn(l[2].substr(6), 8))) {
    } else if (l[0] == "binary_sensor" && l[2].substr(0, 4) == "plug"
        && (t.k = indexIn(l[2].substr(4), 16))) {
        t.entity = TopicEntity::PlugConfig;
    } else {
        return std::nullopt;
    }
    // Another bridge whose base topic makes the same node prefix ("a/b" and "a_b") is not this
    // one: its configs name its own bridge state topic.
    if (payload.find(jsonString(bridgeStateTopic(baseTopic))) == std::string_view::npos)
        return std::nullopt;
    return t;
}
