#include "mqtt/Bridge.h"

#include "device/Waits.h"
#include "mqtt/BaseTopicClaim.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/BrokerSession.h"
#include "mqtt/DeviceOutcomes.h"
#include "mqtt/Discovery.h"
#include "mqtt/MqttClient.h"
#include "mqtt/RetainedStore.h"
#include "mqtt/StaleSweep.h"
#include "mqtt/Topics.h"
#include "service/HostPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a stop waits for the broker to acknowledge the bridge's `offline`.
constexpr milliseconds kOfflineAckWait { 500 };
// The library's keep-alive and retry step runs this often; the bridge's thread never sleeps longer.
constexpr milliseconds kKeepAliveStep { 1000 };
constexpr long long kMaxWaitMs = 1000;
// Poll outcomes and broker messages are taken in batches at most this often.
constexpr milliseconds kBatchGap { 50 };
constexpr milliseconds kHeartbeatScan { 1000 };
// The longest wait for the broker to say whether another bridge holds the base topic.
constexpr milliseconds kCheckWait { 10000 };

struct PollDone {
    size_t device;
    PollOutcome outcome;
};
using Event = std::variant<PollDone, LinkEvent>;

std::string brokerNameOf(const BrokerUrl& broker)
{
    return std::string(broker.tls ? "mqtts://" : "mqtt://")
        + formatHostPort(broker.host, broker.port);
}

} // namespace

MqttSettings mqttSettingsOf(const BridgeConfig& config, const std::string& password)
{
    MqttSettings s;
    s.host = config.broker.host;
    s.port = config.broker.port;
    s.tls = config.broker.tls;
    s.caFile = config.caFile;
    s.certFile = config.certFile;
    s.keyFile = config.keyFile;
    s.username = config.username;
    s.password = password;
    s.clientId = config.clientId;
    s.willTopic = bridgeStateTopic(config.baseTopic);
    s.willPayload = "offline";
    return s;
}

namespace {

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

struct Bridge::State {
    State(BridgeConfig c, std::string pw, std::string version, LogFunction logTo, BridgeTimings t)
        : config(std::move(c))
        , password(std::move(pw))
        , naming(namingOf(config, std::move(version)))
        , log(std::move(logTo))
        , timings(t)
        , sweep(config.baseTopic, naming.discoveryPrefix, sweptDevicesOf(config),
              milliseconds(timings.sweepTimeoutMs))
        , outcomes(config.devices, naming,
              { config.offlineAfter, milliseconds(timings.failureLogGapMs) }, log)
        , report(brokerNameOf(config.broker), log)
        , link(report, Backoff(timings.backoffFirstMs, timings.backoffMaxMs))
    {
    }

    const BridgeConfig config;
    const std::string password;
    const Naming naming;
    const LogFunction log;
    const BridgeTimings timings;

    // Owned by the bridge's thread.
    RetainedStore store { [this](Owner owner) { remakeConfigs(owner); } };
    StaleSweep sweep;
    DeviceOutcomes outcomes;
    CurrentConnection current; // while held, the bridge's thread alone uses the client
    bool connected = false; // the broker accepted the connection held
    Clock::time_point nextKeepAlive {}, lastBatch {}, nextHeartbeatScan {};
    std::optional<Clock::time_point> republishAt, lastBirth;
    std::mt19937 random { std::random_device {}() };

    LinkReport report;
    BrokerLink link;
    std::unique_ptr<MqttClient> client;
    std::thread linkThread;

    // Events for the bridge's thread, which waits in poll() on the wake signal and the socket.
    WakeSignal wake;
    const int wakeError = wake.usable() ? 0 : errno;
    std::atomic<bool> wakePending { false };
    std::mutex mutex;
    std::deque<Event> events;
    bool stopping = false;
    std::optional<std::string> refusal; // why the bridge does not start
    bool checked = false; // the link's thread's: the base topic was found free

    std::unique_ptr<PollRunner> polls; // last: its running polls post into the members above

    void post(Event e)
    {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        wakeUp();
    }

    // One give wakes the bridge's thread for every event posted until it next looks.
    void wakeUp()
    {
        if (wake.usable() && !wakePending.exchange(true))
            wake.give();
    }

    // --- the broker link, on the bridge's side ---

    // What the client refuses to send is not retried here: it refuses only without a
    // connection, and the next step gives the link back.

    void makeClient()
    {
        MqttEvents ev;
        // Both run inside the read step of the connection held.
        ev.message = [this](std::string topic, std::string payload, bool retained) {
            post(BrokerMessage { *current.held(), std::move(topic), std::move(payload), retained });
        };
        ev.published = [this](int mid) { post(BrokerAcknowledged { *current.held(), mid }); };
        client = std::make_unique<MqttClient>(mqttSettingsOf(config, password), std::move(ev));
    }

    void startLink()
    {
        linkThread = std::thread([this] {
            link.run([this] { return connectChecked(); },
                [this](ConnectionId id) { post(LinkUp { id }); });
        });
    }

    // --- one bridge a base topic, on the link's thread ---

    // Before the first connection with the will, a session without one reads the bridge state
    // of the base topic: a live bridge there stops this one before it publishes or clears.
    Attempt connectChecked()
    {
        if (!checked) {
            if (Attempt free = checkBaseTopic(); std::holds_alternative<LinkDown>(free))
                return free;
            checked = true;
        }
        if (Result<> connected = client->connect(); !connected)
            return LinkDown { LinkDown::Cause::CannotConnect, connected.message() };
        return Connected {};
    }

    Attempt checkBaseTopic()
    {
        const auto deadline = Clock::now() + kCheckWait;
        try {
            BrokerSession session(mqttSettingsOf(config, password), "check");
            if (Attempt opened = session.open(deadline); std::holds_alternative<LinkDown>(opened))
                return opened;
            const auto retained = session.readRetained(claimPatterns(config.baseTopic),
                config.baseTopic + "/bridge/check-" + std::to_string(::getpid()), deadline);
            if (!retained)
                return LinkDown { LinkDown::Cause::CannotConnect, retained.message() };
            if (Result<> free = baseTopicFree(config.baseTopic, *retained); !free) {
                refuse(free.message() + ": not starting");
                return LinkDown { LinkDown::Cause::CannotConnect, free.message() };
            }
            return Connected {};
        } catch (const std::exception& e) {
            return LinkDown { LinkDown::Cause::CannotConnect, e.what() };
        }
    }

    void refuse(std::string why)
    {
        {
            std::lock_guard lock(mutex);
            refusal = std::move(why);
            stopping = true;
        }
        link.stop();
        wakeUp();
    }

    // Reads, writes and keeps the connection alive as the socket allows.
    void brokerIo(short revents, Clock::time_point now)
    {
        if (!current.held())
            return;
        StepOutcome step;
        if (revents & (POLLIN | POLLERR | POLLHUP))
            step = client->readStep();
        if (step.accepted) {
            current.accepted(now);
            post(BrokerAccepted { *current.held() });
        }
        if (!step.ended && (revents & POLLOUT))
            step.ended = client->writeStep().ended;
        if (!step.ended && now >= nextKeepAlive) {
            step.ended = client->keepAliveStep().ended;
            nextKeepAlive = now + kKeepAliveStep;
        }
        if (!step.ended && client->socket() < 0)
            step.ended
                = ConnectionEnd { ConnectionEnd::Cause::Failed, "the connection was closed" };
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

    // --- the sweep of what an earlier run left on the broker ---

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

    // --- events ---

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

    // The hub's birth; a retained one is an old message, not a restart.
    void hubBirth(Clock::time_point now)
    {
        if (lastBirth && now - *lastBirth < milliseconds(timings.birthMinGapMs))
            return;
        lastBirth = now;
        std::uniform_int_distribution<int> delay(0, std::max(0, timings.birthDelayMaxMs));
        republishAt = now + milliseconds(delay(random));
    }

    void incoming(const BrokerMessage& m, Clock::time_point now)
    {
        if (sweep.isMarker(m.topic))
            return endSweep(SweepEnd::Complete);
        if (sweep.running() && m.retained)
            sweep.retained(m.topic, m.payload);
        if (!naming.discoveryPrefix.empty() && m.topic == naming.discoveryPrefix + "/status"
            && m.payload == "online" && !m.retained)
            hubBirth(now);
    }

    // An event of a connection no longer held is dropped: its client handle is the link's again.
    void linkEvent(const LinkEvent& e, Clock::time_point now)
    {
        if (!current.admits(e))
            return;
        if (std::holds_alternative<LinkUp>(e))
            nextKeepAlive = now + kKeepAliveStep;
        else if (std::holds_alternative<BrokerAccepted>(e))
            onConnected(now);
        else if (const auto* m = std::get_if<BrokerMessage>(&e))
            incoming(*m, now);
        else if (const auto* a = std::get_if<BrokerAcknowledged>(&e))
            store.acknowledged(a->mid);
    }

    void handle(const Event& e, Clock::time_point now)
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

    // --- the loop ---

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

    void start()
    {
        makeClient();
        if (!wake.usable())
            throw std::runtime_error(
                "cannot make an event descriptor: " + std::string(std::strerror(wakeError)));
        remakeConfigs(Owner::bridge());
        const auto now = Clock::now();
        polls = std::make_unique<PollRunner>(pollTargetsOf(config), timings.poll,
            std::chrono::seconds(config.interval), now, [this](size_t device, PollOutcome outcome) {
                post(PollDone { device, std::move(outcome) });
            });
        startLink();
        nextHeartbeatScan = now + kHeartbeatScan;
    }

    // When the loop must look again at the latest.
    Clock::time_point nextWake() const
    {
        auto until = nextHeartbeatScan;
        if (const auto due = polls->nextDue())
            until = std::min(until, *due);
        if (republishAt)
            until = std::min(until, *republishAt);
        if (const auto deadline = sweep.deadline())
            until = std::min(until, *deadline);
        if (current.held())
            until = std::min(until, nextKeepAlive);
        return until;
    }

    // Waits for the wake signal and the broker's socket; the socket's events when it had one.
    std::optional<short> waitForWork()
    {
        auto until = nextWake();
        // Events wait for the next batch: one wake-up and one write to the broker for all of
        // them rather than one each.
        const auto batchAt = lastBatch + kBatchGap;
        const bool batchDue = Clock::now() >= batchAt;
        if (!batchDue)
            until = batchAt;
        pollfd fds[2] = { { batchDue ? wake.fd() : -1, POLLIN, 0 }, { -1, 0, 0 } };
        if (current.held())
            fds[1] = { client->socket(),
                static_cast<short>(POLLIN | (client->wantWrite() ? POLLOUT : 0)), 0 };
        const auto wait = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, kMaxWaitMs)));
        if (fds[0].revents & POLLIN) {
            wakePending = false;
            wake.take();
        }
        if (fds[1].fd < 0)
            return std::nullopt;
        return fds[1].revents;
    }

    // The events posted since the last batch; nothing once stop() was called.
    std::optional<std::deque<Event>> takeBatch()
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return std::nullopt;
        return std::exchange(events, {});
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
        if (republishAt && now >= *republishAt) {
            republishAt.reset();
            store.requeueAll();
        }
        flush(now);
        // A device's introduction goes with the next batch, mostly beside its first poll's
        // outcome: its diagnostics' configs then go once, with the firmware the poll read.
        for (const size_t device : polls->startDue(now))
            outcomes.introduce(device, store);
    }

    // One turn of the loop; false once stop() was called.
    bool turn()
    {
        const std::optional<short> revents = waitForWork();
        const auto now = Clock::now();
        if (revents)
            brokerIo(*revents, now);
        if (now < lastBatch + kBatchGap)
            return true;
        lastBatch = now;
        std::optional<std::deque<Event>> batch = takeBatch();
        if (!batch)
            return false;
        const auto taken = Clock::now();
        for (const Event& e : *batch)
            handle(e, taken);
        runDueWork(Clock::now());
        return true;
    }

    // Whether the broker acknowledged the message `mid` of the connection held, among the events.
    bool takeAcknowledgement(int mid)
    {
        std::lock_guard lock(mutex);
        bool acked = false;
        for (const Event& e : events) {
            const auto* link = std::get_if<LinkEvent>(&e);
            const auto* a = link ? std::get_if<BrokerAcknowledged>(link) : nullptr;
            if (a && a->mid == mid && a->connection == current.held())
                acked = true;
        }
        events.clear();
        return acked;
    }

    // The acknowledgement comes through the read step's callback; waits for it briefly.
    void waitForAcknowledgement(int mid)
    {
        const auto end = Clock::now() + kOfflineAckWait;
        bool acked = false;
        while (current.held() && !acked && Clock::now() < end) {
            pollfd p { client->socket(),
                static_cast<short>(POLLIN | (client->wantWrite() ? POLLOUT : 0)), 0 };
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0)
                brokerIo(p.revents, Clock::now());
            acked = takeAcknowledgement(mid);
        }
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
        start();
        while (turn()) { }
        {
            std::lock_guard lock(mutex);
            if (refusal)
                return Failure { *refusal };
        }
        shutdown();
        return Done {};
    }
};

Bridge::Bridge(BridgeConfig config, std::string password, std::string version, LogFunction log,
    BridgeTimings timings)
    : state_(std::make_unique<State>(
        std::move(config), std::move(password), std::move(version), std::move(log), timings))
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
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wakeUp();
}
