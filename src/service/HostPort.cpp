/*
 * Splits an address text into host and port, then checks the port against the caller's rule. The
 * bracketed form and the plain form are cut apart differently but meet in withPort(), which fills
 * in the default port and checks the range. Device addresses go through the same parser, with
 * their own refusals of IPv6 before and after it.
 */
#include "service/HostPort.h"

#include "device/HttpClient.h"

#include <algorithm>

namespace {

constexpr size_t kMaxPortDigits = 5;
constexpr std::string_view kDevicesAreIPv4 = "devices have IPv4 addresses or names";

std::optional<unsigned> portNumber(std::string_view digits)
{
    // Five digits reach at most 99999, so the sum below cannot overflow; the range is left to the
    // caller. Leading zeros count too: "000080" is refused.
    if (digits.empty() || digits.size() > kMaxPortDigits)
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// A missing port and an empty one differ: "host" takes the default if the rule has one, while
// "host:" passes an empty text that portNumber() refuses.
Result<HostPort> withPort(std::string host, std::optional<std::string_view> port, PortRule rule)
{
    if (!port) {
        if (!rule.defaultPort)
            return Failure { "has no port: give HOST:PORT" };
        return HostPort { std::move(host), *rule.defaultPort };
    }
    const auto value = portNumber(*port);
    // The upper bound is also what keeps the cast to uint16_t below from losing bits.
    if (!value || *value < rule.lowest || *value > 65535)
        return Failure { "has port '" + std::string(*port) + "': it must be a number from "
            + std::to_string(rule.lowest) + " to 65535" };
    return HostPort { std::move(host), static_cast<uint16_t>(*value) };
}

} // namespace

Result<HostPort> parseHostPort(std::string_view text, PortRule rule)
{
    if (text.empty())
        return Failure { "is empty" };
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return Failure { "has no ']' after its IPv6 address" };
        // For "[::1]:80" the bracket closes at 4, so the host is the 3 characters "::1" and the
        // rest is ":80", whose port is "80".
        const std::string_view host = text.substr(1, close - 1);
        // A colon is the only thing asked of the address here; its form is not checked further.
        if (host.find(':') == std::string_view::npos)
            return Failure { "holds '" + std::string(host)
                + "' in brackets, which is no IPv6 address" };
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return Failure { "has '" + std::string(rest) + "' after its IPv6 address" };
        return withPort(
            std::string(host), rest.empty() ? std::nullopt : std::optional(rest.substr(1)), rule);
    }
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    if (colons > 1)
        return Failure {
            "holds more than one ':'; write an IPv6 address in brackets, [ADDR]:PORT"
        };
    const size_t colon = text.find(':');
    if (colon == 0)
        return Failure { "has no host before its port" };
    return withPort(std::string(text.substr(0, colon)),
        colon == std::string_view::npos ? std::nullopt : std::optional(text.substr(colon + 1)),
        rule);
}

Result<HostPort> parseDeviceAddress(std::string_view text)
{
    // Checked before parsing, since parseHostPort() would advise brackets, a form that is refused
    // for devices anyway.
    if (!text.empty() && text.front() != '[' && std::count(text.begin(), text.end(), ':') > 1)
        return Failure { "holds more than one ':'; " + std::string(kDevicesAreIPv4) };
    Result<HostPort> parsed = parseHostPort(text, PortRule { HttpClient::kDevicePort, 1 });
    // Only a bracketed address can still bring a colon in the host this far.
    if (parsed && parsed->host.find(':') != std::string::npos)
        return Failure { "is an IPv6 address; " + std::string(kDevicesAreIPv4) };
    return parsed;
}

std::string formatHostPort(std::string_view host, uint16_t port)
{
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}
