// HOST:PORT as every program here reads and writes it: a name or IPv4 address, or an IPv6
// address in brackets, then an optional port. Devices are reached over IPv4 only, so their
// addresses refuse an IPv6 literal here rather than fail at every poll.
#pragma once

#include "service/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HostPort {
    std::string host; // without the brackets of an IPv6 address
    uint16_t port = 0;
};

struct PortRule {
    std::optional<uint16_t> defaultPort; // nothing: the port must be given
    uint16_t lowest = 1; // 0 where "any free port" is meant
};

// The failure reads after the text's own name: "has port 'x': it must be a number from 1 to
// 65535", "has no host before its port", "holds more than one ':'; ...".
Result<HostPort> parseHostPort(std::string_view text, PortRule rule);

// A device's address: HOST[:PORT] with port 80 by default; an IPv6 address is refused.
Result<HostPort> parseDeviceAddress(std::string_view text);

// "host:port", "[v6]:port".
std::string formatHostPort(std::string_view host, uint16_t port);
