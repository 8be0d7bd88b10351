/*
 * Checks how topics and payloads are built and how topics are read back. The sweep relies on the
 * parsers to tell this bridge's topics from everything else on a shared broker, so the tables hold
 * near misses as well as matches, and a round trip ties the builders to the parsers. The remaining
 * tests cover node IDs, sensor values and attributes as JSON, and the default client ID. All the
 * functions are called directly, with no client or connection.
 */
#include "mqtt/Topics.h"

#include "mqtt/Discovery.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

struct OwnershipCase {
    const char* topic;
    // True when parseStateTopic() returns a value; which entity it found is left to the round trip
    // below.
    bool ours;
};

// What a bridge with the base topic "home/q" clears at start; everything else stays.
TEST(BridgeTopics, OnlyThisBridgesDeviceTopicsAreItsOwn)
{
    // The ranges are tested at their edges: sensors run from 1 to 8 and plugs from 1 to 16,
    // without leading zeros. The parser gets no device list, so `garage` passes by its form alone.
    // `home/qq` shows that the base topic must end at a slash, not merely be a prefix.
    const OwnershipCase cases[] = {
        { "home/q/garage/availability", true },
        { "home/q/garage/info", true },
        { "home/q/m-1/sensor/8", true },
        { "home/q/m_1/sensor/1/attributes", true },
        { "home/q/g/plug/16", true },
        { "home/q/g/status", true },
        { "home/q/g/status/attributes", true },
        { "home/q/g/last_failure", true },
        { "home/q/g/last_poll", true },
        { "home/q/g/poll_duration", true },
        { "home/q/g/status/1", false },
        { "home/q/g/clock", false }, // the clock's state is the info's
        { "home/q/g/last_poll/attributes", false },
        { "home/q/bridge/state", false }, // its own state, not a device's
        { "home/q/g/plug/17", false },
        { "home/q/m/sensor/9", false },
        { "home/q/m/sensor/01", false },
        { "home/q/m/sensor/0", false },
        { "home/q/Garage/info", false }, // not an ID this bridge takes
        { "home/q/other/m/sensor/1", false }, // another bridge with base topic home/q/other
        { "home/q/other/m/availability", false },
        { "home/q/notes", false },
        { "home/qq/m/info", false },
        { "home/q", false },
        { "home/m/info", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseStateTopic("home/q", c.topic).has_value(), c.ours) << c.topic;
}

TEST(BridgeTopics, AConfigIsOwnOnlyWithTheNodePrefixAndTheBridgesStateTopic)
{
    const std::string mine = "{\"availability\":[{\"topic\":\"home/q/bridge/state\"}]}";
    // "home_q" is also the node prefix of a bridge with the base topic "home_q".
    const std::string sibling = "{\"availability\":[{\"topic\":\"home_q/bridge/state\"}]}";
    // Fixes the discovery prefix and base topic, so that each check below varies only the topic or
    // the payload.
    const auto own = [&](const char* topic, const std::string& payload) {
        return parseConfigTopic("ha", "home/q", topic, payload);
    };
    const auto sensor = own("ha/sensor/home_q_m/sensor3/config", mine);
    ASSERT_TRUE(sensor);
    // The node `home_q_m` without its prefix `home_q_` gives the ID, and the digits of `sensor3`
    // give k.
    EXPECT_EQ(sensor->id, "m");
    EXPECT_EQ(sensor->k, 3);
    EXPECT_TRUE(own("ha/binary_sensor/home_q_g/plug16/config", mine));
    EXPECT_FALSE(own("ha/sensor/home_q_m/sensor3/config", sibling));
    EXPECT_FALSE(own("ha/sensor/other_m/sensor3/config", mine));
    // Component and object must agree: a plug belongs under `binary_sensor`, a sensor under
    // `sensor`.
    EXPECT_FALSE(own("ha/sensor/home_q_m/plug3/config", mine));
    EXPECT_FALSE(own("ha/binary_sensor/home_q_bridge/connection/config", mine));
    EXPECT_FALSE(own("ha/light/home_q_m/sensor3/config", mine));
    EXPECT_FALSE(own("other/sensor/home_q_m/sensor3/config", mine));
    for (const char* object : { "status", "last_failure", "last_poll", "poll_duration", "clock" })
        EXPECT_TRUE(own(("ha/sensor/home_q_m/" + std::string(object) + "/config").c_str(), mine))
            << object;
    // The diagnostics are accepted under `sensor` alone, and `info` has no config of its own.
    EXPECT_FALSE(own("ha/binary_sensor/home_q_m/status/config", mine));
    EXPECT_FALSE(own("ha/sensor/home_q_m/info/config", mine));
}

// Every topic the bridge writes reads back as what it was made from, so the sweep and the
// others take each one as this bridge's own.
TEST(BridgeTopics, EveryOwnTopicReadsBackAsItsEntity)
{
    // The last field is the sensor or plug number, and 0 for entities that have none.
    const OwnTopic states[] = {
        { "m", TopicEntity::Availability, 0 },
        { "m", TopicEntity::Info, 0 },
        { "m", TopicEntity::Sensor, 8 },
        { "m", TopicEntity::SensorAttributes, 1 },
        { "g", TopicEntity::Plug, 16 },
        { "g", TopicEntity::Status, 0 },
        { "g", TopicEntity::StatusAttributes, 0 },
        { "g", TopicEntity::LastFailure, 0 },
        { "g", TopicEntity::LastPoll, 0 },
        { "g", TopicEntity::PollDuration, 0 },
    };
    for (const OwnTopic& t : states) {
        const auto back = parseStateTopic("home/q", stateTopic("home/q", t));
        ASSERT_TRUE(back) << stateTopic("home/q", t);
        EXPECT_EQ(std::tie(back->id, back->entity, back->k), std::tie(t.id, t.entity, t.k));
        // An entity bound to one kind of device must carry a number. For Info with k = 0,
        // kindOfEntity() must therefore give nothing, while Sensor with k = 8 passes either way.
        EXPECT_FALSE(kindOfEntity(t.entity) && t.k == 0) << stateTopic("home/q", t);
    }
    // parseConfigTopic() also checks the payload, so the round trip needs one that names this
    // bridge's state topic.
    const std::string payload = "{\"availability\":[{\"topic\":\"home/q/bridge/state\"}]}";
    const OwnTopic configs[] = {
        { "m", TopicEntity::SensorConfig, 8 },
        { "g", TopicEntity::PlugConfig, 1 },
        { "g", TopicEntity::StatusConfig, 0 },
        { "g", TopicEntity::LastFailureConfig, 0 },
        { "g", TopicEntity::LastPollConfig, 0 },
        { "g", TopicEntity::PollDurationConfig, 0 },
        { "g", TopicEntity::ClockConfig, 0 },
    };
    for (const OwnTopic& t : configs) {
        const std::string topic = configTopic("ha", "home/q", t);
        const auto back = parseConfigTopic("ha", "home/q", topic, payload);
        ASSERT_TRUE(back) << topic;
        EXPECT_EQ(std::tie(back->id, back->entity, back->k), std::tie(t.id, t.entity, t.k));
    }
}

TEST(BridgeTopics, NodeIdsAreTopicSafe)
{
    EXPECT_EQ(nodeId("home/q", "m-1"), "home_q_m-1");
    // Replacement goes byte by byte: the two UTF-8 bytes of the umlaut become two underscores, `+`
    // and `#` one each, and one more joins the device ID. Left in, `+` and `#` would be wildcards
    // in a topic.
    EXPECT_EQ(nodeId("h\xC3\xA4us+#", "x"), "h__us___x");
    const OwnTopic t { "m", TopicEntity::SensorConfig, 2 };
    EXPECT_EQ(configTopic("ha", "home/q", t), "ha/sensor/home_q_m/sensor2/config");
}

// The whole text has to be a number that fits: `12abc` has a rest and `1e999` overflows, so both
// give None, as does an empty text. A leading space is accepted, and `21.50` loses its last zero.
TEST(BridgePayloads, ValuesAreShortestNumbersOrNone)
{
    const struct {
        const char* text;
        const char* state;
    } cases[] = {
        { "21.50", "21.5" },
        { " -3", "-3" },
        { "1e3", "1000" },
        { "0.1", "0.1" },
        { "---", "None" },
        { "", "None" },
        { "12abc", "None" },
        { "1e999", "None" },
        { "1013.125", "1013.125" },
    };
    for (const auto& c : cases) {
        SensorTexts s;
        s.value = c.text;
        EXPECT_EQ(sensorState(s), c.state) << c.text;
    }
    // The name is Latin-1 on the way in, so the single byte E9 must come out as the UTF-8 pair C3
    // A9, with the quote and backslash escaped for JSON. The `x` is no number and becomes null for
    // `min`; the `1` is not among the attributes.
    SensorTexts s { "Caf\xE9 \"\\", "1", "x", "2", "10", "30", "T" };
    EXPECT_EQ(sensorAttributes(s),
        "{\"name\":\"Caf\xC3\xA9 \\\"\\\\\",\"type\":\"T\",\"min\":null,\"max\":2,"
        "\"low_limit\":10,\"high_limit\":30}");
}

} // namespace

// Two bridges on one host differ by their base topics, and so do their default client IDs; a
// long one is cut with a hash of the whole, so it stays unique and within what brokers take.
TEST(TopicsTest, TheDefaultClientIdDiffersByBaseTopicAndStaysValid)
{
    EXPECT_EQ(defaultClientId("nas", "quorix4600"), "quorix4600-mqtt-nas-quorix4600");
    // Dots and slashes both become underscores, in the host name as in the base topic.
    EXPECT_EQ(defaultClientId("nas.lan", "home/garage"), "quorix4600-mqtt-nas_lan-home_garage");
    EXPECT_NE(defaultClientId("nas", "home/garage"), defaultClientId("nas", "home/cellar"));
    // The two topics differ only in their last character, after 200 equal ones, so simply cutting
    // them would give the same ID twice.
    const std::string base(200, 'a');
    const std::string a = defaultClientId("nas", base + "/x"),
                      b = defaultClientId("nas", base + "/y");
    EXPECT_NE(a, b);
    // The third ID has non-ASCII letters in both parts, to show that they are replaced too.
    for (const std::string& id : { a, b, defaultClientId("höst", "t/ä") }) {
        EXPECT_LE(id.size(), kMaxClientIdLength) << id;
        EXPECT_EQ(id.find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
            std::string::npos)
            << id;
    }
}
