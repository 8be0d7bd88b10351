// The program's one connector and waiter, over the platform's TcpSocket.
#include "device/Connection.h"
#include "device/TcpSocket.h"

std::unique_ptr<Connection> TcpConnector::open(in_addr address, uint16_t port, int timeoutMs)
{
    return TcpSocket::connect(address, port, timeoutMs, waiter_);
}

PollWaiter& PollWaiter::instance()
{
    static PollWaiter waiter;
    return waiter;
}

TcpConnector& TcpConnector::instance()
{
    static TcpConnector connector;
    return connector;
}
