#include "mqtt/Bridge.h"

#include "mqtt/BaseTopicCheck.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/BrokerSettings.h"
#include "mqtt/DeviceOutcomes.h"
#include "mqtt/Discovery.h"
#include "mqtt/EventQueue.h"
#include "mqtt/HubBirth.h"
#include "mqtt/RetainedStore.h"
#include "mqtt/StaleSweep.h"
#include "mqtt/Topics.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <random>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a stop waits for the broker to acknowledge the bridge's `offline`.
constexpr milliseconds kOfflineAckWait { 500 };
constexpr long long kMaxWaitMs = 1000;
// Poll outcomes and broker messages are taken in batches at most this often.
constexpr milliseconds kBatchGap { 50 };
constexpr milliseconds kHeartbeatScan { 1000 };

std::vector<SweptDevice> sweptDevicesOf(const BridgeConfig& config)
{
    std::vector<SweptDevice> devices;
    for (const DeviceConfig& d : config.devices)
        devices.push_back({ d.id, d.kind });
    return devices;
}

std::vector<PollTarget> pollTargetsOf(const BridgeConfig& config)
{
    std::vector<PollTarget> targets;
    for (const DeviceConfig& d : config.devices)
        targets.push_back({ d.host, d.port, d.kind });
    return targets;
}

} // namespace

// The bridge's thread, with what it owns: the retained messages, the sweep, the devices'
// outcomes and, while it holds one, the broker's connection.
struct Bridge::State {
    State(BridgeConfig c, std::string pw, std::string version, LogFunction logTo,
        MakeMqttClient make, BridgeTimings t)
        : config(std::move(c))
        , settings(mqttSettingsOf(config, pw))
        , naming(namingOf(config, std::move(version)))
        , log(std::move(logTo))
        , timings(t)
        , makeClient(std::move(make))
        , sweep(config.baseTopic, naming.discoveryPrefix, sweptDevicesOf(config),
              milliseconds(timings.sweepTimeoutMs))
        , outcomes(config.devices, naming,
              { config.offlineAfter, milliseconds(timings.failureLogGapMs) }, log)
        , birth(milliseconds(timings.birthDelayMaxMs), milliseconds(timings.birthMinGapMs))
        , report(brokerNameOf(config.broker), log)
        , link(report, Backoff(timings.backoffFirstMs, timings.backoffMaxMs))
        , check(settings, config.baseTopic, makeClient, [this](std::string why) {
            events.refuse(std::move(why));
            link.stop();
        })
    {
    }

    const BridgeConfig config;
    const MqttSettings settings;
    const Naming naming;
    const LogFunction log;
    const BridgeTimings timings;
    const MakeMqttClient makeClient;

    RetainedStore store { [this](Owner owner) { remakeConfigs(owner); } };
    StaleSweep sweep;
    DeviceOutcomes outcomes;
    HubBirth birth;
    Clock::time_point lastBatch {}, nextHeartbeatScan {};
    std::mt19937 random { std::random_device {}() };

    // The broker: the link's thread connects and lends each connection to the bridge's thread.
    CurrentConnection current; // while held, the bridge's thread alone uses the client
    bool connected = false; // the broker accepted the connection held
    LinkReport report;
    BrokerLink link;
    BaseTopicCheck check; // the link's thread's
    std::unique_ptr<MqttClient> client;
    std::thread linkThread;

    EventQueue events;
    std::unique_ptr<PollRunner> polls; // last: its running polls post into the members above

    // What the client refuses to send is not retried here: it refuses only without a
    // connection, and the next step gives the link back.

    Result<> makeBridgeClient()
    {
        MqttEvents ev;
        // Both run inside the step of the connection held.
        ev.message = [this](std::string topic, std::string payload, bool retained) {
            events.post(
                BrokerMessage { *current.held(), std::move(topic), std::move(payload), retained });
        };
        ev.published = [this](int mid) {
            events.post(BrokerAcknowledged { *current.held(), mid });
        };
        auto made = makeClient(settings, std::move(ev));
        if (!made)
            return made.failure();
        client = std::move(made).value();
        return Done {};
    }

    void startLink()
    {
        linkThread = std::thread([this] {
            link.run([this] { return connectChecked(); },
                [this](ConnectionId id) { events.post(LinkUp { id }); });
        });
    }

    // On the link's thread.
    Attempt connectChecked()
    {
        if (Attempt free = check.ensureFree(); std::holds_alternative<LinkDown>(free))
            return free;
        if (Result<> opened = client->connect(); !opened)
            return LinkDown { LinkDown::Cause::CannotConnect, opened.message() };
        return Connected {};
    }

    // The step of the connection held, after poll() gave the socket's events.
    void brokerStep(short revents, Clock::time_point now)
    {
        if (!current.held())
            return;
        const StepOutcome step = client->step(revents, now);
        if (step.accepted) {
            current.accepted(now);
            events.post(BrokerAccepted { *current.held() });
        }
        if (step.ended)
            giveBack(*step.ended);
    }

    // The bridge's thread gives the connection back to the link's thread, with the reason.
    void giveBack(const ConnectionEnd& end)
    {
        const ConnectionId id = *current.held();
        LinkDown why = current.end(end, Clock::now());
        connected = false;
        store.forgetPendingConfigs();
        sweep.abandon();
        link.giveBack(id, std::move(why));
    }

    void onConnected(Clock::time_point now)
    {
        report.connected();
        connected = true;
        store.forgetPendingConfigs();
        (void)client->publish(bridgeStateTopic(config.baseTopic), "online", 1, Retain::Yes);
        if (!naming.discoveryPrefix.empty())
            (void)client->subscribe(naming.discoveryPrefix + "/status", 0);
        if (!sweep.done())
            startSweep(now);
        store.requeueAll();
    }

    // The sweep of what an earlier run left on the broker.
    void startSweep(Clock::time_point now)
    {
        const StaleSweep::Start start
            = sweep.begin(now, std::to_string(::getpid()) + "-" + std::to_string(random()));
        for (const std::string& p : start.patterns)
            (void)client->subscribe(p, 0);
        (void)client->publish(start.marker, "done", 1, Retain::No);
    }

    void endSweep(SweepEnd end)
    {
        for (const std::string& p : sweep.finish(end))
            (void)client->unsubscribe(p);
        if (end == SweepEnd::TimedOut) {
            log("the broker's retained topics did not all arrive within "
                + std::to_string(timings.sweepTimeoutMs / 1000)
                + " s: topics of removed devices stay");
        } else if (sweep.clearCount() > 0) {
            log("clearing " + std::to_string(sweep.clearCount())
                + " retained topics of devices or entities no longer configured");
        }
    }

    void pollDone(const PollDone& done, Clock::time_point now)
    {
        polls->finished(done.device, now);
        const DeviceOutcomes::PollTimes times { now, WallClock::now(),
            done.outcome.durationSeconds };
        const PolledDocument* doc = done.outcome.document();
        if (!doc)
            return outcomes.failed(done.device, *done.outcome.failure(), times, store);
        const DeviceOutcomes::Taken taken = outcomes.succeeded(done.device, *doc, times, store);
        // Another kind's document says nothing of which sensors the device has.
        if (taken == DeviceOutcomes::Taken::Read && sweep.done()
            && !sweep.entitiesCleared(done.device) && !doc->empty())
            sweep.clearMissingEntities(done.device, outcomes.entities(done.device),
                [this](const std::string& topic) { return store.holds(topic); });
    }

    void incoming(const BrokerMessage& m, Clock::time_point now)
    {
        if (sweep.isMarker(m.topic))
            return endSweep(SweepEnd::Complete);
        if (sweep.running() && m.retained)
            sweep.retained(m.topic, m.payload);
        if (!naming.discoveryPrefix.empty() && m.topic == naming.discoveryPrefix + "/status"
            && m.payload == "online" && !m.retained)
            birth.heard(now);
    }

    // An event of a connection no longer held is dropped: its client handle is the link's again.
    void linkEvent(const LinkEvent& e, Clock::time_point now)
    {
        if (!current.admits(e))
            return;
        if (std::holds_alternative<BrokerAccepted>(e))
            onConnected(now);
        else if (const auto* m = std::get_if<BrokerMessage>(&e))
            incoming(*m, now);
        else if (const auto* a = std::get_if<BrokerAcknowledged>(&e))
            store.acknowledged(a->mid);
    }

    void handle(const BridgeEvent& e, Clock::time_point now)
    {
        if (const auto* p = std::get_if<PollDone>(&e))
            pollDone(*p, now);
        else
            linkEvent(std::get<LinkEvent>(e), now);
    }

    void remakeConfigs(Owner owner)
    {
        if (owner.device)
            outcomes.remakeConfigs(*owner.device, store);
        else if (!naming.discoveryPrefix.empty())
            store.setConfig({ bridgeConfigTopic(naming.discoveryPrefix, config.baseTopic),
                                bridgeConfig(naming), 1, true },
                Owner::bridge());
    }

    // Everything queued goes out together, once the sweep said what to clear first.
    void flush(Clock::time_point now)
    {
        if (!connected || !sweep.done())
            return;
        client->holdWrites();
        for (const Message& m : sweep.takeClears())
            (void)client->publish(m.topic, "", m.qos, Retain::Yes);
        store.flush(now, [this](const std::string& topic, const std::string& payload, int qos) {
            return client->publish(topic, payload, qos, Retain::Yes);
        });
        client->releaseWrites();
    }

    // The client, the polls and the link's thread; why not when one of them cannot be had.
    Result<> start()
    {
        if (Result<> made = makeBridgeClient(); !made)
            return made;
        if (!events.usable())
            return Failure { "cannot make an event descriptor: "
                + std::string(std::strerror(events.unusableErrno())) };
        remakeConfigs(Owner::bridge());
        const auto now = Clock::now();
        try {
            polls = std::make_unique<PollRunner>(pollTargetsOf(config), timings.poll,
                std::chrono::seconds(config.interval), now,
                [this](size_t device, PollOutcome outcome) {
                    events.post(PollDone { device, std::move(outcome) });
                });
            startLink();
        } catch (const std::system_error& e) {
            return Failure { std::string("cannot start a thread: ") + e.what() };
        }
        nextHeartbeatScan = now + kHeartbeatScan;
        return Done {};
    }

    // When the loop must look again at the latest.
    Clock::time_point nextWake() const
    {
        auto until = nextHeartbeatScan;
        if (const auto due = polls->nextDue())
            until = std::min(until, *due);
        if (const auto answer = birth.dueAt())
            until = std::min(until, *answer);
        if (const auto deadline = sweep.deadline())
            until = std::min(until, *deadline);
        if (current.held())
            until = std::min(until, client->nextKeepAlive());
        return until;
    }

    // Waits for the events' wake-up and the broker's socket; the socket's events when it had one.
    std::optional<short> waitForWork()
    {
        auto until = nextWake();
        // Events wait for the next batch: one wake-up and one write to the broker for all of
        // them rather than one each.
        const auto batchAt = lastBatch + kBatchGap;
        const bool batchDue = Clock::now() >= batchAt;
        if (!batchDue)
            until = batchAt;
        pollfd fds[2] = { { batchDue ? events.fd() : -1, POLLIN, 0 }, { -1, 0, 0 } };
        if (current.held())
            fds[1] = { client->socket(), client->pollEvents(), 0 };
        const auto wait = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, kMaxWaitMs)));
        if (fds[0].revents & POLLIN)
            events.takeWake();
        if (fds[1].fd < 0)
            return std::nullopt;
        return fds[1].revents;
    }

    // What is due by now beside the events: polls, the sweep's time-out, heartbeats, a birth.
    void runDueWork(Clock::time_point now)
    {
        if (sweep.timedOut(now))
            endSweep(SweepEnd::TimedOut);
        if (now >= nextHeartbeatScan) {
            store.requeueStale(now, std::chrono::seconds(config.heartbeat));
            nextHeartbeatScan = now + kHeartbeatScan;
        }
        if (birth.takeDue(now))
            store.requeueAll();
        flush(now);
        // A device's introduction goes with the next batch, mostly beside its first poll's
        // outcome: its diagnostics' configs then go once, with the firmware the poll read.
        for (const size_t device : polls->startDue(now))
            outcomes.introduce(device, store);
    }

    // One turn of the loop; false once stopped.
    bool turn()
    {
        const std::optional<short> revents = waitForWork();
        const auto now = Clock::now();
        if (revents)
            brokerStep(*revents, now);
        if (now < lastBatch + kBatchGap)
            return true;
        lastBatch = now;
        std::optional<std::deque<BridgeEvent>> batch = events.takeBatch();
        if (!batch)
            return false;
        const auto taken = Clock::now();
        for (const BridgeEvent& e : *batch)
            handle(e, taken);
        runDueWork(Clock::now());
        return true;
    }

    // The acknowledgement comes through the step's callback; waits for it briefly.
    void waitForAcknowledgement(int mid)
    {
        const std::optional<ConnectionEnd> end
            = client->stepUntil([&] { return events.takeAcknowledgement(mid, current.held()); },
                Clock::now() + kOfflineAckWait);
        if (end && end->cause != ConnectionEnd::Cause::TimedOut)
            giveBack(*end);
    }

    // Every device's availability goes `offline` before the bridge's state, so that a reader of
    // the availability alone does not take the last values for live ones.
    void shutdown()
    {
        if (connected && current.held()) {
            for (const DeviceConfig& d : config.devices)
                (void)client->publish(
                    stateTopic(config.baseTopic, { d.id, TopicEntity::Availability, 0 }), "offline",
                    1, Retain::Yes);
            const Result<int> mid
                = client->publish(bridgeStateTopic(config.baseTopic), "offline", 1, Retain::Yes);
            if (mid)
                waitForAcknowledgement(*mid);
            if (current.held())
                client->disconnect();
            log("stopping: " + std::to_string(config.devices.size())
                + " devices and the bridge set offline");
        } else {
            log("stopping without a connection to the broker");
        }
        link.stop();
    }

    Result<> run()
    {
        if (Result<> started = start(); !started)
            return started;
        while (turn()) { }
        if (std::optional<std::string> refusal = events.refusal())
            return Failure { *refusal };
        shutdown();
        return Done {};
    }
};

Bridge::Bridge(BridgeConfig config, std::string password, std::string version, LogFunction log,
    MakeMqttClient makeClient, BridgeTimings timings)
    : state_(std::make_unique<State>(std::move(config), std::move(password), std::move(version),
        std::move(log), std::move(makeClient), timings))
{
}

Bridge::~Bridge()
{
    state_->link.stop();
    if (state_->linkThread.joinable())
        state_->linkThread.join();
    // A poll may hold its device up to the deadline; the pool waits for it.
    state_->polls.reset();
}

Result<> Bridge::run()
{
    return state_->run();
}

void Bridge::stop()
{
    state_->events.stop();
}
