// The --max-probes slots: a probe holds one while it runs, and the slots held are the probes in
// flight, so the two can never disagree.
#pragma once

#include "device/Waits.h"
#include "exporter/Limits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

class ProbeSlots {
public:
    static constexpr int kMaxSlots = exporter_limits::kMaxProbes;

    // One slot or none, given back when it goes out of scope.
    class Held {
    public:
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held(Held&& other) noexcept
            : slots_(std::exchange(other.slots_, nullptr))
        {
        }
        Held& operator=(Held&&) = delete;
        ~Held() { release(); }
        explicit operator bool() const { return slots_ != nullptr; }
        void release()
        {
            if (slots_)
                std::exchange(slots_, nullptr)->release();
        }

    private:
        friend class ProbeSlots;
        explicit Held(ProbeSlots* slots)
            : slots_(slots)
        {
        }
        ProbeSlots* slots_;
    };

    explicit ProbeSlots(int count)
        : free_(count)
    {
    }

    // A slot, or none when none came free within `wait`. On a fiber the wait hands the loop's
    // thread back; the slots freed go first to the fibers, longest waiting first.
    Held tryAcquireFor(std::chrono::milliseconds wait)
    {
        if (!acquire(wait))
            return Held(nullptr);
        inFlight_.fetch_add(1);
        return Held(this);
    }
    int inFlight() const { return inFlight_.load(); }

private:
    struct FiberWaiter;

    bool acquire(std::chrono::milliseconds wait);
    bool acquireOnFiber(std::chrono::milliseconds wait);
    void release();

    // A count under a lock rather than std::counting_semaphore, whose try_acquire on a count of
    // 0 yields the processor a dozen times, a system call each, before it says no.
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    std::deque<std::shared_ptr<FiberWaiter>> fiberWaiters_;
    std::atomic<int> inFlight_ { 0 };
};
