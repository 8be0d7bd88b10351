/*
 * Keeps a min-heap of due times in which a device has one slot while it waits and none while it is
 * polled: takeDue removes the slot, and finished puts the next one in.
 */
#include "mqtt/PollSchedule.h"

#include <algorithm>

PollSchedule::PollSchedule(
    size_t devices, std::chrono::milliseconds interval, Clock::time_point start)
    : interval_(interval)
    , devices_(devices)
{
    const auto n = static_cast<long long>(devices);
    for (size_t i = 0; i < devices; ++i) {
        // Multiplied before it is divided: 4 devices over 1000 ms start at 0, 250, 500 and 750 ms.
        devices_[i].due
            = start + std::chrono::milliseconds(interval.count() * static_cast<long long>(i) / n);
        queue_.push({ devices_[i].due, i });
    }
}

std::optional<PollSchedule::Clock::time_point> PollSchedule::nextDue() const
{
    if (queue_.empty())
        return std::nullopt;
    return queue_.top().first;
}

std::vector<size_t> PollSchedule::takeDue(Clock::time_point now)
{
    std::vector<size_t> due;
    while (!queue_.empty() && queue_.top().first <= now) {
        const size_t i = queue_.top().second;
        queue_.pop();
        if (!devices_[i].polling) {
            devices_[i].polling = true;
            due.push_back(i);
        }
    }
    return due;
}

void PollSchedule::finished(size_t device, Clock::time_point now)
{
    Device& d = devices_[device];
    d.polling = false;
    // Rounds missed during a long poll are not made up; the next is due now.
    d.due = std::max(d.due + interval_, now);
    queue_.push({ d.due, device });
}
