// The seam the HTTP client opens its connections through: TCP sockets in the program, scripted
// connections in memory for tests and fuzzing.
#pragma once

#include "device/ByteStream.h"
#include "device/Sockets.h"

#include <cstdint>
#include <memory>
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

// What a socket's waits go through: poll() (WSAPoll) on the calling thread, unless a program hands
// them to an event loop of its own.
class SocketWaiter {
public:
    virtual ~SocketWaiter() = default;
    // Waits for `events` (POLLIN, POLLOUT) on fd, at most timeoutMs (negative: no bound); false
    // when the time ran out first. Raises SocketError.
    virtual bool waitFor(SocketHandle fd, short events, int timeoutMs) = 0;
};

class PollWaiter : public SocketWaiter {
public:
    bool waitFor(SocketHandle fd, short events, int timeoutMs) override;
    static PollWaiter& instance();
};

class Connector {
public:
    virtual ~Connector() = default;
    // Raises SocketError; socket error 10060 when the connect takes longer than timeoutMs.
    virtual std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) = 0;
};

// Opens TCP connections, whose waits go through `waiter`.
class TcpConnector : public Connector {
public:
    explicit TcpConnector(SocketWaiter& waiter = PollWaiter::instance())
        : waiter_(waiter)
    {
    }
    std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) override;
    static TcpConnector& instance();

private:
    SocketWaiter& waiter_;
};
