// What a probe request may name: its parameters, and the addresses the allow list lets through.
#include "exporter/ProbeRequest.h"

#include "exporter/AllowList.h"
#include "exporter/Probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Gives the address in network byte order, as inet_pton writes it. The text has to be plain dotted
// decimal; names are not looked up.
in_addr address(const char* text)
{
    in_addr a {};
    inet_pton(AF_INET, text, &a);
    return a;
}

} // namespace

// Each bad row has one fault and names a fragment of the reason it must give. The good rows sit
// right at the limits, such as 253 bytes or ports 1 and 65535, so a bound that is off by one shows
// up.
TEST(ProbeRequestTest, BadParametersAreRefusedWithTheirReason)
{
    using P = std::optional<std::string>;
    const struct {
        P target, device;
        const char* reason; // a part of it; nullptr when the request is good
    } cases[] = {
        { std::nullopt, "meter", "'target' is missing" },
        { "", "meter", "'target' is empty" },
        { std::string(254, 'a'), "meter", "longer than 253 bytes" },
        { std::string(253, 'a'), "meter", nullptr },
        { "192.168.1.2 ", "meter", "blank" },
        { "192.168.1.2\t", "meter", "blank" },
        { "a\x01", "meter", "control character" },
        { "192.168.1.2/xml", "meter", "holds '/'" },
        { "192.168.1.2?x", "meter", "holds '?'" },
        { "192.168.1.2#x", "meter", "holds '#'" },
        { "user@192.168.1.2", "meter", "holds '@'" },
        { "192.168.1.2:0", "meter", "port '0'" },
        { "192.168.1.2:65536", "meter", "port '65536'" },
        { "192.168.1.2:", "meter", "port ''" },
        { "192.168.1.2:8o", "meter", "port '8o'" },
        { "192.168.1.2:-1", "meter", "port '-1'" },
        { "192.168.1.2:1", "meter", nullptr },
        { "192.168.1.2:65535", "gateway", nullptr },
        { ":80", "meter", "no host" },
        { "::1", "meter", "more than one ':'" },
        { "[::1]:80", "meter", "is an IPv6 address; devices have IPv4" },
        { "meter.lan", std::nullopt, "'device' is missing" },
        { "meter.lan", "Meter", "'device' must be" },
        { "meter.lan", "", "'device' must be" },
    };
    for (const auto& c : cases) {
        const auto r = parseProbeRequest(c.target, c.device);
        // Cut to 30 bytes so that the rows with 253 and 254 letters don't flood a failure message.
        const std::string shown = c.target ? c.target->substr(0, 30) : "(none)";
        if (!c.reason) {
            EXPECT_TRUE(r.ok()) << shown;
            continue;
        }
        // Has to be an ASSERT: the lines below read the failure, which a good result doesn't have.
        ASSERT_FALSE(r.ok()) << shown;
        const BadProbeRequest* bad = &r.failure();
        EXPECT_NE(bad->reason.find(c.reason), std::string::npos) << shown << ": " << bad->reason;
        // The reason must stay on one line, whatever the target contained.
        EXPECT_EQ(bad->reason.find('\n'), std::string::npos);
    }
}

// Without a colon the port is 80; with one, the text before it is the host and the number after it
// the port.
TEST(ProbeRequestTest, TargetsGiveHostPortAndDevice)
{
    const auto a = parseProbeRequest("192.168.1.2", "meter").value();
    EXPECT_EQ(a.host, "192.168.1.2");
    EXPECT_EQ(a.port, 80);
    EXPECT_EQ(a.device, DeviceKind::Meter);
    const auto b = parseProbeRequest("gw.lan:8080", "gateway").value();
    EXPECT_EQ(b.host, "gw.lan");
    EXPECT_EQ(b.port, 8080);
    EXPECT_EQ(b.device, DeviceKind::Gateway);
    // The host as the query gave it, and for the poll as the window's address field would hold it.
    const auto umlaut = parseProbeRequest("k\xc3\xbc"
                                          "che",
        "meter")
                            .value();
    // The parsed host keeps the two UTF-8 bytes c3 bc of the query.
    EXPECT_EQ(umlaut.host,
        "k\xc3\xbc"
        "che");
    // For the poll the same letter is the single Windows-1252 byte fc. The literals are split
    // because the c of "che" would otherwise extend the hex escape.
    EXPECT_EQ(pollTargetOf(umlaut).host,
        "k\xfc"
        "che");
}

TEST(ProbeRequestTest, TheAllowListLetsThroughItsRangesOnly)
{
    const auto defaults = *AllowList::parse(AllowList::kDefault);
    const auto some = *AllowList::parse("192.168.7.0/24,10.1.2.3,0.0.0.0/32");
    const auto any = *AllowList::parse("any");
    // Rows hold references to the lists above, which therefore have to be named locals that
    // outlive the table.
    const struct {
        const AllowList& list;
        const char* address;
        bool allowed;
    } cases[] = {
        { defaults, "127.0.0.1", true },
        { defaults, "127.255.255.254", true },
        { defaults, "10.0.0.0", true },
        { defaults, "10.255.255.255", true },
        { defaults, "11.0.0.1", false },
        { defaults, "172.16.0.1", true },
        { defaults, "172.31.255.255", true },
        { defaults, "172.15.255.255", false },
        { defaults, "172.32.0.0", false },
        { defaults, "192.168.0.1", true },
        { defaults, "192.169.0.1", false },
        { defaults, "169.254.1.1", true },
        { defaults, "169.253.1.1", false },
        { defaults, "8.8.8.8", false },
        { defaults, "0.0.0.0", false },
        { defaults, "255.255.255.255", false },
        { some, "192.168.7.200", true },
        { some, "192.168.8.1", false },
        { some, "10.1.2.3", true },
        { some, "10.1.2.4", false },
        { some, "127.0.0.1", false },
        { any, "8.8.8.8", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.list.allows(address(c.address)), c.allowed)
            << c.address << " in " << c.list.text();

    // One bad entry makes the whole list invalid; nothing is skipped or trimmed. Even a trailing
    // comma or blank is refused, and "any" can't be combined with a range.
    for (const char* bad : { "", "any,10.0.0.0/8", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8",
             "10.0.0.0/8,", "10.0.0.0/-1", "fe80::/10", "10.0.0.0/8 " })
        EXPECT_FALSE(AllowList::parse(bad)) << "'" << bad << "'";
    // Prefix length 0 matches every address. It deserves its own check because a mask made by
    // shifting a 32-bit value by 32 is undefined in C++.
    EXPECT_TRUE(AllowList::parse("0.0.0.0/0")->allows(address("8.8.8.8")));
}

// The deadline is the header's seconds less 250 ms, held between 1 and 4000 ms. "4" gives 4000 -
// 250 = 3750 and "0.26" gives 10, while "0.1" would fall to -150 and becomes 1. From 4.25 s
// upwards the cap decides. A header that is missing, zero, negative or not a plain finite number
// leaves the full 4000.
TEST(ProbeRequestTest, PrometheusScrapeTimeoutShortensTheDeadline)
{
    using H = std::optional<std::string>;
    const struct {
        H header;
        int ms;
    } cases[] = {
        { std::nullopt, 4000 },
        { "10", 4000 },
        { "4.25", 4000 },
        { "4", 3750 },
        { "0.5", 250 },
        { "0.26", 10 },
        { "0.25", 1 },
        { "0.1", 1 },
        { "0", 4000 },
        { "-3", 4000 },
        { "abc", 4000 },
        { "3s", 4000 },
        { "nan", 4000 },
        { "inf", 4000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(probeDeadlineMs(c.header), c.ms) << c.header.value_or("(none)");
}
