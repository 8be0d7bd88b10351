// The --max-probes slots: a probe holds one while it runs, and the slots held are the probes in
// flight, so the two can never disagree.
#pragma once

#include "exporter/ProbeWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <utility>

class ProbeSlots {
public:
    static constexpr int kMaxSlots = 4096;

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

    // A slot, or none when none came free within `wait`.
    Held tryAcquireFor(std::chrono::milliseconds wait)
    {
        if (!acquire(wait))
            return Held(nullptr);
        inFlight_.fetch_add(1);
        return Held(this);
    }
    int inFlight() const { return inFlight_.load(); }

private:
    // How often a fiber looks for a free slot: a fiber must not block the loop's thread on the
    // semaphore, and slots are all taken only under overload.
    static constexpr int kFiberRetryMs = 5;

    bool acquire(std::chrono::milliseconds wait)
    {
        ProbeWaits* fiber = ProbeWaits::currentOrNull();
        if (!fiber)
            return free_.try_acquire_for(wait);
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!free_.try_acquire()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0
                || !fiber->sleepFor(std::min<int>(kFiberRetryMs, static_cast<int>(left.count()))))
                return false;
        }
        return true;
    }

    void release()
    {
        inFlight_.fetch_sub(1);
        free_.release();
    }

    std::counting_semaphore<kMaxSlots> free_;
    std::atomic<int> inFlight_ { 0 };
};
