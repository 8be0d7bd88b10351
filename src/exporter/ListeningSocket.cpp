#include "exporter/ListeningSocket.h"

#include "exporter/Limits.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

Result<int> listeningSocket(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return Failure { ::gai_strerror(rc) };
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        return Failure { std::strerror(error) };
    }
    // SO_REUSEADDR alone, so that a restart finds its port free at once; SO_REUSEPORT would let
    // a second exporter bind the same port and take half the connections instead of failing.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Inherited by every accepted connection. A TLS answer leaves as more than one record, and
    // Nagle's algorithm would hold the last one back until the client's delayed ACK, 40 ms.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const bool ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0
        && ::listen(fd, exporter_limits::kListenBacklog) == 0;
    const int error = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        ::close(fd);
        return Failure { std::strerror(error) };
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}
