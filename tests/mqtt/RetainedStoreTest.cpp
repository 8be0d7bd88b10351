/*
 * Checks which messages the store sends, in which order and how often. Messages are set by topic
 * with setConfig and setState, wait in the store, and go out when flush hands them to the publish
 * function; here that is a Broker, which records them and gives each an id. A config's id goes
 * back through acknowledged, and until then the states of the same device are held, up to a time
 * limit or until forgetPendingConfigs. What was sent stays known to the store, so that requeueAll
 * and requeueStale can send it again.
 */
#include "mqtt/RetainedStore.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = RetainedStore::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What one publish call was given, with the id returned for it.
struct Sent {
    std::string topic, payload;
    int qos;
    int mid;
};

// The broker's side of a flush: every message taken, with the id it was given.
struct Broker {
    std::vector<Sent> sent;
    int nextMid = 1;
    // When set, each publish fails as if there were no connection, and nothing is recorded.
    bool refuse = false;

    // Keeps a pointer to this Broker, so a change of refuse takes effect at the next message, and
    // the Broker must outlive the function.
    RetainedStore::Publish publisher()
    {
        return
            [this](const std::string& topic, const std::string& payload, int qos) -> Result<int> {
                if (refuse)
                    return Failure { "the client is not connected" };
                sent.push_back({ topic, payload, qos, nextMid });
                return nextMid++;
            };
    }
    std::vector<std::string> topics() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.topic);
        return out;
    }
    // The id of the first message sent to the topic. Ids start at 1, so 0 means that there was
    // none.
    int midOf(const std::string& topic) const
    {
        for (const Sent& s : sent)
            if (s.topic == topic)
                return s.mid;
        return 0;
    }
};

// QoS 1, as the store waits for the acknowledgement of a config.
Message config(const std::string& topic, const std::string& payload = "{}")
{
    return { topic, payload, 1, true };
}
// QoS 0: a state gets no acknowledgement and the store waits for none.
Message state(const std::string& topic, const std::string& payload)
{
    return { topic, payload, 0, true };
}

const Clock::time_point t0 = Clock::time_point {} + seconds(1000);

TEST(RetainedStore, ConfigsGoBeforeStatesWhateverTheOrderTheyWereSetIn)
{
    RetainedStore store;
    Broker broker;
    // Set before its config on purpose: the order of the calls must not decide the order of
    // sending.
    store.setState(state("q/m/sensor/1", "1"), Owner::ofDevice(0));
    store.setConfig(config("ha/sensor/q_m/sensor1/config"), Owner::ofDevice(0));
    store.setState(state("q/g/plug/1", "ON"), Owner::ofDevice(1));
    store.setConfig(config("ha/bridge/config"), Owner::bridge());
    store.flush(t0, broker.publisher());
    // Device 0's state waits for its config's acknowledgement; device 1 has no config pending.
    EXPECT_EQ(broker.topics(),
        (std::vector<std::string> {
            "ha/sensor/q_m/sensor1/config", "ha/bridge/config", "q/g/plug/1" }));
    // The acknowledgement alone sends nothing. It lifts the hold, and the next flush sends the
    // state.
    store.acknowledged(broker.midOf("ha/sensor/q_m/sensor1/config"));
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.topics().back(), "q/m/sensor/1");
    EXPECT_EQ(broker.sent.back().qos, 0);
}

// Whether device 0's state goes in a flush at `flushAfter` past its config's publication.
TEST(RetainedStore, AStateWaitsForItsDevicesConfigsAtMostTenSeconds)
{
    // The limit itself still belongs to the wait: at exactly kConfigAckWait the state is held, one
    // millisecond later it goes.
    const struct {
        const char* what;
        bool acknowledged;
        bool forgotten; // a new connection since the config went
        milliseconds flushAfter;
        bool stateSent;
    } cases[] = {
        { "unacknowledged, at once", false, false, milliseconds(0), false },
        { "unacknowledged, at the give-up", false, false, RetainedStore::kConfigAckWait, false },
        { "unacknowledged, past the give-up", false, false,
            RetainedStore::kConfigAckWait + milliseconds(1), true },
        { "acknowledged", true, false, milliseconds(0), true },
        { "sent on a connection since gone", false, true, milliseconds(0), true },
    };
    for (const auto& c : cases) {
        RetainedStore store;
        Broker broker;
        store.setConfig(config("ha/c"), Owner::ofDevice(0));
        store.flush(t0, broker.publisher());
        // Set after the config went out, so it is the pending acknowledgement that holds it and
        // not the order within one flush.
        store.setState(state("q/m/sensor/1", "1"), Owner::ofDevice(0));
        if (c.acknowledged)
            store.acknowledged(broker.midOf("ha/c"));
        if (c.forgotten)
            store.forgetPendingConfigs();
        store.flush(t0 + c.flushAfter, broker.publisher());
        // The config is the first message in each case, so 2 means that the state followed.
        EXPECT_EQ(broker.sent.size(), c.stateSent ? 2u : 1u) << c.what;
    }
}

TEST(RetainedStore, AnAcknowledgementOfAnotherMessageReleasesNothing)
{
    RetainedStore store;
    Broker broker;
    // Two configs of one device, so the state has to wait for both.
    store.setConfig(config("ha/a"), Owner::ofDevice(0));
    store.setConfig(config("ha/b"), Owner::ofDevice(0));
    store.flush(t0, broker.publisher());
    store.setState(state("q/m/sensor/1", "1"), Owner::ofDevice(0));
    store.acknowledged(broker.midOf("ha/a"));
    // A store that merely counted acknowledgements would now reach two and release the state while
    // ha/b is still open.
    store.acknowledged(broker.midOf("ha/a")); // twice: the second counts for nothing
    // An id that was never given out must be ignored too.
    store.acknowledged(999);
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.sent.size(), 2u);
    store.acknowledged(broker.midOf("ha/b"));
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.sent.size(), 3u);
}

TEST(RetainedStore, OnlyANewPayloadGoesAgain)
{
    RetainedStore store;
    Broker broker;
    // The index returned can be passed to later calls for the same topic, as a hint where its
    // entry is.
    const EntryIndex at = store.setState(state("q/m/sensor/1", "1"), Owner::ofDevice(0));
    store.flush(t0, broker.publisher());
    // The same payload again: the entry is found and keeps its index, and nothing is queued.
    EXPECT_EQ(store.setState(state("q/m/sensor/1", "1"), Owner::ofDevice(0), at), at);
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.sent.size(), 1u);
    store.setState(state("q/m/sensor/1", "2"), Owner::ofDevice(0), at);
    store.setState(state("q/m/sensor/1", "3"), Owner::ofDevice(0), at);
    store.flush(t0, broker.publisher());
    ASSERT_EQ(broker.sent.size(), 2u);
    EXPECT_EQ(broker.sent[1].payload, "3"); // queued once, with the latest payload
}

TEST(RetainedStore, AHintThatPointsElsewhereStillFindsTheTopicsEntry)
{
    RetainedStore store;
    Broker broker;
    const EntryIndex a = store.setState(state("q/a", "1"), Owner::ofDevice(0));
    const EntryIndex b = store.setState(state("q/b", "1"), Owner::ofDevice(0));
    // The hint names q/a's entry, but the topic decides: q/b is updated and its own index comes
    // back. Trusting the hint would overwrite another topic's value.
    EXPECT_EQ(store.setState(state("q/b", "2"), Owner::ofDevice(0), a), b);
    // An index past the last entry is no error either; the entry is found by its topic.
    EXPECT_EQ(store.setState(state("q/a", "1"), Owner::ofDevice(0), EntryIndex { 99 }), a);
    EXPECT_TRUE(store.holds("q/a"));
    EXPECT_FALSE(store.holds("q/c"));
    store.flush(t0, broker.publisher());
    ASSERT_EQ(broker.sent.size(), 2u);
    // The entry for q/b was changed before the first flush, so only the newer payload goes.
    EXPECT_EQ(broker.sent[1].payload, "2");
}

TEST(RetainedStore, HeartbeatsSendOldStatesAgainButNoConfigs)
{
    RetainedStore store;
    Broker broker;
    store.setConfig(config("ha/c"), Owner::bridge());
    store.setState(state("q/old", "1"), Owner::ofDevice(0));
    // Both go at once. The config is the bridge's and not device 0's, so it does not hold back the
    // state.
    store.flush(t0, broker.publisher());
    store.setState(state("q/new", "1"), Owner::ofDevice(0));
    store.flush(t0 + seconds(5), broker.publisher());
    ASSERT_EQ(broker.sent.size(), 3u);

    // At 9 seconds q/old is 9 seconds old and q/new 4, both below the age of 10, so nothing is
    // queued.
    store.requeueStale(t0 + seconds(9), seconds(10));
    store.flush(t0 + seconds(9), broker.publisher());
    EXPECT_EQ(broker.sent.size(), 3u);
    // Now q/old has reached 10 and goes again, while q/new is only 5 seconds old. The config is as
    // old as q/old but is left out.
    store.requeueStale(t0 + seconds(10), seconds(10));
    store.flush(t0 + seconds(10), broker.publisher());
    ASSERT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(broker.sent[3].topic, "q/old");
}

TEST(RetainedStore, AfterAConnectEverythingGoesAgainConfigsFirst)
{
    RetainedStore store;
    Broker broker;
    store.setState(state("q/s", "1"), Owner::ofDevice(0));
    store.setConfig(config("ha/c"), Owner::bridge());
    store.flush(t0, broker.publisher());
    broker.sent.clear();
    // The acknowledgement awaited belongs to the old connection and will not come on the new one.
    // Forgetting it first keeps it from holding up states.
    store.forgetPendingConfigs();
    // Queues entries even though their payloads have not changed, which setting them again would
    // not do.
    store.requeueAll();
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.topics(), (std::vector<std::string> { "ha/c", "q/s" }));
}

TEST(RetainedStore, AMessageTheClientRefusedGoesWithTheNextRequeue)
{
    RetainedStore store;
    Broker broker;
    broker.refuse = true;
    store.setState(state("q/s", "1"), Owner::ofDevice(0));
    store.flush(t0, broker.publisher());
    broker.refuse = false;
    // The refused message has left the queue, so a flush alone does not try it again. The store
    // still holds it, and requeueAll brings it back.
    store.flush(t0, broker.publisher());
    EXPECT_TRUE(broker.sent.empty());
    store.requeueAll();
    store.flush(t0, broker.publisher());
    EXPECT_EQ(broker.sent.size(), 1u);
}

// A store that lets the configs' payloads go once sent asks their owner for them when they must
// go again, each owner once; an unchanged config set again is not sent again, a changed one is.
TEST(RetainedStore, ConfigsLetGoAreMadeAgainByTheirOwnerWhenTheyMustGoAgain)
{
    // Stands for the owners of the configs: the latest payload of each device, from which the
    // callback makes its config again.
    std::map<size_t, std::string> made { { 0, "{\"a\":0}" }, { 1, "{\"a\":1}" } };
    std::vector<size_t> asked;
    // The callback sets configs on the very store that calls it, which does not exist yet when the
    // callback is written. The pointer is filled in before anything is set or flushed.
    RetainedStore* held = nullptr;
    RetainedStore store([&](Owner o) {
        asked.push_back(*o.device);
        held->setConfig(config("ha/" + std::to_string(*o.device), made[*o.device]), o);
    });
    held = &store;
    Broker broker;
    for (const auto& [device, payload] : made)
        store.setConfig(config("ha/" + std::to_string(device), payload), Owner::ofDevice(device));
    store.setState(state("q/0", "1"), Owner::ofDevice(0));
    store.flush(t0, broker.publisher());
    // The first flush sends both configs and holds q/0, the second sends it. After this the
    // configs have been sent and their payloads may be let go.
    store.forgetPendingConfigs();
    store.flush(t0, broker.publisher());
    ASSERT_EQ(broker.topics(), (std::vector<std::string> { "ha/0", "ha/1", "q/0" }));
    // The first sending uses the payloads as they were set, so no owner is asked.
    EXPECT_TRUE(asked.empty());

    // The steps build on each other, so in the last one device 0's payload is the one changed in
    // the second. There each owner is asked once, both configs go before the state, and the
    // payload of the state comes from the store itself.
    const struct {
        const char* what;
        bool requeue;
        std::string payload0; // device 0's config set to this first
        std::vector<std::string> sent; // payloads, in order
        std::vector<size_t> asked;
    } steps[] = {
        { "the same config set again", false, "{\"a\":0}", {}, {} },
        { "a changed config", false, "{\"a\":2}", { "{\"a\":2}" }, {} },
        { "after a connect", true, "{\"a\":2}", { "{\"a\":2}", "{\"a\":1}", "1" }, { 0, 1 } },
    };
    for (const auto& s : steps) {
        broker.sent.clear();
        asked.clear();
        // Updated together with the store, so that an owner asked later gives the config last set
        // and not an outdated one.
        made[0] = s.payload0;
        store.setConfig(config("ha/0", s.payload0), Owner::ofDevice(0));
        if (s.requeue)
            store.requeueAll();
        store.flush(t0, broker.publisher());
        // Lets device 0's state follow its config within the same step, as nothing is acknowledged
        // here.
        store.forgetPendingConfigs();
        store.flush(t0, broker.publisher());
        std::vector<std::string> payloads;
        for (const Sent& m : broker.sent)
            payloads.push_back(m.payload);
        EXPECT_EQ(payloads, s.sent) << s.what;
        EXPECT_EQ(asked, s.asked) << s.what;
    }
}

} // namespace
