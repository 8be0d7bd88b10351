/*
 * Checks how address texts are split into host and port, and which part of the text a refusal
 * names. The tables differ in the rule they parse by: a default port, a required port, or the
 * stricter form for devices. Their rows all go through check(), which compares either the parts or
 * the refusal; the last test goes the other way, from the parts to the text.
 */
#include "service/HostPort.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    const char* host; // nullptr: refused
    // Not compared when the row expects a refusal; such rows hold 0.
    uint16_t port;
    const char* reason; // a part of the refusal
};

// The ASSERTs end this function and not the calling test, so a failed row does not keep the rows
// after it from being checked.
void check(const Case& c, const Result<HostPort>& r)
{
    if (!c.host) {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.message().find(c.reason), std::string::npos) << c.text << ": " << r.message();
        return;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
}

} // namespace

TEST(HostPortTest, AnAddressWithAnOptionalPort)
{
    // The rule gives 1883 when the text has no port and allows nothing below 1, so both ends of
    // the range, 1 and 65535, stand beside their refused neighbours 0 and 65536. "000001883" is
    // refused although its value would fit. An IPv6 address needs brackets, as its own colons
    // could not be told from the one before the port.
    const Case cases[] = {
        { "broker.lan", "broker.lan", 1883, nullptr },
        { "broker.lan:8883", "broker.lan", 8883, nullptr },
        { "10.0.0.1:1", "10.0.0.1", 1, nullptr },
        { "10.0.0.1:65535", "10.0.0.1", 65535, nullptr },
        { "[::1]", "::1", 1883, nullptr },
        { "[fe80::1]:8883", "fe80::1", 8883, nullptr },
        { "", nullptr, 0, "is empty" },
        { ":1883", nullptr, 0, "no host" },
        { "h:0", nullptr, 0, "port '0'" },
        { "h:65536", nullptr, 0, "port '65536'" },
        { "h:", nullptr, 0, "port ''" },
        { "h:8o", nullptr, 0, "port '8o'" },
        { "h:-1", nullptr, 0, "port '-1'" },
        { "h:000001883", nullptr, 0, "port '000001883'" },
        { "::1", nullptr, 0, "in brackets" },
        { "[::1", nullptr, 0, "no ']'" },
        { "[host]:80", nullptr, 0, "no IPv6 address" },
        { "[::1]x", nullptr, 0, "after its IPv6 address" },
        { "[::1]:x", nullptr, 0, "port 'x'" },
    };
    for (const Case& c : cases)
        check(c, parseHostPort(c.text, PortRule { uint16_t { 1883 }, 1 }));
}

TEST(HostPortTest, AListenAddressNeedsItsPortAndMayAskForAnyFreeOne)
{
    // Without a default, a missing port is an error. The lowest port is 0 here, which on binding
    // lets the system pick a free one.
    const Case cases[] = {
        { "127.0.0.1:9746", "127.0.0.1", 9746, nullptr },
        { "0.0.0.0:0", "0.0.0.0", 0, nullptr },
        { "[::]:9746", "::", 9746, nullptr },
        { "127.0.0.1", nullptr, 0, "no port" },
        { "[::1]", nullptr, 0, "no port" },
    };
    for (const Case& c : cases)
        check(c, parseHostPort(c.text, PortRule { std::nullopt, 0 }));
}

// The devices' client reaches IPv4 only: an IPv6 address is refused where it is written, not at
// every poll.
TEST(HostPortTest, ADeviceAddressIsANameOrIPv4)
{
    // No rule is passed: a text without a port gets 80, and port 0 is refused.
    const Case cases[] = {
        { "meter.lan", "meter.lan", 80, nullptr },
        { "192.168.1.20:8080", "192.168.1.20", 8080, nullptr },
        { "::1", nullptr, 0, "more than one ':'; devices have IPv4 addresses or names" },
        { "[::1]", nullptr, 0, "is an IPv6 address; devices have IPv4" },
        { "[::1]:80", nullptr, 0, "is an IPv6 address; devices have IPv4" },
        { "meter.lan:0", nullptr, 0, "port '0'" },
    };
    for (const Case& c : cases)
        check(c, parseDeviceAddress(c.text));
}

TEST(HostPortTest, FormattedWithBracketsAroundAnIPv6Address)
{
    EXPECT_EQ(formatHostPort("meter.lan", 80), "meter.lan:80");
    EXPECT_EQ(formatHostPort("::1", 1883), "[::1]:1883");
    // Parsing and formatting again must give back the same text, brackets included.
    for (const char* text : { "meter.lan:80", "[::1]:1883" }) {
        const auto r = parseHostPort(text, PortRule {});
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(formatHostPort(r->host, r->port), text);
    }
}
