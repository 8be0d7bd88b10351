// The App's options and the Supervisor's broker as the bridge's configuration; each mistake named
// by its option; the Supervisor's HTTP answer.
#include "mqtt/AppOptions.h"

#include "mqtt/Supervisor.h"

#include <gtest/gtest.h>

namespace {

// A complete answer that the tests of the options share, so that an error there comes from the
// options alone. It also holds keys the checks do not look at, such as "protocol" and "addon",
// which must not be taken for mistakes.
const char* const kService = R"({"result": "ok", "data": {"host": "core-mosquitto", "port": 1883,
    "ssl": false, "protocol": "3.1.1", "username": "addons", "password": "s3cret",
    "addon": "core_mosquitto"}})";

// Both arguments are pasted in as raw JSON. `more` has to bring its own trailing comma, as in
// "interval": 30, with a blank after it; left empty, it adds nothing and the defaults stand.
std::string withDevices(const std::string& devices, const std::string& more = "")
{
    // The options the App's form gives, `more` taking the place of a default (the last of a
    // name is the one read).
    return R"({"interval": 5, "heartbeat": 900, "offline_after": 3,
        "base_topic": "quorix4600", "discovery_prefix": "homeassistant", )"
        + more + R"("devices": )" + devices + "}";
}

// Gives a fixed text for a success, so that a test expecting an error fails with a readable
// comparison and message() is asked only of a failed result.
std::string errorOf(const AppConfigResult& r)
{
    return r ? "(no error)" : r.message();
}

} // namespace

TEST(AppOptions, OptionsAndTheSupervisorsBrokerMakeTheConfiguration)
{
    // The interval appears twice in this text, first as the default 5 and then as 30, and the
    // later one has to win.
    const auto r
        = appConfig(withDevices(R"([{"kind": "meter", "id": "cellar", "address": "192.168.1.20",
            "name": "Cellar", "sensor1_unit": "°C", "sensor3_unit": "%",
            "sensor3_device_class": "humidity"},
            {"kind": "gateway", "id": "plugs", "address": "192.168.1.21:8080"}])",
                        R"("interval": 30, )"),
            kService);
    ASSERT_TRUE(r.ok()) << errorOf(r);
    const AppConfig& a = r.value();
    EXPECT_FALSE(a.config.broker.tls);
    EXPECT_EQ(a.config.broker.host, "core-mosquitto");
    EXPECT_EQ(a.config.broker.port, 1883);
    EXPECT_EQ(a.config.username, "addons");
    EXPECT_EQ(a.password, "s3cret");
    // The password arrives in the Supervisor's answer and is handed over beside the configuration,
    // so no password file is named.
    EXPECT_TRUE(a.config.passwordFile.empty());
    EXPECT_EQ(a.config.interval, 30);
    EXPECT_EQ(a.config.baseTopic, "quorix4600");
    ASSERT_EQ(a.config.devices.size(), 2u);
    EXPECT_EQ(a.config.devices[0].kind, DeviceKind::Meter);
    EXPECT_EQ(a.config.devices[0].id, "cellar");
    EXPECT_EQ(a.config.devices[0].host, "192.168.1.20");
    EXPECT_EQ(a.config.devices[0].port, 80);
    EXPECT_EQ(a.config.devices[0].name, "Cellar");
    EXPECT_EQ(a.config.devices[0].sensors[0].unit, "°C");
    // sensor2 has no option set and stays empty: the options count sensors from 1, the array from
    // 0.
    EXPECT_EQ(a.config.devices[0].sensors[1].unit, "");
    EXPECT_EQ(a.config.devices[0].sensors[2].unit, "%");
    EXPECT_EQ(a.config.devices[0].sensors[2].deviceClass, "humidity");
    // Devices are counted from 1 in the name a user sees, so index 0 is devices[1].
    EXPECT_EQ(a.config.devices[0].appName, "devices[1]");
    EXPECT_EQ(a.config.devices[1].kind, DeviceKind::Gateway);
    EXPECT_EQ(a.config.devices[1].host, "192.168.1.21");
    EXPECT_EQ(a.config.devices[1].port, 8080);
    // Without a name of its own a device goes by its ID.
    EXPECT_EQ(a.config.devices[1].name, "plugs");
}

TEST(AppOptions, TheBrokerAsTheSupervisorGivesIt)
{
    // The smallest list of devices that is accepted, so only the broker part differs between the
    // cases.
    const std::string device = withDevices(R"([{"kind": "meter", "id": "m", "address": "h"}])");
    const struct {
        const char* service;
        bool tls;
        const char* host;
        int port;
        const char* username;
    } cases[] = {
        { R"({"result":"ok","data":{"host":"core-mosquitto","port":8883,"ssl":true,
             "username":"u","password":"p"}})",
            true, "core-mosquitto", 8883, "u" },
        { R"({"result":"ok","data":{"host":"172.30.32.1","port":"1884","ssl":false}})", false,
            "172.30.32.1", 1884, "" },
        { R"({"result":"ok","data":{"host":"fd00::1","port":1883}})", false, "fd00::1", 1883, "" },
    };
    for (const auto& c : cases) {
        // Adds the case's input to the message of a failure, since the cases share the same
        // checks.
        SCOPED_TRACE(c.service);
        const auto r = appConfig(device, c.service);
        ASSERT_TRUE(r.ok()) << errorOf(r);
        const BridgeConfig& b = r.value().config;
        EXPECT_EQ(b.broker.tls, c.tls);
        EXPECT_EQ(b.broker.host, c.host);
        EXPECT_EQ(b.broker.port, c.port);
        EXPECT_EQ(b.username, c.username);
    }
}

TEST(AppOptions, EachMistakeIsNamedByItsOption)
{
    // Every message starts with the path of the option at fault, devices counted from 1, or with
    // options.json if the text as a whole cannot be used. A missing list of devices reads like an
    // empty one. In the key "a\nb" the raw string leaves the escape to the JSON reader; the line
    // break it yields is shown as "?", so the message stays on one line. An interval of 0 has the
    // right type and fails on its range, while 2.5 already fails on its type. The cut-off text is
    // 13 bytes long, so byte 13 is its end.
    const struct {
        std::string options;
        std::string error;
    } cases[] = {
        { withDevices("[]"), "devices: no device: add a meter or a gateway" },
        { R"({"interval": 5})", "devices: no device: add a meter or a gateway" },
        { withDevices(R"([{"kind": "thermostat", "id": "a", "address": "h"}])"),
            "devices[1].kind: 'thermostat' is not meter or gateway" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h"},
            {"kind": "meter", "id": "b"}])"),
            "devices[2].address: missing" },
        { withDevices(R"([{"kind": "meter", "address": "h"}])"), "devices[1].id: missing" },
        { withDevices(R"([{"kind": "meter", "id": "Cellar", "address": "h"}])"),
            "devices[1].id: the ID 'Cellar' must be 1 to 32 of a-z, 0-9, '_' and '-'" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h"},
            {"kind": "gateway", "id": "a", "address": "g"}])"),
            "devices[2].id: the ID 'a' is already taken by devices[1]" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h:99999"}])"),
            "devices[1].address: 'h:99999' is not HOST[:PORT]: it has port '99999': it must be a "
            "number from 1 to 65535" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h", "colour": "red"}])"),
            "devices[1].colour: unknown option (a device takes kind, id, address, name, "
            "sensor1_unit .. sensor8_unit, sensor1_device_class .. sensor8_device_class)" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h", "a\nb": "x"}])"),
            "devices[1].a?b: unknown option (a device takes kind, id, address, name, "
            "sensor1_unit .. sensor8_unit, sensor1_device_class .. sensor8_device_class)" },
        { withDevices(R"([{"kind": "gateway", "id": "a", "address": "h", "sensor1_unit": "W"}])"),
            "devices[1].sensor1_unit: a gateway has no sensors" },
        { withDevices(R"([{"kind": "gateway", "id": "a", "address": "h",
            "sensor2_device_class": "power"}])"),
            "devices[1].sensor2_device_class: a gateway has no sensors" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h", "sensor1_unit": "W",
            "sensor1_device_class": "temperature"}])"),
            "devices[1].sensor1_unit: unit 'W' is not one Home Assistant takes with device "
            "class 'temperature' (°C, °F, K)" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h", "name": "A\nB"}])"),
            "devices[1].name: control characters in the value" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": 7}])"),
            "devices[1].address: must be a text, not a number" },
        { withDevices(R"(["meter"])"), "devices[1]: must be an object, not a string" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h"}])", R"("interval": 0, )"),
            "interval: '0' is not a whole number from 1 to 3600" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h"}])", R"("interval": 2.5, )"),
            "interval: must be a whole number, not a number" },
        { withDevices(
              R"([{"kind": "meter", "id": "a", "address": "h"}])", R"("offline_after": "3", )"),
            "offline_after: must be a whole number, not a string" },
        { withDevices(
              R"([{"kind": "meter", "id": "a", "address": "h"}])", R"("base_topic": "a/+/b", )"),
            "base_topic: must be a topic without '+', '#', '$', empty levels or a '/' at either "
            "end" },
        { "[1, 2]", "options.json: not a JSON object" },
        { "{\"devices\": [", "options.json: not JSON: at byte 13" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The whole message is compared, so any change of wording in the configuration code has to
        // be repeated in this table.
        EXPECT_EQ(errorOf(appConfig(c.options, kService)), c.error);
    }
}

TEST(AppOptions, ASupervisorWithoutABrokerIsReportedWithoutItsSecrets)
{
    const std::string device = withDevices(R"([{"kind": "meter", "id": "m", "address": "h"}])");
    // The cases go from an answer without a service, through one with a missing or unusable field,
    // to one that is not JSON. Two of them carry the password, so that a message quoting the
    // answer would give it away.
    const struct {
        const char* service;
        const char* error;
    } cases[] = {
        { R"({"result": "error", "message": "No service available"})",
            "the Supervisor names no MQTT broker: is the Mosquitto broker App installed and "
            "started?" },
        { R"({"result": "ok", "data": {"port": 1883, "password": "s3cret"}})",
            "the Supervisor's mqtt service: host: missing" },
        { R"({"result": "ok", "data": {"host": "b", "port": 0, "password": "s3cret"}})",
            "the Supervisor's mqtt service: port: not a port number" },
        { "<html>", "the Supervisor's answer for mqtt: not JSON: at byte 0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const std::string e = errorOf(appConfig(device, c.service));
        EXPECT_EQ(e, c.error);
        // Repeats what the comparison above implies, and keeps the rule checked if an expected
        // text is changed later.
        EXPECT_EQ(e.find("s3cret"), std::string::npos);
    }
}

// The options' JSON is read strictly: text that is not UTF-8 or holds a lone surrogate is no
// JSON, an escaped character is the character, and a number is a whole number only as written so.
TEST(AppOptions, TheOptionsAreReadAsStrictJson)
{
    const std::string device = R"([{"kind": "meter", "id": "a", "address": "h"}])";
    const struct {
        std::string options;
        // An error is compared only as far as this text goes, so the first two cases leave the
        // byte position open.
        std::string error; // "": taken
    } cases[] = {
        { withDevices(std::string(R"([{"kind": "meter", "id": "a", "address": "h", "name": ")")
              + "\xff" + R"("}])"),
            "options.json: not JSON: at byte" },
        { withDevices(R"([{"kind": "meter", "id": "a", "address": "h", "name": "\ud83d"}])"),
            "options.json: not JSON: at byte" },
        { withDevices(device, R"("interval": 2.5e3446126584, )"),
            "options.json: not JSON: a number out of range" },
        { withDevices(device, R"("interval": 5.0, )"),
            "interval: must be a whole number, not a number" },
        { withDevices(device, R"("interval": 99999999999999999999, )"),
            "interval: must be a whole number, not a number" },
        { withDevices(device, R"("interval": -7, )"),
            "interval: '-7' is not a whole number from 1 to 3600" },
        { withDevices(device, R"("interval": 7, )"), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string e = errorOf(appConfig(c.options, kService));
        if (c.error.empty())
            EXPECT_EQ(e, "(no error)");
        else
            EXPECT_EQ(e.substr(0, c.error.size()), c.error);
    }
    const auto r = appConfig(withDevices(R"([{"kind": "meter", "id": "a", "address": "h",
        "name": "\"Hall\" \u00b0", "sensor1_unit": "\u00b0C"}])"),
        kService);
    ASSERT_TRUE(r.ok()) << errorOf(r);
    // A quote is a name's own character: nothing of the options is written out as INI text.
    EXPECT_EQ(r.value().config.devices[0].name, "\"Hall\" \xc2\xb0");
    // The literal is split because C is a hex digit and would be read as part of \xb0.
    EXPECT_EQ(r.value().config.devices[0].sensors[0].unit,
        "\xc2\xb0"
        "C");
}

TEST(Supervisor, TheRequestCarriesTheTokenAndTheAnswerItsBody)
{
    // The text is compared byte for byte, with the blank line that ends the headers. Since the
    // request is HTTP/1.0, the answer should not come in chunks, and its body is simply what
    // follows the headers.
    EXPECT_EQ(supervisorRequest("supervisor", "/services/mqtt", "tok"),
        "GET /services/mqtt HTTP/1.0\r\nHost: supervisor\r\nAuthorization: Bearer tok\r\n"
        "Accept: application/json\r\n\r\n");
    // Each case sets either body or error and leaves the other null. A 200 with nothing after the
    // headers is a success with an empty body. Any other status here is an error named by its code
    // and reason, even if JSON follows. Headers that break off before the blank line are not taken
    // as HTTP, whatever their status says.
    const struct {
        const char* raw;
        const char* body;
        const char* error;
    } cases[] = {
        { "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"result\":\"ok\"}",
            "{\"result\":\"ok\"}", nullptr },
        { "HTTP/1.0 200 OK\r\n\r\n", "", nullptr },
        { "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", nullptr,
            "the Supervisor answers 401 Unauthorized" },
        { "HTTP/1.1 400 Bad Request\r\n\r\n{\"result\":\"error\"}", nullptr,
            "the Supervisor answers 400 Bad Request" },
        { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", nullptr,
            "the Supervisor's answer is not HTTP" },
        { "", nullptr, "the Supervisor's answer is not HTTP" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // If a body was expected but the answer is refused, the check below shows the message in
        // parentheses instead of asking a failed result for its value.
        const auto r = supervisorAnswerBody(c.raw);
        if (c.body)
            EXPECT_EQ(r.ok() ? r.value() : "(" + r.message() + ")", c.body);
        else
            EXPECT_EQ(r.ok() ? "(no error)" : r.message(), c.error);
    }
}
