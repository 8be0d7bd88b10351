/*
 * Counts each address's failures in a row and turns the count into a delay for the caller to
 * apply; nothing here sleeps. The map is guarded by the mutex, and its size is mirrored in an
 * atomic.
 */
#include "exporter/AuthBrake.h"

#include <algorithm>

std::chrono::milliseconds AuthBrake::failed(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto it = runs_.find(address);
    if (it == runs_.end()) {
        makeRoom(now);
        it = runs_.emplace(address, Run {}).first;
        remembered_ = runs_.size();
    }
    Run& run = it->second;
    if (now - run.last > kForgetAfter)
        run.failures = 0;
    run.last = now;
    // The cap keeps the shift below small. Delays run 250, 500, 1000 ms and so on; the sixth
    // failure reaches 8000, where they stay.
    run.failures = std::min(run.failures + 1, 16);
    const auto delay = kFirstDelay * (1LL << (run.failures - 1));
    return std::min<std::chrono::milliseconds>(delay, kMaxDelay);
}

void AuthBrake::passed(const std::string& address)
{
    // With no failures on record there is nothing to erase, and the lock is skipped.
    if (remembered_ == 0)
        return;
    std::lock_guard lock(mutex_);
    runs_.erase(address);
    remembered_ = runs_.size();
}

void AuthBrake::makeRoom(Clock::time_point now)
{
    if (runs_.size() < kMaxAddresses)
        return;
    std::erase_if(
        runs_, [now](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    // No entry was stale, so an arbitrary one makes way and the map stays within its bound.
    if (runs_.size() >= kMaxAddresses)
        runs_.erase(runs_.begin());
}
