/*
 * Checks when each device's poll is due, with the times passed in and no threads. A device goes
 * round a cycle: takeDue hands it out and marks it as polling, finished ends that poll and sets
 * the next due time, and nextDue gives the earliest time among the devices that are not polling. A
 * device has to be taken before it can be finished.
 */
#include "mqtt/PollSchedule.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Clock = PollSchedule::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point {} + std::chrono::seconds(1000);

TEST(PollSchedule, TheFirstPollsSpreadOverOneInterval)
{
    // Four devices over 10000 ms start 2500 ms apart, at 0, 2500, 5000 and 7500. The call at 9000
    // comes late for the last two and gets both, in device order.
    PollSchedule schedule(4, milliseconds(10000), t0);
    const struct {
        milliseconds at;
        std::vector<size_t> due;
    } steps[] = {
        { milliseconds(0), { 0 } },
        { milliseconds(2499), {} },
        { milliseconds(2500), { 1 } },
        { milliseconds(9000), { 2, 3 } },
    };
    for (const auto& s : steps)
        EXPECT_EQ(schedule.takeDue(t0 + s.at), s.due) << s.at.count();
    // All four are polling and none has finished, so there is no next time.
    EXPECT_FALSE(schedule.nextDue());
}

TEST(PollSchedule, TheNextPollIsOneIntervalAfterTheLastWasDueOrAtOnceWhenItRanPast)
{
    const struct {
        milliseconds finishedAt;
        milliseconds nextDue;
    } cases[] = {
        { milliseconds(300), milliseconds(5000) },
        { milliseconds(5000), milliseconds(5000) },
        { milliseconds(7000), milliseconds(7000) },
    };
    for (const auto& c : cases) {
        PollSchedule schedule(1, milliseconds(5000), t0);
        ASSERT_EQ(schedule.takeDue(t0), std::vector<size_t> { 0 });
        schedule.finished(0, t0 + c.finishedAt);
        EXPECT_EQ(schedule.nextDue(), t0 + c.nextDue) << c.finishedAt.count();
    }
}

TEST(PollSchedule, ADeviceStillPollingIsNotPolledAgain)
{
    // Device 0 is due at 0 and device 1 at 500, so one call at 500 takes both.
    PollSchedule schedule(2, milliseconds(1000), t0);
    EXPECT_EQ(schedule.takeDue(t0 + milliseconds(500)), (std::vector<size_t> { 0, 1 }));
    EXPECT_TRUE(schedule.polling(0));
    schedule.finished(1, t0 + milliseconds(600));
    // Device 0's poll is still running when device 1 is due again.
    EXPECT_EQ(schedule.takeDue(t0 + milliseconds(3000)), std::vector<size_t> { 1 });
    schedule.finished(0, t0 + milliseconds(3100));
    // Device 0 was due again at 1000 but ran until 3100, so it is due then. Device 1 was taken at
    // 3000 and is polling, so it does not count here.
    EXPECT_EQ(schedule.nextDue(), t0 + milliseconds(3100));
    EXPECT_EQ(schedule.takeDue(t0 + milliseconds(3100)), std::vector<size_t> { 0 });
}

} // namespace
