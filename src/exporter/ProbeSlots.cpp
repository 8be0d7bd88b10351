/*
 * Hands out the slots in two ways: a plain thread sleeps on the condition variable until the count
 * is above 0, while a fiber that finds none free queues a waiter of its own and is granted a slot
 * directly.
 */
#include "exporter/ProbeSlots.h"

#include <algorithm>

struct ProbeSlots::FiberWaiter {
    WakeSignal wake;
    bool granted = false; // under the slots' mutex
};

bool ProbeSlots::acquire(std::chrono::milliseconds wait)
{
    if (Waits::currentOrNull())
        return acquireOnFiber(wait);
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; }))
        return false;
    --free_;
    return true;
}

bool ProbeSlots::acquireOnFiber(std::chrono::milliseconds wait)
{
    std::shared_ptr<FiberWaiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (free_ > 0) {
            --free_;
            return true;
        }
        waiter = std::make_shared<FiberWaiter>();
        if (!waiter->wake.usable() || wait.count() <= 0)
            return false;
        fiberWaiters_.push_back(waiter);
    }
    waiter->wake.waitFor(static_cast<int>(wait.count()));
    std::lock_guard lock(mutex_);
    // `granted` decides, not how the wait ended: release() may grant the slot after the wait times
    // out but before this lock, and ignoring that would lose the slot.
    if (waiter->granted)
        return true;
    // Not granted means still queued, as release() changes both under the mutex, so the find
    // succeeds.
    fiberWaiters_.erase(std::find(fiberWaiters_.begin(), fiberWaiters_.end(), waiter));
    return false;
}

void ProbeSlots::release()
{
    // Counted down before the slot can be taken again, so inFlight() does not exceed the slots.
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
    next->wake.give();
}
