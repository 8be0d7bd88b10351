// When each device is polled: the first polls spread over one interval, so that many devices do
// not all start at once; then one interval after the last was due, or at once when a poll ran
// past it. A device is never polled twice at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

class PollSchedule {
public:
    using Clock = std::chrono::steady_clock;

    PollSchedule(size_t devices, std::chrono::milliseconds interval, Clock::time_point start);

    // The earliest time a device is due, if any is waiting.
    std::optional<Clock::time_point> nextDue() const;
    // The devices due by `now` whose last poll has ended; each is polling from here on.
    std::vector<size_t> takeDue(Clock::time_point now);
    // The device's poll ended at `now`.
    void finished(size_t device, Clock::time_point now);
    bool polling(size_t device) const { return devices_[device].polling; }

private:
    struct Device {
        Clock::time_point due {};
        bool polling = false;
    };
    using Slot = std::pair<Clock::time_point, size_t>;

    std::chrono::milliseconds interval_;
    std::vector<Device> devices_;
    std::priority_queue<Slot, std::vector<Slot>, std::greater<>> queue_;
};
