/*
 * Keeps, for each thread, the waits its probe sockets go through: those given to setCurrent, or
 * blocking ones when there are none.
 */
#include "exporter/ProbeWaits.h"

#include <chrono>
#include <thread>

namespace {

class BlockingWaits final : public ProbeWaits {
public:
    bool waitFor(int fd, short events, int timeoutMs) override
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
    bool waitFor(int fd, short events, int timeoutMs) override
    {
        return ProbeWaits::current().waitFor(fd, events, timeoutMs);
    }
};

// Not owned here: whoever sets it must clear or replace it before the object goes, or current()
// would hand out a dangling reference.
thread_local ProbeWaits* inForce = nullptr;

} // namespace

ProbeWaits& ProbeWaits::current()
{
    static BlockingWaits blocking;
    return inForce ? *inForce : blocking;
}

void ProbeWaits::setCurrent(ProbeWaits* waits)
{
    inForce = waits;
}

ProbeWaits* ProbeWaits::currentOrNull()
{
    return inForce;
}

Connector& probeConnector()
{
    // Declared first, so that it outlives the connector built on it.
    static CurrentWaiter waiter;
    static TcpConnector connector(waiter);
    return connector;
}
