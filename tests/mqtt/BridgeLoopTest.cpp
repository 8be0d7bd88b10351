// The bridge's loop against a scripted broker and fake devices on loopback: what it sends, in
// which order and in which writes, and how it stops.
#include "Simulator.h"
#include "mqtt/Bridge.h"
#include "mqtt/ScriptedBroker.h"
#include "mqtt/Topics.h"
#include "support/FakeDevice.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Call = ScriptedBroker::Call;
using Kind = Call::Kind;
using std::chrono::milliseconds;

const std::string kBase = "quorix4600";
const std::string kPrefix = "homeassistant";
const std::string kClientId = "loop-test";

// Longer than any of these runs needs on a loaded machine; a hang fails rather than blocks.
constexpr milliseconds kPatience { 20000 };

BridgeConfig configFor(uint16_t devicePort, int devices)
{
    BridgeConfig config;
    config.clientId = kClientId;
    config.baseTopic = kBase;
    config.discoveryPrefix = kPrefix;
    config.interval = 1;
    for (int i = 0; i < devices; ++i) {
        DeviceConfig d;
        d.kind = DeviceKind::Meter;
        d.id = "m" + std::to_string(i + 1);
        d.host = "127.0.0.1";
        d.port = devicePort;
        d.name = d.id;
        d.sensors[0].unit = "W";
        config.devices.push_back(d);
    }
    return config;
}

bool isBridgeCall(const Call& c)
{
    return c.clientId == kClientId;
}

bool published(const Call& c, const std::string& topic, const std::string& payload)
{
    return isBridgeCall(c) && c.kind == Kind::Publish && c.topic == topic && c.payload == payload;
}

int countPublished(const std::vector<Call>& calls, const std::string& topic)
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
        return isBridgeCall(c) && c.kind == Kind::Publish && c.topic == topic;
    }));
}

std::string availabilityTopic(const std::string& id)
{
    return stateTopic(kBase, { id, TopicEntity::Availability, 0 });
}

// A bridge running on its own thread until the test stops it, with the broker and devices it
// talks to.
class BridgeRun {
public:
    explicit BridgeRun(int devices, BridgeTimings timings = quickTimings())
    {
        device_.setDefault({ FakeDevice::ok(sim::meterDocument(0, 0)) });
        bridge_ = std::make_unique<Bridge>(
            configFor(device_.port(), devices), "", "1.0", [](const std::string&) {},
            broker_.maker(), timings);
    }
    ~BridgeRun()
    {
        if (bridge_ && ran_.valid()) {
            bridge_->stop();
            ran_.wait_for(kPatience);
        }
    }

    static BridgeTimings quickTimings()
    {
        BridgeTimings t;
        t.birthDelayMaxMs = 20;
        t.poll.deadlineMs = 2000;
        return t;
    }

    ScriptedBroker& broker() { return broker_; }
    void start()
    {
        ran_ = std::async(std::launch::async, [this] { return bridge_->run(); });
    }
    // Until every device's availability went `online`: the sweep is over and the loop flushes.
    bool waitUntilOnline(int devices)
    {
        return broker_.waitFor(
            [&](const std::vector<Call>& calls) {
                for (int i = 0; i < devices; ++i) {
                    const std::string topic = availabilityTopic("m" + std::to_string(i + 1));
                    if (std::none_of(calls.begin(), calls.end(),
                            [&](const Call& c) { return published(c, topic, "online"); }))
                        return false;
                }
                return true;
            },
            kPatience);
    }
    // run()'s outcome once it ended, within the test's patience.
    std::optional<Result<>> stopAndWait()
    {
        bridge_->stop();
        return waitForEnd();
    }
    std::optional<Result<>> waitForEnd()
    {
        if (ran_.wait_for(kPatience) != std::future_status::ready)
            return std::nullopt;
        return ran_.get();
    }

private:
    ScriptedBroker broker_; // first: it outlives the bridge's clients
    FakeDevice device_;
    std::unique_ptr<Bridge> bridge_;
    std::future<Result<>> ran_;
};

// Outcomes and messages are taken at most every 50 ms and sent in one corked write each; a loop
// that wrote on every poll's outcome would send many small writes close together.
TEST(BridgeLoop, PublishesGoOutInCorkedBatchesAtMostOneEvery50ms)
{
    constexpr int kDevices = 6;
    BridgeRun run(kDevices);
    run.start();
    ASSERT_TRUE(run.waitUntilOnline(kDevices));
    // A few rounds of polls.
    ASSERT_TRUE(run.broker().waitFor(
        [](const std::vector<Call>& calls) {
            return std::count_if(calls.begin(), calls.end(), [](const Call& c) {
                return isBridgeCall(c) && c.kind == Kind::Hold;
            }) >= 6;
        },
        kPatience));
    const std::vector<Call> calls = run.broker().calls();

    std::vector<ScriptedBroker::Clock::time_point> batches;
    bool held = false, sawState = false;
    for (const Call& c : calls) {
        if (!isBridgeCall(c))
            continue;
        if (c.kind == Kind::Hold) {
            EXPECT_FALSE(held) << "a batch began inside another";
            held = true;
            batches.push_back(c.at);
        } else if (c.kind == Kind::Release) {
            held = false;
        } else if (c.kind == Kind::Publish && c.topic.rfind(kBase + "/m", 0) == 0) {
            // Every device's message goes out in a batch, none on its own.
            EXPECT_TRUE(held) << c.topic << " went out outside a batch";
            sawState = true;
        }
    }
    EXPECT_TRUE(sawState);
    // Batches are taken 50 ms apart at least; each is written once its events were handled,
    // which a loaded machine may delay a little, so the count over the run is what is checked.
    ASSERT_GE(batches.size(), 2u);
    const auto span = std::chrono::duration_cast<milliseconds>(batches.back() - batches.front());
    EXPECT_LE(static_cast<long long>(batches.size() - 1) * 50, span.count() + 25)
        << batches.size() << " batches in " << span.count() << " ms";
}

// The hub's birth makes everything go again once, after the short random wait; a second birth
// soon after the first, or a retained one, makes nothing more go.
TEST(BridgeLoop, AHubBirthTwiceInARowIsAnsweredOnce)
{
    BridgeRun run(1);
    run.start();
    ASSERT_TRUE(run.waitUntilOnline(1));
    const std::string bridgeConfig = bridgeConfigTopic(kPrefix, kBase);
    const int before = countPublished(run.broker().calls(), bridgeConfig);
    ASSERT_EQ(before, 1);

    run.broker().deliver(kPrefix + "/status", "online", false);
    ASSERT_TRUE(run.broker().waitFor(
        [&](const std::vector<Call>& calls) {
            return countPublished(calls, bridgeConfig) > before;
        },
        kPatience));
    // The hub restarting twice in a row, its second birth after the answer to the first.
    run.broker().deliver(kPrefix + "/status", "online", false);
    run.broker().deliver(kPrefix + "/status", "online", true);
    // Well past the answer's random wait and a few batches.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(countPublished(run.broker().calls(), bridgeConfig), before + 1);
}

// A stop: every device's availability `offline`, then the bridge's own state `offline`, then
// the disconnect; so that a reader of the availability alone never sees a live value last.
TEST(BridgeLoop, AStopSetsEveryDeviceOfflineBeforeTheBridgeAndThenDisconnects)
{
    constexpr int kDevices = 3;
    BridgeRun run(kDevices);
    run.start();
    ASSERT_TRUE(run.waitUntilOnline(kDevices));
    const std::vector<Call> soFar = run.broker().calls();
    const size_t before
        = static_cast<size_t>(std::count_if(soFar.begin(), soFar.end(), isBridgeCall));
    const std::optional<Result<>> ran = run.stopAndWait();
    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(ran->ok());

    std::vector<Call> after;
    for (const Call& c : run.broker().calls())
        if (isBridgeCall(c))
            after.push_back(c);
    after.erase(
        after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(before, after.size())));
    std::vector<std::string> order;
    for (const Call& c : after) {
        if (c.kind == Kind::Disconnect)
            order.push_back("disconnect");
        else if (c.kind == Kind::Publish && c.payload == "offline")
            order.push_back(c.topic);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= kDevices; ++i)
        expected.push_back(availabilityTopic("m" + std::to_string(i)));
    expected.push_back(bridgeStateTopic(kBase));
    expected.push_back("disconnect");
    // Nothing else of the bridge's is published after it set itself offline.
    EXPECT_EQ(order, expected);
    const auto bridgeOffline = std::find_if(after.begin(), after.end(),
        [](const Call& c) { return published(c, bridgeStateTopic(kBase), "offline"); });
    ASSERT_NE(bridgeOffline, after.end());
    EXPECT_TRUE(std::none_of(
        bridgeOffline + 1, after.end(), [](const Call& c) { return c.kind == Kind::Publish; }));
}

// The broker takes the `offline` but never acknowledges it: the stop waits briefly, then
// disconnects and ends rather than waiting for good.
TEST(BridgeLoop, AStopWhoseOfflineIsNeverAcknowledgedStillEnds)
{
    BridgeRun run(1);
    run.start();
    ASSERT_TRUE(run.waitUntilOnline(1));
    run.broker().acknowledgePublishes(false);
    const std::optional<Result<>> ran = run.stopAndWait();
    ASSERT_TRUE(ran.has_value()) << "the stop waited for good";
    EXPECT_TRUE(ran->ok());
    const std::vector<Call> calls = run.broker().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
        [](const Call& c) { return published(c, bridgeStateTopic(kBase), "offline"); }));
    EXPECT_EQ(calls.back().kind, Kind::Disconnect);
}

// Another bridge is live on the base topic: this one stops with the reason before it publishes,
// clears or subscribes anything with its own client.
TEST(BridgeLoop, ALiveBridgeOnTheBaseTopicStopsThisOneBeforeItSendsAnything)
{
    BridgeRun run(1);
    run.broker().retain(bridgeStateTopic(kBase), "online");
    run.start();
    const std::optional<Result<>> ran = run.waitForEnd();
    ASSERT_TRUE(ran.has_value());
    ASSERT_FALSE(ran->ok());
    EXPECT_NE(
        ran->message().find("another bridge is live on the base topic " + kBase), std::string::npos)
        << ran->message();
    const std::vector<Call> calls = run.broker().calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), isBridgeCall));
}

// A client that cannot be made (a TLS file that cannot be read, say) is run()'s failure with the
// reason, not an exception.
TEST(BridgeLoop, AClientThatCannotBeMadeIsTheRunsFailure)
{
    FakeDevice device;
    const MakeMqttClient refuse
        = [](const MqttSettings&, MqttEvents) -> Result<std::unique_ptr<MqttClient>> {
        return Failure { "ca_file: cannot read /x: No such file or directory" };
    };
    Bridge bridge(
        configFor(device.port(), 1), "", "1.0", [](const std::string&) {}, refuse,
        BridgeRun::quickTimings());
    const Result<> ran = bridge.run();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.message(), "ca_file: cannot read /x: No such file or directory");
}

TEST(ScriptedBroker, TopicFilters)
{
    struct Row {
        const char* pattern;
        const char* topic;
        bool matches;
    };
    const Row rows[] = {
        { "a/#", "a/b/c", true },
        { "a/#", "a", true },
        { "a/+/c", "a/b/c", true },
        { "a/+/c", "a/b/d", false },
        { "a/+", "a/b/c", false },
        { "a/b", "a/b", true },
        { "a/b", "a/bc", false },
        { "a/b/c", "a/b", false },
    };
    for (const Row& r : rows)
        EXPECT_EQ(topicMatches(r.pattern, r.topic), r.matches) << r.pattern << " " << r.topic;
}

} // namespace
