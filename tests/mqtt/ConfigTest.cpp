// The bridge's configuration file: the addresses it takes and the ones it refuses where they
// are written, with the line and the key.
#include "mqtt/Config.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

std::string withDevice(const std::string& mqtt, const std::string& device)
{
    return "[mqtt]\n" + mqtt + "\n[meter:m]\n" + device + "\n";
}

} // namespace

TEST(ConfigTest, BrokerAndDeviceAddresses)
{
    const struct {
        std::string text;
        const char* host; // the broker's or the device's; nullptr: refused
        uint16_t port;
        const char* reason; // a part of the refusal
    } cases[] = {
        { withDevice("broker = mqtt://[::1]", "address = 10.0.0.5"), "::1", 1883, nullptr },
        { withDevice("broker = mqtts://[fd00::2]:8884", "address = 10.0.0.5"), "fd00::2", 8884,
            nullptr },
        { withDevice("broker = mqtts://hub.lan", "address = 10.0.0.5"), "hub.lan", 8883, nullptr },
        { withDevice("broker = mqtt://::1", "address = 10.0.0.5"), nullptr, 0,
            "f.conf:2: broker: 'mqtt://::1' is not mqtt://HOST[:PORT]" },
        { withDevice("broker = mqtt://user@hub", "address = 10.0.0.5"), nullptr, 0,
            "f.conf:2: broker:" },
        // The devices' client reaches IPv4 only: refused here, not at every poll.
        { withDevice("", "address = [::1]:80"), nullptr, 0,
            "f.conf:4: address: '[::1]:80' is not HOST[:PORT]: it is an IPv6 address; devices "
            "have IPv4 addresses or names" },
        { withDevice("", "address = fe80::1"), nullptr, 0, "holds more than one ':'" },
        { withDevice("", "address = meter.lan:0"), nullptr, 0, "port '0'" },
        { withDevice("", "address = http://meter.lan"), nullptr, 0, "f.conf:4: address:" },
    };
    for (const auto& c : cases) {
        const ConfigResult r = parseConfig(c.text, "f.conf");
        if (!c.host) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_NE(r.message().find(c.reason), std::string::npos) << r.message();
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
        EXPECT_EQ(r->broker.host, c.host);
        EXPECT_EQ(r->broker.port, c.port);
    }
}

// Sections are named after the device kinds, and the messages list them all.
TEST(ConfigTest, SectionsAreTheDeviceKinds)
{
    const ConfigResult both
        = parseConfig("[meter:m]\naddress = 10.0.0.5\n[gateway:g]\naddress = 10.0.0.6:8080\n", "f");
    ASSERT_TRUE(both.ok()) << both.message();
    ASSERT_EQ(both->devices.size(), 2u);
    EXPECT_EQ(both->devices[0].kind, DeviceKind::Meter);
    EXPECT_EQ(both->devices[1].kind, DeviceKind::Gateway);
    EXPECT_EQ(both->devices[1].port, 8080);

    const ConfigResult unknown = parseConfig("[plug:p]\naddress = 10.0.0.5\n", "f");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.message(),
        "f:1: [plug:p]: unknown section (known: [mqtt], [meter:ID], [gateway:ID])");
    const ConfigResult none = parseConfig("[mqtt]\n", "f");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.message(), "f:1: no device: add a [meter:ID] or [gateway:ID] section");
}

// Under systemd a bare name is the service's credential; run by hand it is a path like any other.
TEST(ConfigTest, APasswordFileIsTheCredentialUnderSystemdAndAPathOutside)
{
    const char* saved = std::getenv("CREDENTIALS_DIRECTORY");
    const std::string restore = saved ? saved : "";
    ::setenv("CREDENTIALS_DIRECTORY", "/run/credentials/quorix4600-mqtt.service", 1);
    EXPECT_EQ(credentialPath("bridge.password"),
        "/run/credentials/quorix4600-mqtt.service/bridge.password");
    EXPECT_EQ(credentialPath("/home/me/bridge.password"), "/home/me/bridge.password");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(
        credentialPath("no-such-credential-here.password"), "no-such-credential-here.password");
    EXPECT_EQ(credentialPath("./bridge.password"), "./bridge.password");
    if (saved)
        ::setenv("CREDENTIALS_DIRECTORY", restore.c_str(), 1);
}

// Each kind's section takes its own keys past address and name: a meter its sensors', a gateway
// none; another key is refused with the keys the section knows.
TEST(ConfigTest, EachKindsSectionTakesItsOwnKeys)
{
    const struct {
        const char* section;
        const char* key;
        const char* fault; // nullptr: taken
    } cases[] = {
        { "meter", "sensor1.unit = W", nullptr },
        { "meter", "sensor8.precision = 2", nullptr },
        { "meter", "sensor9.unit = W",
            "f:3: sensor9.unit: unknown key in a [meter:ID] section (known: address, name, "
            "sensor1..sensor8 .unit, .device_class, .state_class, .precision)" },
        { "meter", "sensor1.colour = red",
            "f:3: sensor1.colour: unknown key (a sensor takes unit, device_class, state_class, "
            "precision)" },
        { "gateway", "sensor1.unit = W",
            "f:3: sensor1.unit: unknown key in a [gateway:ID] section (known: address, name)" },
        { "gateway", "name = Hall", nullptr },
    };
    for (const auto& c : cases) {
        const std::string text
            = std::string("[") + c.section + ":d]\naddress = 10.0.0.5\n" + c.key + "\n";
        const ConfigResult r = parseConfig(text, "f");
        if (!c.fault) {
            EXPECT_TRUE(r.ok()) << c.key << ": " << r.message();
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.section << " " << c.key;
        EXPECT_EQ(r.message(), c.fault);
    }
}
