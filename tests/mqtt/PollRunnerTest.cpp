#include "mqtt/PollRunner.h"

#include "support/FakeDevice.h"
#include "support/SilentResolver.h"

#include <algorithm>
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
// answer must still be polled again and again, each silent poll ending at its deadline. Held
// threads would stop the answering devices for good, so the run waits for what a sound runner
// does within a few intervals, with a wide margin for a slow or loaded machine.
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

    const milliseconds interval(500);
    Outcomes outcomes;
    std::vector<int> good(targets.size()), failed(targets.size());
    const auto done = [&] {
        const bool answered = good[0] >= 3 && good[1] >= 3;
        return answered
            && std::all_of(failed.begin() + 2, failed.end(), [](int n) { return n > 0; });
    };
    {
        PollRunner runner(targets, settings, interval, Clock::now(),
            [&](size_t d, PollOutcome o) { outcomes.add(d, std::move(o)); });
        const auto giveUp = Clock::now() + milliseconds(30000);
        while (!done() && Clock::now() < giveUp) {
            for (Finished& f : outcomes.take()) {
                ++(f.outcome.succeeded() ? good : failed)[f.device];
                runner.finished(f.device, Clock::now());
            }
            runner.startDue(Clock::now());
            std::this_thread::sleep_for(milliseconds(5));
        }
        silent.release(); // the pool waits for a poll still running
    }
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
