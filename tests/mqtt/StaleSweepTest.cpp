/*
 * Tests the sweep that finds retained messages left by removed devices or entities and makes the
 * messages that clear them. Each test drives it as a bridge would: begin() gives the patterns and
 * a marker, retained() takes what arrives, finish() or abandon() ends the run, and takeClears()
 * hands over the result. Sensors of a configured meter wait for a second step,
 * clearMissingEntities(). Time is passed in as a value, so nothing sleeps or needs a broker.
 */
#include "mqtt/StaleSweep.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Clock = StaleSweep::Clock;
using std::chrono::milliseconds;

// A discovery config counts as this bridge's own only when its payload names the bridge's state
// topic, here for the base topic `q`.
const std::string kMine = "{\"availability\":[{\"topic\":\"q/bridge/state\"}]}";
const Clock::time_point t0 = Clock::time_point {} + std::chrono::seconds(1000);

// The order matters: the meter `m` is device 0, the index later given to clearMissingEntities()
// and entitiesCleared().
StaleSweep sweepOfMeterAndGateway()
{
    return StaleSweep("q", "ha", { { "m", DeviceKind::Meter }, { "g", DeviceKind::Gateway } },
        milliseconds(5000));
}

// One retained message found on the broker at start, and what the sweep does with it.
struct SweptCase {
    const char* topic;
    std::string payload;
    bool cleared;
    // State topics are cleared with QoS 0 and discovery configs with QoS 1; rows that are not
    // cleared leave this unread.
    int qos = 0; // of the clear
};

TEST(StaleSweep, ClearsTheTopicsOfRemovedDevicesAndOfEntitiesTheirKindHasNot)
{
    const SweptCase cases[] = {
        { "q/gone/availability", "online", true },
        { "q/gone/sensor/2", "5", true },
        { "q/m/sensor/1", "5", false },
        { "q/m/sensor/1/attributes", "{}", false },
        { "q/m/info", "{}", false },
        { "q/m/availability", "online", false },
        { "q/m/plug/1", "ON", true }, // a plug topic on a meter
        { "q/g/plug/16", "ON", false },
        { "q/g/sensor/1", "5", true }, // a sensor topic on a gateway
        { "q/gone/sensor/3", "", false }, // already cleared
        { "q/bridge/state", "online", false },
        { "q/other/m/sensor/1", "5", false }, // another bridge below this one's base topic
        { "elsewhere/m/info", "{}", false },
        { "ha/sensor/q_gone/sensor1/config", kMine, true, 1 },
        { "ha/binary_sensor/q_m/plug1/config", kMine, true, 1 },
        { "ha/sensor/q_m/sensor1/config", kMine, false },
        { "ha/sensor/q_gone/sensor1/config", "{}", false }, // not this bridge's config
        // Every device's diagnostics: kept for a configured device of either kind.
        { "q/gone/status", "offline", true },
        { "q/gone/status/attributes", "{}", true },
        { "q/gone/last_failure", "dns", true },
        { "q/gone/last_poll", "2026", true },
        { "q/gone/poll_duration", "0.1", true },
        { "q/m/status", "ok", false },
        { "q/g/last_poll", "2026", false },
        { "q/g/poll_duration", "0.1", false },
        { "ha/sensor/q_gone/status/config", kMine, true, 1 },
        { "ha/sensor/q_gone/clock/config", kMine, true, 1 },
        { "ha/sensor/q_g/clock/config", kMine, false },
        { "ha/sensor/q_m/last_failure/config", kMine, false },
    };
    for (const SweptCase& c : cases) {
        // A new sweep for each row, so no row can profit from what an earlier one left behind.
        StaleSweep sweep = sweepOfMeterAndGateway();
        sweep.begin(t0, "1");
        sweep.retained(c.topic, c.payload);
        sweep.finish(SweepEnd::Complete);
        const std::vector<Message> clears = sweep.takeClears();
        // ASSERT rather than EXPECT, because clears[0] is read below and must exist.
        ASSERT_EQ(clears.size(), c.cleared ? 1u : 0u) << c.topic;
        if (!c.cleared)
            continue;
        EXPECT_EQ(clears[0].topic, c.topic);
        // An empty payload with the retain flag set is how MQTT deletes a retained message.
        EXPECT_EQ(clears[0].payload, "");
        EXPECT_EQ(clears[0].qos, c.qos) << c.topic;
        EXPECT_TRUE(clears[0].retain);
    }
}

TEST(StaleSweep, TheMarkerIsThisRunsOwnAndCompletesIt)
{
    StaleSweep sweep = sweepOfMeterAndGateway();
    const StaleSweep::Start start = sweep.begin(t0, "42-7");
    // The token given to begin() ends the marker's topic, which lies below `q/` and so comes in
    // through the `q/#` subscription itself.
    EXPECT_EQ(start.marker, "q/bridge/sweep-42-7");
    EXPECT_EQ(start.patterns,
        (std::vector<std::string> {
            "q/#", "ha/sensor/+/+/config", "ha/binary_sensor/+/+/config" }));
    EXPECT_TRUE(sweep.running());
    sweep.retained("q/gone/info", "{}");
    EXPECT_FALSE(sweep.isMarker("q/bridge/sweep-42-8")); // another run's
    EXPECT_TRUE(sweep.isMarker(start.marker));
    // Only `q/gone/info` counts; asking about markers adds nothing.
    EXPECT_EQ(sweep.clearCount(), 1u);
    EXPECT_EQ(sweep.finish(SweepEnd::Complete), start.patterns);
    EXPECT_TRUE(sweep.done());
    EXPECT_FALSE(sweep.running());
}

TEST(StaleSweep, WithoutADiscoveryPrefixOnlyTheBaseTopicIsSwept)
{
    StaleSweep sweep("q", "", { { "m", DeviceKind::Meter } }, milliseconds(5000));
    EXPECT_EQ(sweep.begin(t0, "1").patterns, std::vector<std::string> { "q/#" });
}

TEST(StaleSweep, ATimedOutSweepClearsNothing)
{
    StaleSweep sweep = sweepOfMeterAndGateway();
    sweep.begin(t0, "1");
    sweep.retained("q/gone/info", "{}");
    // The limit itself is already too late: 4999 ms after the start is in time, 5000 ms is not.
    EXPECT_FALSE(sweep.timedOut(t0 + milliseconds(4999)));
    EXPECT_TRUE(sweep.timedOut(t0 + milliseconds(5000)));
    EXPECT_EQ(sweep.deadline(), t0 + milliseconds(5000));
    sweep.finish(SweepEnd::TimedOut);
    EXPECT_TRUE(sweep.done());
    // The same message gives one clear in a sweep that completes, so the zero here comes from the
    // timeout: an incomplete picture is not acted on.
    EXPECT_EQ(sweep.clearCount(), 0u);
    EXPECT_TRUE(sweep.takeClears().empty());
}

TEST(StaleSweep, AConnectionLostMidwayForgetsWhatArrivedAndStartsAgain)
{
    StaleSweep sweep = sweepOfMeterAndGateway();
    sweep.begin(t0, "1");
    sweep.retained("q/gone/info", "{}");
    // `m` is configured, so this one would come up only through clearMissingEntities(), which is
    // why the test calls that at the end as well.
    sweep.retained("q/m/sensor/5", "1");
    sweep.abandon();
    EXPECT_FALSE(sweep.running());
    EXPECT_FALSE(sweep.done());
    EXPECT_EQ(sweep.clearCount(), 0u);
    sweep.begin(t0, "2");
    sweep.finish(SweepEnd::Complete);
    // No entities and nothing published: anything remembered from the abandoned run would be
    // cleared here.
    sweep.clearMissingEntities(0, {}, [](const std::string&) { return false; });
    EXPECT_TRUE(sweep.takeClears().empty());
}

TEST(StaleSweep, AMetersSensorsWithoutAnEntityAreClearedOnceAfterItsFirstGoodPoll)
{
    StaleSweep sweep = sweepOfMeterAndGateway();
    sweep.begin(t0, "1");
    for (const char* t : { "q/m/sensor/1", "q/m/sensor/3", "q/m/sensor/3/attributes" })
        sweep.retained(t, "1");
    sweep.retained("ha/sensor/q_m/sensor3/config", kMine);
    sweep.retained("ha/sensor/q_m/sensor4/config", kMine);
    sweep.finish(SweepEnd::Complete);
    // Nothing yet: `m` is a configured meter, and which sensors it really has is not known until
    // it is polled.
    EXPECT_TRUE(sweep.takeClears().empty());

    SensorEntities entities;
    // The array counts from 0 and the topics from 1, so has[k - 1] stands for sensor k.
    entities.has[0] = true; // sensor 1
    // Sensor 4's config is one the bridge has just made again.
    const auto published = [](const std::string& t) { return t == "ha/sensor/q_m/sensor4/config"; };
    EXPECT_FALSE(sweep.entitiesCleared(0));
    sweep.clearMissingEntities(0, entities, published);
    EXPECT_TRUE(sweep.entitiesCleared(0));
    const std::vector<Message> clears = sweep.takeClears();
    // Sensor 1 is kept by its entity and sensor 4's config by `published`. That leaves the three
    // topics of sensor 3, in the order they arrived.
    ASSERT_EQ(clears.size(), 3u);
    EXPECT_EQ(clears[0].topic, "q/m/sensor/3");
    EXPECT_EQ(clears[0].qos, 0);
    EXPECT_EQ(clears[1].topic, "q/m/sensor/3/attributes");
    EXPECT_EQ(clears[2].topic, "ha/sensor/q_m/sensor3/config");
    EXPECT_EQ(clears[2].qos, 1);
    // With no entities at all, sensor 1 would now qualify too; the empty result shows that a
    // device is handled only once.
    sweep.clearMissingEntities(0, {}, published);
    EXPECT_TRUE(sweep.takeClears().empty());
}

} // namespace
