#include "device/Waits.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

class BlockingWaits final : public Waits {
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
        return Waits::current().waitFor(fd, events, timeoutMs);
    }
};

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

WakeSignal::WakeSignal()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeSignal::~WakeSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeSignal::give()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeSignal::waitFor(int timeoutMs) const
{
    Waits::current().waitFor(fd_, POLLIN, timeoutMs);
}

void WakeSignal::take()
{
    uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) { }
}
