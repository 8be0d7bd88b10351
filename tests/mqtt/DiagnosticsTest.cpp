/*
 * Checks the text of the diagnostic messages: how times and durations are written, what each
 * entity's discovery config says and what the states hold. The functions tested build messages
 * from a naming, a device and its values and are called directly, with no store or connection
 * between. Configs are searched for the parts that matter, while states are compared whole and in
 * order. Topics are also passed back through the parsers, since the bridge must recognise the
 * topics it writes.
 */
#include "mqtt/Diagnostics.h"

#include "mqtt/Topics.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

// One gateway whose id g gives the q/g topics and the q_g ids expected below.
DeviceConfig device()
{
    DeviceConfig d;
    d.kind = DeviceKind::Gateway;
    d.id = "g";
    d.host = "10.0.0.6";
    d.name = "Garage";
    return d;
}

// The last member is 1.0 while the tests pass 1.04 as the device's firmware, so a mix-up of the
// two would show.
const Naming kNaming { "q", "ha", "1.0" };

// A plain text search, not a JSON parse: the order of separate keys is free, but spacing and
// escaping must match exactly.
bool has(const std::string& json, const std::string& part)
{
    return json.find(part) != std::string::npos;
}

TEST(Diagnostics, TimesAndDurationsAreWhatTheHubsSensorsTake)
{
    // The epoch itself, an ordinary date, the leap day of 2000, a century year that does have one,
    // and the last second of 2099. Times are in UTC with the offset written out.
    const struct {
        long long unixSeconds;
        const char* payload;
    } times[] = {
        { 0, "1970-01-01T00:00:00+00:00" },
        { 1797543005, "2026-12-17T21:30:05+00:00" },
        { 951782400, "2000-02-29T00:00:00+00:00" },
        { 4102444799, "2099-12-31T23:59:59+00:00" },
    };
    for (const auto& t : times)
        EXPECT_EQ(timestampPayload(WallClock::time_point {} + seconds(t.unixSeconds)), t.payload);
    // Parts of a second are cut off and not rounded: 1999 ms is still second 1.
    EXPECT_EQ(timestampPayload(WallClock::time_point {} + std::chrono::milliseconds(1999)),
        "1970-01-01T00:00:01+00:00");
    // Three decimals at all times, so 4 becomes 4.000. Durations are rounded, unlike times: 0.0005
    // becomes 0.001. A negative one is raised to zero.
    const struct {
        double seconds;
        const char* payload;
    } durations[] = { { 0.0123, "0.012" }, { 4.0, "4.000" }, { 0.0005, "0.001" }, { -1, "0.000" } };
    for (const auto& d : durations)
        EXPECT_EQ(durationPayload(d.seconds), d.payload) << d.seconds;
}

// One row a diagnostic entity: its config's topic and the keys that make it what it is.
TEST(Diagnostics, EachDiagnosticEntityIsADiagnosticOfItsDeviceWithItsClassAndOptions)
{
    const struct {
        const char* object;
        std::vector<std::string> keys;
        bool bridgeAvailabilityOnly; // stays available while the device is not
    } rows[] = {
        { "status",
            { "\"name\":\"Status\"", "\"state_topic\":\"q/g/status\"",
                "\"json_attributes_topic\":\"q/g/status/attributes\"", "\"device_class\":\"enum\"",
                "\"options\":[\"waiting\",\"ok\",\"failing\",\"offline\",\"wrong_kind\"]" },
            true },
        { "last_failure",
            { "\"state_topic\":\"q/g/last_failure\"", "\"device_class\":\"enum\"",
                "\"options\":[\"other\",\"refused\",\"timeout\",\"reset\",\"closed\",\"dns\","
                "\"socket\",\"http_status\",\"too_large\",\"framing\",\"conversion\","
                "\"overflow\",\"file\"]" },
            true },
        { "last_poll", { "\"state_topic\":\"q/g/last_poll\"", "\"device_class\":\"timestamp\"" },
            true },
        { "poll_duration",
            { "\"state_topic\":\"q/g/poll_duration\"", "\"device_class\":\"duration\"",
                "\"unit_of_measurement\":\"s\"", "\"state_class\":\"measurement\"" },
            true },
        { "clock",
            { "\"state_topic\":\"q/g/info\"",
                "\"value_template\":\"{{ value_json.date }} {{ value_json.time }}\"",
                "\"enabled_by_default\":false" },
            false },
    };
    // The rows follow the order in which diagnosticConfigs returns its four configs, with the
    // clock added last. A change of that order must be made in the rows too.
    std::vector<Message> configs = diagnosticConfigs(kNaming, device(), "1.04");
    configs.push_back(clockConfig(kNaming, device(), "1.04").at(0));
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(configs.size(), std::size(rows));
    for (size_t i = 0; i < configs.size(); ++i) {
        const Message& m = configs[i];
        const std::string object = rows[i].object;
        EXPECT_EQ(m.topic, "ha/sensor/q_g/" + object + "/config");
        // Configs go with QoS 1, which brings an acknowledgement from the broker, and are retained
        // so that a hub that connects later still gets them.
        EXPECT_EQ(m.qos, 1);
        EXPECT_TRUE(m.retain);
        std::vector<std::string> keys = rows[i].keys;
        keys.push_back("\"unique_id\":\"q_g_" + object + "\"");
        keys.push_back("\"default_entity_id\":\"sensor.q_g_" + object + "\"");
        keys.push_back("\"entity_category\":\"diagnostic\"");
        keys.push_back("\"identifiers\":[\"q_g\"]");
        // This is the firmware passed as the last argument, not the version in kNaming.
        keys.push_back("\"sw_version\":\"1.04\"");
        for (const std::string& key : keys)
            EXPECT_TRUE(has(m.payload, key)) << object << ": " << key << " in " << m.payload;
        // The diagnostics must stay readable just when the device is offline, as they say why, so
        // their configs leave out its availability topic. The clock shows a value from the device
        // and does name it.
        EXPECT_EQ(has(m.payload, "q/g/availability"), !rows[i].bridgeAvailabilityOnly) << object;
        // All five depend on the bridge: when it is gone, nobody keeps them up to date.
        EXPECT_TRUE(has(m.payload, "q/bridge/state")) << object;
        // Only the clock is hidden until the user turns it on.
        EXPECT_EQ(has(m.payload, "enabled_by_default"), object == "clock") << object;
        // The config must be recognisable as the bridge's own from its topic and payload, and give
        // back the id of its device.
        const auto own = parseConfigTopic("ha", "q", m.topic, m.payload);
        ASSERT_TRUE(own) << m.topic;
        EXPECT_EQ(own->id, "g");
    }
    // An empty discovery prefix turns discovery off: both functions return an empty list, not
    // configs with a broken topic.
    EXPECT_TRUE(diagnosticConfigs({ "q", "", "1.0" }, device(), "").empty());
    EXPECT_TRUE(clockConfig({ "q", "", "1.0" }, device(), "").empty());
    // Before the first good poll the device block has no firmware.
    EXPECT_TRUE(has(diagnosticConfigs(kNaming, device(), "")[0].payload,
        "\"model\":\"RF gateway\",\"configuration_url\""));
}

TEST(Diagnostics, TheStatesSayTheStatusWhyAndWhatIsKnown)
{
    Diagnostics d;
    // Captures d by reference, so a second call after the changes below shows the new values.
    const auto topics = [&] {
        std::vector<std::string> out;
        for (const Message& m : diagnosticStates(kNaming, device(), d))
            out.push_back(m.topic + " " + m.payload);
        return out;
    };
    // A fresh Diagnostics means not polled yet: unknown values are sent as None and not left out.
    // The reason of the last failure is not in this list, since lastFailureState builds it
    // separately.
    EXPECT_EQ(topics(),
        (std::vector<std::string> { "q/g/status waiting",
            "q/g/status/attributes {\"description\":\"\"}", "q/g/last_poll None",
            "q/g/poll_duration None" }));
    d.status = DeviceStatus::Failing;
    // The quotes in the text must be escaped, or the attributes would not be valid JSON.
    d.description = "HTTP/1.1 401 \"Unauthorized\"";
    // 60 seconds past the epoch, which gives 00:01:00 in the payload.
    d.lastGoodPoll = WallClock::time_point {} + seconds(60);
    d.durationSeconds = 0.5;
    EXPECT_EQ(topics(),
        (std::vector<std::string> { "q/g/status failing",
            "q/g/status/attributes {\"description\":\"HTTP/1.1 401 \\\"Unauthorized\\\"\"}",
            "q/g/last_poll 1970-01-01T00:01:00+00:00", "q/g/poll_duration 0.500" }));
    // The word must be one of the options in the last_failure config above, as the entity is
    // declared an enum.
    EXPECT_EQ(lastFailureState(kNaming, device(), ErrorKind::HostNotFound).payload, "dns");
    EXPECT_EQ(lastFailureState(kNaming, device(), std::nullopt).payload, "None");
    for (const Message& m : diagnosticStates(kNaming, device(), d)) {
        // States go with QoS 0, unlike the configs: they are not acknowledged, and a later value
        // replaces a lost one.
        EXPECT_EQ(m.qos, 0);
        EXPECT_TRUE(parseStateTopic("q", m.topic)) << m.topic;
    }
}

} // namespace
