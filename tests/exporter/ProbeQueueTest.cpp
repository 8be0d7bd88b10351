/*
 * Checks when a probe request may start, has to wait or is turned away, and that waiting requests
 * leave in arrival order. Each admission row fills a fresh queue with entries of given ages and
 * asks once, with a running count that the caller supplies.
 */
#include "exporter/ProbeQueue.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Queue = ProbeQueue<int>;
using ms = std::chrono::milliseconds;

struct Case {
    const char* name;
    std::vector<int> waitingSinceMs; // before now, oldest first
    size_t running;
    ProbeAdmission expected;
};

} // namespace

// Both limits are inclusive: two running on two slots still starts, and an oldest entry aged
// exactly 1000 ms still queues, while 1001 refuses.
TEST(ProbeQueue, ARequestStartsQueuesOrIsRefused)
{
    // Two slots, three places, 1000 ms of waiting.
    const Queue::Bounds bounds { 2, 3, ms(1000) };
    const Case cases[] = {
        { "a free slot starts it", {}, 0, ProbeAdmission::Start },
        { "as many running as slots still starts it", {}, 2, ProbeAdmission::Start },
        { "past the slots it waits", {}, 3, ProbeAdmission::Queue },
        { "behind waiting ones it waits though a slot is free", { 10 }, 0, ProbeAdmission::Queue },
        { "a full queue refuses", { 30, 20, 10 }, 3, ProbeAdmission::Refuse },
        { "an oldest at the longest wait still queues", { 1000, 10 }, 3, ProbeAdmission::Queue },
        { "an oldest past the longest wait refuses", { 1001, 10 }, 3, ProbeAdmission::Refuse },
        { "even with a free slot", { 1001 }, 0, ProbeAdmission::Refuse },
    };
    const auto now = Queue::Clock::now();
    // All ages are measured from one time point, so 1000 ms cannot drift past the limit while the
    // row runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue q(bounds);
        for (int since : c.waitingSinceMs)
            q.push(since, now - ms(since));
        EXPECT_EQ(q.admit(now, c.running), c.expected);
    }
}

// Equal time stamps leave insertion order as the only thing that can decide.
TEST(ProbeQueue, TheOldestGoFirst)
{
    Queue q({ 1, 8, ms(1000) });
    const auto now = Queue::Clock::now();
    for (int i = 0; i < 3; ++i)
        q.push(i, now);
    std::vector<int> order;
    while (auto next = q.pop())
        order.push_back(*next);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_TRUE(q.empty());
}
