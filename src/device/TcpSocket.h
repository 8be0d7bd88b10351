// An IPv4 TCP connection. Failures raise SocketError in the Windows socket numbering.
#pragma once

#include "device/Connection.h"

#include <cstdint>
#include <memory>
#include <string_view>

class TcpSocket : public Connection {
public:
    // Waits at most timeoutMs (negative: the system's own time-out) for the connect; raises
    // socket error 10060 when that passes first.
    static std::unique_ptr<TcpSocket> connect(in_addr address, uint16_t port, int timeoutMs,
        SocketWaiter& waiter = PollWaiter::instance());
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void writeAll(std::string_view bytes, int timeoutMs) override;
    size_t read(char* buf, size_t size, int timeoutMs) override;
    IdleState idleState() const override;

private:
    TcpSocket(SocketHandle fd, SocketWaiter& waiter)
        : fd_(fd)
        , waiter_(waiter)
    {
    }
    // Waits for `events` on the socket; false when timeoutMs passes first.
    bool waitFor(short events, int timeoutMs) const
    {
        return waiter_.waitFor(fd_, events, timeoutMs);
    }
    SocketHandle fd_;
    SocketWaiter& waiter_;
    // Set by a write: the answer cannot be there yet, so the next read waits before it reads.
    bool awaitingAnswer_ = false;
};
