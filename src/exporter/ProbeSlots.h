// The --max-probes slots: a probe holds one while it runs, and the slots held are the probes in
// flight, so the two can never disagree.
#pragma once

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
        if (!free_.try_acquire_for(wait))
            return Held(nullptr);
        inFlight_.fetch_add(1);
        return Held(this);
    }
    int inFlight() const { return inFlight_.load(); }

private:
    void release()
    {
        inFlight_.fetch_sub(1);
        free_.release();
    }

    std::counting_semaphore<kMaxSlots> free_;
    std::atomic<int> inFlight_ { 0 };
};
