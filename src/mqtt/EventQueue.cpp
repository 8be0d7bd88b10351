/*
 * Carries events from the posting threads to the bridge's one thread. Each change of the queue is
 * made under the mutex and the signal is given after the lock is let go, so a woken reader need
 * not wait for the poster. The reader calls takeWake() before takeBatch(): the other way round, an
 * event posted between the two would lose its signal.
 */
#include "mqtt/EventQueue.h"

#include <cerrno>
#include <utility>

// errno is read at once, before another call can change it; wake_ is declared first and so is
// built first.
EventQueue::EventQueue()
    : wakeErrno_(wake_.usable() ? 0 : errno)
{
}

void EventQueue::takeWake()
{
    wakePending_ = false;
    wake_.take();
}

void EventQueue::post(BridgeEvent e)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    wakeUp();
}

void EventQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp();
}

void EventQueue::refuse(std::string why)
{
    {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(why);
        // Reason and stop are set under one lock, so a reader that finds this stop finds the
        // reason too.
        stopping_ = true;
    }
    wakeUp();
}

// One give wakes the thread for every event posted until it next looks.
void EventQueue::wakeUp()
{
    if (wake_.usable() && !wakePending_.exchange(true))
        wake_.give();
}

std::optional<std::deque<BridgeEvent>> EventQueue::takeBatch()
{
    std::lock_guard lock(mutex_);
    // Once stopped, the events stay queued, so that takeAcknowledgement() can still search them.
    if (stopping_)
        return std::nullopt;
    return std::exchange(events_, {});
}

std::optional<std::string> EventQueue::refusal() const
{
    std::lock_guard lock(mutex_);
    return refusal_;
}

bool EventQueue::takeAcknowledgement(int mid, std::optional<ConnectionId> connection)
{
    std::lock_guard lock(mutex_);
    bool acked = false;
    for (const BridgeEvent& e : events_) {
        const auto* link = std::get_if<LinkEvent>(&e);
        const auto* a = link ? std::get_if<BrokerAcknowledged>(link) : nullptr;
        if (a && a->mid == mid && a->connection == connection)
            acked = true;
    }
    events_.clear();
    return acked;
}
