// The bridge's polls: each device on its schedule, on a pool of threads of their own. A device
// that holds its poll (silent, or a name lookup that never answers) holds one thread until the
// poll's deadline, never the others' polls.
#pragma once

#include "mqtt/PollSchedule.h"
#include "service/WorkerPool.h"
#include "views/DevicePoll.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// At most this many polls run at once; a silent device holds only its own.
inline constexpr int kMaxParallelPolls = 64;

// One poll of one device, with every wait (the name lookup's too) inside the poll's deadline.
PollOutcome pollTarget(const PollTarget& target, const PollSettings& settings);

class PollRunner {
public:
    using Clock = std::chrono::steady_clock;
    // Called on a pool thread when a device's poll ends.
    using Done = std::function<void(size_t device, PollOutcome outcome)>;

    PollRunner(std::vector<PollTarget> targets, PollSettings settings,
        std::chrono::milliseconds interval, Clock::time_point start, Done done);

    std::optional<Clock::time_point> nextDue() const { return schedule_.nextDue(); }
    // Starts the polls due by `now`; the devices started.
    std::vector<size_t> startDue(Clock::time_point now);
    // The caller took the device's outcome at `now`: its next poll is scheduled from here.
    void finished(size_t device, Clock::time_point now) { schedule_.finished(device, now); }

private:
    const std::vector<PollTarget> targets_;
    const PollSettings settings_;
    const Done done_;
    PollSchedule schedule_;
    WorkerPool pool_; // last: it waits for the running polls, which use the members above
};
