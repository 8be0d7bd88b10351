// The seam the HTTP client opens its connections through: TCP sockets in the program, scripted
// connections in memory for tests and fuzzing.
#pragma once

#include "device/ByteStream.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string_view>

class Connection : public ByteStream {
public:
    enum class IdleState {
        Open, // nothing waiting: a request may go out on it
        Closed, // the peer closed or reset it
        BytesWaiting, // the peer sent bytes nobody asked for: out of step
    };
    // Sends all of `bytes`. Raises SocketError, or ReadTimeoutError when the peer takes nothing
    // within timeoutMs.
    virtual void writeAll(std::string_view bytes, int timeoutMs) = 0;
    // Never blocks.
    virtual IdleState idleState() const = 0;
};

class Connector {
public:
    virtual ~Connector() = default;
    // Raises SocketError; socket error 10060 when the connect takes longer than timeoutMs.
    virtual std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) = 0;
};

// Opens TCP connections.
class TcpConnector : public Connector {
public:
    std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) override;
    static TcpConnector& instance();
};
