/*
 * Keeps one Waits pointer per thread and sends socket waits to it, or to a shared blocking
 * implementation when none is set. The connector at the end hands its sockets a waiter that looks
 * the pointer up at each wait, so a connection follows whatever is in force on the thread using
 * it.
 */
#include "device/Waits.h"

#include <chrono>
#include <thread>

namespace {

class BlockingWaits final : public Waits {
public:
    bool waitFor(SocketHandle fd, short events, int timeoutMs) override
    {
        return PollWaiter::instance().waitFor(fd, events, timeoutMs);
    }
    bool sleepFor(int ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
};

// Asks for the waits in force at the moment of each wait, not at the connect.
class CurrentWaiter final : public SocketWaiter {
public:
    bool waitFor(SocketHandle fd, short events, int timeoutMs) override
    {
        return Waits::current().waitFor(fd, events, timeoutMs);
    }
};

// Not owned: whoever sets it keeps the object alive until it is replaced.
thread_local Waits* inForce = nullptr;

} // namespace

Waits& Waits::current()
{
    static BlockingWaits blocking;
    return inForce ? *inForce : blocking;
}

void Waits::setCurrent(Waits* waits)
{
    inForce = waits;
}

Waits* Waits::currentOrNull()
{
    return inForce;
}

Connector& waitingConnector()
{
    static CurrentWaiter waiter;
    static TcpConnector connector(waiter);
    return connector;
}
