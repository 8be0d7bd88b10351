// Turns the text of an address field into the IPv4 address to connect to.
#pragma once

#include "device/Sockets.h"

#include <optional>
#include <string>

class NameResolver {
public:
    virtual ~NameResolver() = default;
    // The first IPv4 address of `name`, or nothing when the lookup fails.
    virtual std::optional<in_addr> lookup(const std::string& name) = 0;
};

// getaddrinfo, IPv4 only.
class SystemResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string& name) override;
    static SystemResolver& instance();
};

// Four dot-separated decimal numbers 0..255. Leading zeros are decimal: "020" is 20, where
// inet_aton would read octal 16.
std::optional<in_addr> parseDottedDecimal(const std::string& text);

// "LOCALHOST" in any letter case is 127.0.0.1, dotted decimal is taken as it stands, anything
// else goes to `resolver`. Raises SocketError 11001 when that lookup fails.
in_addr resolveDeviceAddress(const std::string& host, NameResolver& resolver);
