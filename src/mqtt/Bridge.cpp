#include "mqtt/Bridge.h"

#include "mqtt/Backoff.h"
#include "mqtt/Discovery.h"
#include "mqtt/MqttClient.h"
#include "mqtt/Topics.h"
#include "service/HostPort.h"
#include "service/OneLine.h"
#include "text/Win1252.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <queue>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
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
// A config the broker never acknowledges does not hold the states back longer than this.
constexpr milliseconds kConfigAckWait { 10000 };
constexpr milliseconds kHeartbeatScan { 1000 };

struct PollDone {
    size_t device;
    PollOutcome outcome;
};
struct Connected { }; // the broker accepted the connection
struct LinkUp { }; // the link's thread connected: the bridge's thread takes the client
struct Incoming {
    std::string topic, payload;
    bool retained;
};
struct Acknowledged {
    int mid;
};
using Event = std::variant<PollDone, Connected, LinkUp, Incoming, Acknowledged>;

} // namespace

struct Bridge::State {
    struct Entry {
        std::string topic, payload;
        int qos = 0;
        bool isConfig = false;
        size_t owner = 0; // the device, or devices.size() for the bridge's own
        bool sent = false; // the broker has this payload
        Clock::time_point sentAt {};
        bool queued = false;
    };

    struct Device {
        DeviceConfig config;
        PollTarget target;
        bool polling = false;
        Clock::time_point due {};
        int failures = 0;
        std::optional<Clock::time_point> lastFailureLog;
        bool failing = false;
        std::array<bool, kMeterSensors> entities {};
        std::string configKey; // of the configs last made
        std::vector<size_t> stateEntries; // the entries of the last poll's states, in order
        bool entitiesCleared = false; // what the sweep found that this device does not produce
        std::vector<std::pair<std::string, OwnTopic>> swept;
    };

    BridgeConfig config;
    std::string password;
    Naming naming;
    LogFunction log;
    BridgeTimings timings;
    std::vector<Device> devices;

    // Events for the bridge's thread, which waits in poll() on wakeFd and the broker's socket.
    std::mutex mutex;
    std::deque<Event> events;
    bool stopping = false;
    int wakeFd = -1;
    std::atomic<bool> wakePending { false };

    // The poll pool's jobs.
    std::mutex jobMutex;
    std::condition_variable jobWake;
    std::deque<size_t> jobs;
    std::vector<std::thread> pollers;

    // The broker link: while it is down, the link's thread connects (blocking, and waiting out
    // the back-off); while it is up, the bridge's thread alone uses the client.
    std::unique_ptr<MqttClient> client;
    std::thread link;
    std::atomic<bool> linkStop { false };
    std::mutex linkMutex;
    std::condition_variable linkWake;
    bool linkUp = false; // under linkMutex
    std::string downReason; // under linkMutex: why the bridge's thread gave the link back
    bool refusedNow = false; // set inside the bridge thread's read step
    std::string refusedReason;
    std::atomic<bool> acceptedNow { false };
    bool ioUp = false; // the bridge thread's copy of linkUp
    Clock::time_point nextKeepAlive {};
    Clock::time_point lastBatch {};

    // Owned by the bridge's thread.
    bool connected = false;
    bool sweepDone = false;
    std::optional<Clock::time_point> sweepDeadline;
    std::string sweepMarker;
    std::vector<std::string> sweepPatterns;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;
    std::vector<size_t> queuedConfigs, queuedStates;
    std::vector<Message> clears;
    // Configs the broker has not acknowledged yet, by owner: a device's states wait for its own.
    std::unordered_map<int, size_t> configMids;
    std::vector<int> pendingConfigs;
    std::vector<Clock::time_point> pendingSince;
    std::optional<Clock::time_point> republishAt;
    std::optional<Clock::time_point> lastBirth;
    Clock::time_point nextHeartbeatScan {};
    std::priority_queue<std::pair<Clock::time_point, size_t>,
        std::vector<std::pair<Clock::time_point, size_t>>, std::greater<>>
        schedule;
    std::mt19937 random { std::random_device {}() };

    void post(Event e)
    {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        wakeUp();
    }

    // One write wakes the bridge's thread for every event posted until it next looks.
    void wakeUp()
    {
        if (wakePending.exchange(true))
            return;
        const uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    // --- the poll pool ---

    void startPollers()
    {
        const size_t n = std::min<size_t>(kMaxParallelPolls, devices.size());
        for (size_t i = 0; i < n; ++i) {
            pollers.emplace_back([this] {
                while (true) {
                    size_t device;
                    {
                        std::unique_lock lock(jobMutex);
                        jobWake.wait(lock, [this] { return !jobs.empty(); });
                        device = jobs.front();
                        jobs.pop_front();
                    }
                    if (device == SIZE_MAX)
                        return;
                    post(PollDone { device, pollDevice(devices[device].target, timings.poll) });
                }
            });
        }
    }

    void queuePoll(size_t device)
    {
        {
            std::lock_guard lock(jobMutex);
            jobs.push_back(device);
        }
        jobWake.notify_one();
    }

    // --- the broker link ---

    std::string brokerName() const
    {
        return std::string(config.broker.tls ? "mqtts://" : "mqtt://")
            + formatHostPort(config.broker.host, config.broker.port);
    }

    void runLink()
    {
        Backoff backoff(timings.backoffFirstMs, timings.backoffMaxMs);
        while (!linkStop) {
            acceptedNow = false;
            std::string why = client->connect();
            if (why.empty()) {
                std::unique_lock lock(linkMutex);
                linkUp = true;
                lock.unlock();
                post(LinkUp {});
                lock.lock();
                linkWake.wait(lock, [this] { return !linkUp || linkStop; });
                if (linkStop)
                    return;
                why = downReason;
            }
            if (acceptedNow)
                backoff.reset();
            if (why.rfind("refused", 0) != 0)
                why = (acceptedNow ? "connection lost: " : "cannot connect: ") + why;
            report(why);
            std::unique_lock lock(linkMutex);
            linkWake.wait_for(
                lock, milliseconds(backoff.next()), [this] { return linkStop.load(); });
        }
    }

    std::mutex reportMutex;
    std::string reported; // the link's state last logged: "connected" or why it is not

    // The broker's state, logged once per change.
    void report(const std::string& now)
    {
        std::lock_guard lock(reportMutex);
        if (now == reported)
            return;
        reported = now;
        log(now == "connected" ? "connected to the broker " + brokerName()
                               : "broker " + brokerName() + ": " + now + "; trying again");
    }

    // The bridge's thread gives the link back to the link's thread, with the reason.
    void linkDown(std::string why)
    {
        if (refusedNow)
            why = "refused the connection: " + refusedReason;
        refusedNow = false;
        ioUp = false;
        handleDisconnected();
        {
            std::lock_guard lock(linkMutex);
            linkUp = false;
            downReason = std::move(why);
        }
        linkWake.notify_all();
    }

    // Reads, writes and keeps the connection alive as the socket allows.
    void brokerIo(short revents, Clock::time_point now)
    {
        if (!ioUp)
            return;
        std::string why;
        if (revents & (POLLIN | POLLERR | POLLHUP))
            why = client->readStep();
        if (why.empty() && (revents & POLLOUT))
            why = client->writeStep();
        if (why.empty() && now >= nextKeepAlive) {
            why = client->keepAliveStep();
            nextKeepAlive = now + kKeepAliveStep;
        }
        if (why.empty() && client->socket() < 0)
            why = "the connection was closed";
        if (!why.empty())
            linkDown(why);
    }

    // --- the retained store ---

    // The entry of the message's topic, made when it is new; `hint` is where it was last time.
    size_t set(const Message& m, bool isConfig, size_t owner, size_t hint = SIZE_MAX)
    {
        size_t i = hint;
        if (i >= entries.size() || entries[i].topic != m.topic) {
            auto [it, added] = index.try_emplace(m.topic, entries.size());
            i = it->second;
            if (added) {
                entries.push_back(
                    Entry { m.topic, m.payload, m.qos, isConfig, owner, false, {}, false });
                enqueue(i);
                return i;
            }
        }
        Entry& e = entries[i];
        if (e.payload == m.payload)
            return i;
        e.payload = m.payload;
        e.sent = false;
        enqueue(i);
        return i;
    }

    void enqueue(size_t i)
    {
        Entry& e = entries[i];
        if (e.queued)
            return;
        e.queued = true;
        (e.isConfig ? queuedConfigs : queuedStates).push_back(i);
    }

    // Everything goes to the broker again: after a connect, or for the hub's birth.
    void requeueAll()
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].sent = false;
            enqueue(i);
        }
    }

    void heartbeatScan(Clock::time_point now)
    {
        const auto heartbeat = std::chrono::seconds(config.heartbeat);
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            if (!e.isConfig && e.sent && now - e.sentAt >= heartbeat) {
                e.sent = false;
                enqueue(i);
            }
        }
    }

    void forgetPendingConfigs()
    {
        configMids.clear();
        pendingConfigs.assign(devices.size() + 1, 0);
        pendingSince.assign(devices.size() + 1, Clock::time_point {});
    }

    void acknowledged(int mid)
    {
        const auto it = configMids.find(mid);
        if (it == configMids.end())
            return;
        if (pendingConfigs[it->second] > 0)
            --pendingConfigs[it->second];
        configMids.erase(it);
    }

    // A state waits for its device's configs before it: the hub drops a state of an entity it
    // has not made yet.
    bool held(const Entry& e, Clock::time_point now)
    {
        if (e.isConfig || pendingConfigs[e.owner] == 0)
            return false;
        if (now - pendingSince[e.owner] <= kConfigAckWait)
            return true;
        pendingConfigs[e.owner] = 0;
        return false;
    }

    void flushList(std::vector<size_t>& list, Clock::time_point now)
    {
        size_t kept = 0;
        for (size_t i : list) {
            Entry& e = entries[i];
            if (e.sent) {
                e.queued = false;
                continue;
            }
            if (held(e, now)) {
                list[kept++] = i;
                continue;
            }
            e.queued = false;
            const int mid = client->publish(e.topic, e.payload, e.qos, true);
            if (mid < 0)
                continue;
            e.sent = true;
            e.sentAt = now;
            if (e.isConfig) {
                configMids[mid] = e.owner;
                if (pendingConfigs[e.owner]++ == 0)
                    pendingSince[e.owner] = now;
            }
        }
        list.resize(kept);
    }

    void flush(Clock::time_point now)
    {
        if (!connected || !sweepDone)
            return;
        client->holdWrites(true);
        flushLists(now);
        client->holdWrites(false);
    }

    void flushLists(Clock::time_point now)
    {
        for (const Message& m : clears)
            client->publish(m.topic, "", m.qos, true);
        clears.clear();
        flushList(queuedConfigs, now);
        flushList(queuedStates, now);
    }

    // --- the sweep of what an earlier run left on the broker ---

    void startSweep(Clock::time_point now)
    {
        sweepPatterns = { config.baseTopic + "/#" };
        if (!naming.discoveryPrefix.empty()) {
            sweepPatterns.push_back(naming.discoveryPrefix + "/sensor/+/+/config");
            sweepPatterns.push_back(naming.discoveryPrefix + "/binary_sensor/+/+/config");
        }
        for (const std::string& p : sweepPatterns)
            client->subscribe(p, 0);
        // Retained messages come right after their subscription; this one comes after them all.
        sweepMarker = config.baseTopic + "/bridge/sweep-" + std::to_string(::getpid()) + "-"
            + std::to_string(random());
        client->publish(sweepMarker, "done", 1, false);
        sweepDeadline = now + milliseconds(timings.sweepTimeoutMs);
    }

    void sweptTopic(const std::string& topic, const std::string& payload)
    {
        if (payload.empty())
            return;
        std::optional<OwnTopic> own = parseStateTopic(config.baseTopic, topic);
        bool isConfig = false;
        if (!own
            && (own = parseConfigTopic(naming.discoveryPrefix, config.baseTopic, topic, payload)))
            isConfig = true;
        if (!own)
            return;
        const auto d = std::find_if(devices.begin(), devices.end(),
            [&](const Device& x) { return x.config.id == own->id; });
        const bool sensorTopic = own->entity == TopicEntity::Sensor
            || own->entity == TopicEntity::SensorAttributes
            || own->entity == TopicEntity::SensorConfig;
        const bool plugTopic
            = own->entity == TopicEntity::Plug || own->entity == TopicEntity::PlugConfig;
        const int qos = isConfig ? 1 : 0;
        if (d == devices.end() || (sensorTopic && d->config.kind != DeviceKind::Meter)
            || (plugTopic && d->config.kind != DeviceKind::Gateway)) {
            clears.push_back({ topic, "", qos, true });
            return;
        }
        if (sensorTopic)
            d->swept.push_back({ topic, *own });
    }

    void endSweep(bool complete)
    {
        for (const std::string& p : sweepPatterns)
            client->unsubscribe(p);
        sweepPatterns.clear();
        sweepDeadline.reset();
        sweepDone = true;
        if (!complete) {
            log("the broker's retained topics did not all arrive within "
                + std::to_string(timings.sweepTimeoutMs / 1000)
                + " s: topics of removed devices stay");
            clears.clear();
        } else if (!clears.empty()) {
            log("clearing " + std::to_string(clears.size())
                + " retained topics of devices or entities no longer configured");
        }
    }

    // The sensors a device has no entity for lose what an earlier run left of them.
    void clearMissingEntities(Device& d)
    {
        d.entitiesCleared = true;
        for (const auto& [topic, own] : d.swept) {
            if (!d.entities[static_cast<size_t>(own.k - 1)] && index.find(topic) == index.end())
                clears.push_back(
                    { topic, "", own.entity == TopicEntity::SensorConfig ? 1 : 0, true });
        }
        d.swept.clear();
    }

    // --- events ---

    void availability(Device& d, bool online)
    {
        set({ stateTopic(config.baseTopic, { d.config.id, TopicEntity::Availability, 0 }),
                online ? "online" : "offline", 1, true },
            false, static_cast<size_t>(&d - devices.data()));
    }

    void pollDone(PollDone& done, Clock::time_point now)
    {
        Device& d = devices[done.device];
        d.polling = false;
        d.due = std::max(d.due + std::chrono::seconds(config.interval), now);
        schedule.push({ d.due, done.device });
        if (const PolledDocument* doc = done.outcome.document()) {
            d.failures = 0;
            if (d.failing)
                log("device " + d.config.id + " (" + formatHostPort(d.config.host, d.config.port)
                    + ") answers again");
            d.failing = false;
            const std::vector<Message> states
                = deviceStates(naming, d.config, doc->reading, d.entities);
            // The configs are made again only when what they say can have changed.
            std::string key = configKey(doc->reading, d.entities);
            if (key != d.configKey) {
                d.configKey = std::move(key);
                for (const Message& c : deviceConfigs(naming, d.config, doc->reading, d.entities))
                    set(c, true, done.device);
            }
            // A device's states come in the same order each time: where each was is a hint.
            d.stateEntries.resize(states.size(), SIZE_MAX);
            for (size_t k = 0; k < states.size(); ++k)
                d.stateEntries[k] = set(states[k], false, done.device, d.stateEntries[k]);
            availability(d, true);
            if (sweepDone && !d.entitiesCleared && !doc->empty())
                clearMissingEntities(d);
            return;
        }
        const PollFailure& f = *done.outcome.failure();
        d.failing = true;
        if (++d.failures >= config.offlineAfter)
            availability(d, false);
        if (!d.lastFailureLog || now - *d.lastFailureLog >= milliseconds(timings.failureLogGapMs)) {
            d.lastFailureLog = now;
            log("device " + d.config.id + " (" + formatHostPort(d.config.host, d.config.port)
                + "): " + errorKindName(f.kind) + ": " + oneLine(cp1252::toUtf8(f.description())));
        }
    }

    void incoming(const Incoming& m, Clock::time_point now)
    {
        if (!sweepDone && sweepDeadline) {
            if (m.topic == sweepMarker)
                return endSweep(true);
            if (m.retained)
                sweptTopic(m.topic, m.payload);
        }
        // The hub's birth; a retained one is an old message, not a restart.
        if (!naming.discoveryPrefix.empty() && m.topic == naming.discoveryPrefix + "/status"
            && m.payload == "online" && !m.retained) {
            if (lastBirth && now - *lastBirth < milliseconds(timings.birthMinGapMs))
                return;
            lastBirth = now;
            std::uniform_int_distribution<int> delay(0, std::max(0, timings.birthDelayMaxMs));
            republishAt = now + milliseconds(delay(random));
        }
    }

    void onConnected(Clock::time_point now)
    {
        report("connected");
        connected = true;
        forgetPendingConfigs();
        client->publish(bridgeStateTopic(config.baseTopic), "online", 1, true);
        if (!naming.discoveryPrefix.empty())
            client->subscribe(naming.discoveryPrefix + "/status", 0);
        if (!sweepDone)
            startSweep(now);
        requeueAll();
    }

    void handleDisconnected()
    {
        connected = false;
        forgetPendingConfigs();
        if (!sweepDone) {
            sweepDeadline.reset();
            for (Device& d : devices)
                d.swept.clear();
            clears.clear();
        }
    }

    void handle(Event& e, Clock::time_point now)
    {
        if (auto* p = std::get_if<PollDone>(&e))
            pollDone(*p, now);
        else if (std::holds_alternative<Connected>(e))
            onConnected(now);
        else if (std::holds_alternative<LinkUp>(e)) {
            ioUp = true;
            nextKeepAlive = now + kKeepAliveStep;
        } else if (auto* m = std::get_if<Incoming>(&e))
            incoming(*m, now);
        else if (auto* a = std::get_if<Acknowledged>(&e))
            acknowledged(a->mid);
    }

    void shutdown()
    {
        if (connected && ioUp) {
            // The acknowledgement comes through the read step's callback; wait for it briefly.
            const int mid = client->publish(bridgeStateTopic(config.baseTopic), "offline", 1, true);
            const auto end = Clock::now() + kOfflineAckWait;
            bool acked = false;
            while (mid >= 0 && ioUp && !acked && Clock::now() < end) {
                pollfd p { client->socket(),
                    static_cast<short>(POLLIN | (client->wantWrite() ? POLLOUT : 0)), 0 };
                const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
                if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0)
                    brokerIo(p.revents, Clock::now());
                std::lock_guard lock(mutex);
                for (Event& e : events) {
                    if (auto* a = std::get_if<Acknowledged>(&e); a && a->mid == mid)
                        acked = true;
                }
                events.clear();
            }
            if (ioUp)
                client->disconnect();
        }
        linkStop = true;
        linkWake.notify_all();
    }

    void run()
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
        MqttEvents ev;
        // The callbacks run inside the bridge thread's read step.
        ev.connected = [this] {
            acceptedNow = true;
            post(Connected {});
        };
        ev.refused = [this](std::string reason) {
            refusedReason = std::move(reason);
            refusedNow = true;
        };
        ev.message = [this](std::string topic, std::string payload, bool retained) {
            post(Incoming { std::move(topic), std::move(payload), retained });
        };
        ev.published = [this](int mid) { post(Acknowledged { mid }); };
        client = std::make_unique<MqttClient>(s, std::move(ev));
        forgetPendingConfigs();
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            throw std::runtime_error(
                "cannot make an event descriptor: " + std::string(std::strerror(errno)));

        if (!naming.discoveryPrefix.empty())
            set({ bridgeConfigTopic(naming.discoveryPrefix, config.baseTopic), bridgeConfig(naming),
                    1, true },
                true, devices.size());

        // The first polls spread over one interval, so that many devices do not all start at once.
        const auto start = Clock::now();
        for (size_t i = 0; i < devices.size(); ++i) {
            devices[i].due = start
                + milliseconds(static_cast<long long>(config.interval) * 1000
                    * static_cast<long long>(i) / static_cast<long long>(devices.size()));
            schedule.push({ devices[i].due, i });
        }
        startPollers();
        link = std::thread([this] { runLink(); });
        nextHeartbeatScan = start + kHeartbeatScan;

        std::deque<Event> batch;
        while (true) {
            auto until = nextHeartbeatScan;
            if (!schedule.empty())
                until = std::min(until, schedule.top().first);
            if (republishAt)
                until = std::min(until, *republishAt);
            if (sweepDeadline)
                until = std::min(until, *sweepDeadline);
            if (ioUp)
                until = std::min(until, nextKeepAlive);
            // Events wait for the next batch: one wake-up and one write to the broker for all of
            // them rather than one each.
            const auto batchAt = lastBatch + kBatchGap;
            const bool batchDue = Clock::now() >= batchAt;
            if (!batchDue)
                until = batchAt;
            pollfd fds[2] = { { batchDue ? wakeFd : -1, POLLIN, 0 }, { -1, 0, 0 } };
            if (ioUp)
                fds[1] = { client->socket(),
                    static_cast<short>(POLLIN | (client->wantWrite() ? POLLOUT : 0)), 0 };
            const auto wait = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
            ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, kMaxWaitMs)));
            if (fds[0].revents & POLLIN) {
                wakePending = false;
                uint64_t count = 0;
                while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) { }
            }
            auto now = Clock::now();
            if (fds[1].fd >= 0)
                brokerIo(fds[1].revents, now);
            if (now < lastBatch + kBatchGap)
                continue;
            lastBatch = now;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                batch.swap(events);
            }
            now = Clock::now();
            for (Event& e : batch)
                handle(e, now);
            batch.clear();
            now = Clock::now();
            while (!schedule.empty() && schedule.top().first <= now) {
                const size_t i = schedule.top().second;
                schedule.pop();
                if (!devices[i].polling) {
                    devices[i].polling = true;
                    queuePoll(i);
                }
            }
            if (sweepDeadline && now >= *sweepDeadline)
                endSweep(false);
            if (now >= nextHeartbeatScan) {
                heartbeatScan(now);
                nextHeartbeatScan = now + kHeartbeatScan;
            }
            if (republishAt && now >= *republishAt) {
                republishAt.reset();
                requeueAll();
            }
            flush(now);
        }
        shutdown();
    }
};

Bridge::Bridge(BridgeConfig config, std::string password, std::string version, LogFunction log,
    BridgeTimings timings)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.naming = namingOf(config, std::move(version));
    s.password = std::move(password);
    s.log = std::move(log);
    s.timings = timings;
    for (const DeviceConfig& d : config.devices) {
        State::Device device;
        device.config = d;
        device.target = PollTarget { d.host, d.port, d.kind };
        s.devices.push_back(std::move(device));
    }
    s.config = std::move(config);
}

Bridge::~Bridge()
{
    State& s = *state_;
    s.linkStop = true;
    s.linkWake.notify_all();
    if (s.link.joinable())
        s.link.join();
    // A poll may hold its device up to the deadline; the threads end with it.
    {
        std::lock_guard lock(s.jobMutex);
        s.jobs.clear();
        for (size_t i = 0; i < s.pollers.size(); ++i)
            s.jobs.push_back(SIZE_MAX);
    }
    s.jobWake.notify_all();
    for (std::thread& t : s.pollers)
        t.join();
}

void Bridge::run()
{
    state_->run();
}

void Bridge::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wakeUp();
}
