#include "mqtt/PollRunner.h"

#include "support/FakeDevice.h"
#include "support/SilentResolver.h"

#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Finished {
    size_t device;
    PollOutcome outcome;
};

// The outcomes as the bridge's thread takes them: from the pool's threads, in order.
class Outcomes {
public:
    void add(size_t device, PollOutcome outcome)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({ device, std::move(outcome) });
    }
    std::deque<Finished> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }

private:
    std::mutex mutex_;
    std::deque<Finished> queue_;
};

// Every pool thread is taken by a device whose name lookup never answers; the two devices that
// answer must still be polled on their interval, each silent poll ending at its deadline.
TEST(PollRunner, NameLookupsThatNeverAnswerHoldOnlyTheirOwnDevices)
{
    static SilentResolver silent; // outlives the lookups given up on
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<xml></xml>") });

    std::vector<PollTarget> targets(
        2, PollTarget { "127.0.0.1", device.port(), DeviceKind::Meter });
    for (int i = 0; i < kMaxParallelPolls; ++i)
        targets.push_back({ "silent-" + std::to_string(i) + ".invalid", 80, DeviceKind::Meter });
    PollSettings settings;
    settings.deadlineMs = 300;
    settings.connectTimeoutMs = 300;
    settings.resolver = &silent;

    const milliseconds interval(1000);
    Outcomes outcomes;
    std::vector<int> good(targets.size()), failed(targets.size());
    {
        PollRunner runner(targets, settings, interval, Clock::now(),
            [&](size_t d, PollOutcome o) { outcomes.add(d, std::move(o)); });
        const auto end = Clock::now() + milliseconds(3300);
        while (Clock::now() < end) {
            for (Finished& f : outcomes.take()) {
                ++(f.outcome.succeeded() ? good : failed)[f.device];
                runner.finished(f.device, Clock::now());
            }
            runner.startDue(Clock::now());
            std::this_thread::sleep_for(milliseconds(5));
        }
        silent.release(); // the pool waits for a poll still running
    }
    // Polls at 0, 1, 2 and 3 s; a slot is free again at the latest one deadline after each.
    for (size_t d = 0; d < 2; ++d) {
        EXPECT_GE(good[d], 3) << "device " << d;
        EXPECT_EQ(failed[d], 0) << "device " << d;
    }
    int silentEnded = 0;
    for (size_t d = 2; d < targets.size(); ++d)
        silentEnded += failed[d] > 0 ? 1 : 0;
    EXPECT_EQ(silentEnded, kMaxParallelPolls) << "silent devices whose polls ended at the deadline";
}

} // namespace
