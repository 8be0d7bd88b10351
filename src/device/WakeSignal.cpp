/*
 * A wake-up built on an eventfd counter: giving adds to it, which makes the descriptor readable,
 * and taking resets it.
 */
#include "device/Waits.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WakeSignal::WakeSignal()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , giveEnd_(fd_)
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
    [[maybe_unused]] const ssize_t n = ::write(giveEnd_, &one, sizeof one);
}

void WakeSignal::waitFor(int timeoutMs) const
{
    Waits::current().waitFor(fd_, POLLIN, timeoutMs);
}

void WakeSignal::take()
{
    // One read returns the whole count and zeroes it, so several gives end in a single take. With
    // nothing given, the non-blocking read fails at once.
    uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) { }
}
