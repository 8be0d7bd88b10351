// Where a probe request goes as it comes in: it starts at once while the slots go round and none
// waits before it; past them it waits behind the ones queued before it; past the queue's bound, or
// once the oldest has waited the longest a client would, it is refused at once. The queue's policy
// only: the server holds one a loop, with its requests as the items.
#pragma once

#include "exporter/Limits.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

enum class ProbeAdmission { Start, Queue, Refuse };

template <typename Item> class ProbeQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Bounds {
        size_t maxProbes = exporter_limits::kDefaultMaxProbes; // running at once before any waits
        size_t maxQueued = exporter_limits::kMaxQueuedProbes;
        std::chrono::milliseconds maxWait = exporter_limits::kMaxQueueWait;
    };

    explicit ProbeQueue(Bounds bounds)
        : bounds_(bounds)
    {
    }

    // A request arriving `at`, with `running` probes under way: where it goes. Queue and Start
    // leave the taking to the caller (push(), or a start of its own).
    ProbeAdmission admit(Clock::time_point at, size_t running) const
    {
        if (waiting_.empty() && running <= bounds_.maxProbes)
            return ProbeAdmission::Start;
        if (waiting_.size() >= bounds_.maxQueued
            || (!waiting_.empty() && at - waiting_.front().arrived > bounds_.maxWait))
            return ProbeAdmission::Refuse;
        return ProbeAdmission::Queue;
    }
    void push(Item item, Clock::time_point at) { waiting_.push_back({ std::move(item), at }); }
    // The oldest, first.
    std::optional<Item> pop()
    {
        if (waiting_.empty())
            return std::nullopt;
        Item item = std::move(waiting_.front().item);
        waiting_.pop_front();
        return item;
    }
    bool empty() const { return waiting_.empty(); }
    size_t size() const { return waiting_.size(); }

private:
    struct Waiting {
        Item item;
        Clock::time_point arrived;
    };
    Bounds bounds_;
    std::deque<Waiting> waiting_;
};
