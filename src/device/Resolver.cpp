/*
 * Turns host text into an IPv4 address, trying the readings that need no lookup first: localhost,
 * then dotted decimal, then the resolver. Text the strict parser refuses, such as "1.2.3", is
 * therefore passed on as a name.
 */
#include "device/Resolver.h"

#include "text/Ascii.h"
#include "text/Errors.h"

std::optional<in_addr> SystemResolver::lookup(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    // On Windows getaddrinfo fails until Winsock has been started.
    startSockets();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    // Copied out before freeaddrinfo releases the list that holds it.
    in_addr addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return addr;
}

SystemResolver& SystemResolver::instance()
{
    static SystemResolver resolver;
    return resolver;
}

std::optional<in_addr> parseDottedDecimal(const std::string& text)
{
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        unsigned part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            // Checked after each digit, so a long run of digits is refused before part can
            // overflow.
            if (part > 255)
                return std::nullopt;
            ++i;
        }
        if (i == start)
            return std::nullopt;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i == text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    in_addr addr {};
    addr.s_addr = htonl(value);
    return addr;
}

in_addr resolveDeviceAddress(const std::string& host, NameResolver& resolver)
{
    if (equalsIgnoreCase(host, "localhost")) {
        in_addr addr {};
        addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    if (auto addr = parseDottedDecimal(host))
        return *addr;
    if (auto addr = resolver.lookup(host))
        return *addr;
    throw SocketError(SocketError::kHostNotFound);
}
