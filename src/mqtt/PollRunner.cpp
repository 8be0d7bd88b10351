/*
 * Polls devices in a pool, as their schedule makes them due. startDue() queues a job for each due
 * device and returns their indexes without waiting; each result reaches done_ from inside its job.
 */
#include "mqtt/PollRunner.h"

#include <algorithm>

PollOutcome pollTarget(const PollTarget& target, const PollSettings& settings)
{
    return pollDevice(target, settings);
}

// The sizes come from targets_, since the parameter has been moved from.
PollRunner::PollRunner(std::vector<PollTarget> targets, PollSettings settings,
    std::chrono::milliseconds interval, Clock::time_point start, Done done)
    : targets_(std::move(targets))
    , settings_(settings)
    , done_(std::move(done))
    , schedule_(targets_.size(), interval, start)
    , pool_(std::min<size_t>(kMaxParallelPolls, targets_.size()))
{
}

std::vector<size_t> PollRunner::startDue(Clock::time_point now)
{
    std::vector<size_t> due = schedule_.takeDue(now);
    for (const size_t device : due)
        pool_.enqueue([this, device] { done_(device, pollTarget(targets_[device], settings_)); });
    return due;
}
