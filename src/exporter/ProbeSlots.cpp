#include "exporter/ProbeSlots.h"

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct ProbeSlots::FiberWaiter {
    FiberWaiter()
        : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~FiberWaiter()
    {
        if (wake >= 0)
            ::close(wake);
    }
    FiberWaiter(const FiberWaiter&) = delete;
    FiberWaiter& operator=(const FiberWaiter&) = delete;

    const int wake;
    bool granted = false; // under the slots' mutex
};

bool ProbeSlots::acquire(std::chrono::milliseconds wait)
{
    ProbeWaits* fiber = ProbeWaits::currentOrNull();
    if (fiber)
        return acquireOnFiber(*fiber, wait);
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; }))
        return false;
    --free_;
    return true;
}

bool ProbeSlots::acquireOnFiber(ProbeWaits& fiber, std::chrono::milliseconds wait)
{
    std::shared_ptr<FiberWaiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (free_ > 0) {
            --free_;
            return true;
        }
        waiter = std::make_shared<FiberWaiter>();
        if (waiter->wake < 0 || wait.count() <= 0)
            return false;
        fiberWaiters_.push_back(waiter);
    }
    fiber.waitFor(waiter->wake, POLLIN, static_cast<int>(wait.count()));
    std::lock_guard lock(mutex_);
    if (waiter->granted)
        return true;
    fiberWaiters_.erase(std::find(fiberWaiters_.begin(), fiberWaiters_.end(), waiter));
    return false;
}

void ProbeSlots::release()
{
    inFlight_.fetch_sub(1);
    std::lock_guard lock(mutex_);
    if (fiberWaiters_.empty()) {
        ++free_;
        freed_.notify_one();
        return;
    }
    // The slot goes to the fiber that has waited longest, without passing through the count.
    const std::shared_ptr<FiberWaiter> next = fiberWaiters_.front();
    fiberWaiters_.pop_front();
    next->granted = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(next->wake, &one, sizeof one);
}
