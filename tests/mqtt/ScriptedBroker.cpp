/*
 * Plays an MQTT broker in memory, with its clients sharing its retained messages, call log and one
 * mutex. A call on a client is logged first and then takes effect at once: replies and matching
 * messages go into client queues as packets, and a write to the eventfd makes the socket readable.
 * readStep() then empties the queue and turns the packets into events. Methods ending in Locked
 * expect the mutex to be held, while record() takes it itself.
 */
#include "mqtt/ScriptedBroker.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <variant>

bool topicMatches(const std::string& pattern, const std::string& topic)
{
    // Start of the current level in each string. Past the last level an offset is size + 1: for
    // `a/+` and `a/b` both run 0, 2, 4, and 4 > 3 ends in a match.
    size_t p = 0, t = 0;
    while (p < pattern.size()) {
        const size_t pEnd = std::min(pattern.find('/', p), pattern.size());
        const std::string level = pattern.substr(p, pEnd - p);
        // Tested before the check for a finished topic, so `a/#` also matches `a` itself.
        if (level == "#")
            return true;
        if (t > topic.size())
            return false;
        const size_t tEnd = std::min(topic.find('/', t), topic.size());
        if (level != "+" && level != topic.substr(t, tEnd - t))
            return false;
        p = pEnd + 1;
        t = tEnd + 1;
    }
    return t > topic.size();
}

namespace {

struct Connack { };
struct Incoming {
    std::string topic, payload;
    bool retained;
};
struct Puback {
    int mid;
};
struct Suback {
    int mid;
};
using Packet = std::variant<Connack, Incoming, Puback, Suback>;

} // namespace

class ScriptedBroker::Client final : public MqttClient {
public:
    Client(ScriptedBroker& broker, MqttSettings settings, MqttEvents events)
        : broker_(broker)
        , settings_(std::move(settings))
        , events_(std::move(events))
        , fd_(::eventfd(0, EFD_NONBLOCK))
    {
        if (fd_ < 0)
            throw std::runtime_error("eventfd");
        std::lock_guard lock(broker_.mutex_);
        broker_.clients_.push_back(this);
    }
    ~Client() override
    {
        {
            std::lock_guard lock(broker_.mutex_);
            // Off the list before the descriptor closes, so that no other client's publish writes
            // to a closed eventfd.
            std::erase(broker_.clients_, this);
        }
        ::close(fd_);
    }

    int socket() const override
    {
        std::lock_guard lock(broker_.mutex_);
        return open_ ? fd_ : -1;
    }
    void holdWrites() override { record(Call::Kind::Hold); }
    void releaseWrites() override { record(Call::Kind::Release); }

    Result<int> publish(
        const std::string& topic, std::string_view payload, int qos, Retain retain) override
    {
        const bool retained = retain == Retain::Yes;
        // Logged before the connection check, so a refused publish shows in calls() too. It must
        // stay ahead of the lock, because record() takes the same mutex, which is not recursive.
        record(Call::Kind::Publish, topic, std::string(payload), qos, retained);
        std::lock_guard lock(broker_.mutex_);
        if (!open_)
            return Failure { "The client is not currently connected." };
        const int mid = ++nextMid_;
        if (retained && payload.empty())
            broker_.retained_.erase(topic);
        else if (retained)
            broker_.retained_[topic] = std::string(payload);
        // The publisher is on this list too and gets its own message back if it subscribed to the
        // topic.
        for (Client* c : broker_.clients_)
            c->offerLocked({ topic, std::string(payload), false });
        if (qos == 1 && broker_.acknowledge_)
            queueLocked(Puback { mid });
        return mid;
    }

    Result<int> subscribe(const std::string& pattern, int qos) override
    {
        record(Call::Kind::Subscribe, pattern, "", qos);
        std::lock_guard lock(broker_.mutex_);
        if (!open_)
            return Failure { "The client is not currently connected." };
        const int mid = ++nextMid_;
        subscriptions_.push_back(pattern);
        // The Suback goes in ahead of the retained messages, so readStep() reports the
        // subscription before what it brought.
        queueLocked(Suback { mid });
        for (const auto& [topic, payload] : broker_.retained_)
            if (topicMatches(pattern, topic))
                queueLocked(Incoming { topic, payload, true });
        return mid;
    }

    Result<> unsubscribe(const std::string& pattern) override
    {
        record(Call::Kind::Unsubscribe, pattern);
        std::lock_guard lock(broker_.mutex_);
        std::erase(subscriptions_, pattern);
        return Done {};
    }

    void disconnect() override
    {
        record(Call::Kind::Disconnect);
        std::lock_guard lock(broker_.mutex_);
        open_ = false;
        subscriptions_.clear();
    }

    // Under the broker's lock: a message another client published, when it matches.
    void offerLocked(Incoming m)
    {
        if (!open_)
            return;
        if (std::any_of(subscriptions_.begin(), subscriptions_.end(),
                [&](const std::string& p) { return topicMatches(p, m.topic); }))
            queueLocked(std::move(m));
    }

protected:
    Result<> open() override
    {
        std::lock_guard lock(broker_.mutex_);
        open_ = true;
        // Packets left from an earlier connection are dropped, so the Connack is the first one
        // read.
        packets_.clear();
        queueLocked(Connack {});
        return Done {};
    }
    bool wantWrite() const override { return false; }

    StepOutcome readStep() override
    {
        // One read sets the eventfd's counter to zero, however many packets raised it, so the
        // whole queue must be taken below. The read comes before the swap: a packet queued in
        // between costs one empty wake-up, whereas in the reverse order its signal would be lost
        // and it would sit unread.
        uint64_t count = 0;
        (void)::read(fd_, &count, sizeof count);
        std::deque<Packet> packets;
        {
            std::lock_guard lock(broker_.mutex_);
            // Moved out so that the handlers run without the mutex; one that calls publish() or
            // subscribe() would otherwise deadlock.
            packets = std::exchange(packets_, {});
        }
        StepOutcome outcome;
        for (Packet& p : packets) {
            if (std::holds_alternative<Connack>(p))
                outcome.accepted = true;
            else if (auto* m = std::get_if<Incoming>(&p); m && events_.message)
                events_.message(std::move(m->topic), std::move(m->payload), m->retained);
            else if (auto* a = std::get_if<Puback>(&p); a && events_.published)
                events_.published(a->mid);
            else if (auto* s = std::get_if<Suback>(&p); s && events_.subscribed)
                events_.subscribed(s->mid);
        }
        return outcome;
    }
    StepOutcome writeStep() override { return {}; }
    StepOutcome keepAliveStep() override { return {}; }

private:
    void record(Call::Kind kind, std::string topic = {}, std::string payload = {}, int qos = 0,
        bool retain = false)
    {
        broker_.record({ kind, settings_.clientId, std::move(topic), std::move(payload), qos,
            retain, Clock::now() });
    }

    void queueLocked(Packet p)
    {
        packets_.push_back(std::move(p));
        const uint64_t one = 1;
        (void)::write(fd_, &one, sizeof one);
    }

    ScriptedBroker& broker_;
    const MqttSettings settings_;
    const MqttEvents events_;
    const int fd_;
    // Under the broker's lock.
    bool open_ = false;
    std::deque<Packet> packets_;
    std::vector<std::string> subscriptions_;
    // Shared by publishes and subscribes and not reset by open(), so a reconnected client does not
    // start again at 1.
    int nextMid_ = 0;
};

ScriptedBroker::ScriptedBroker() = default;
ScriptedBroker::~ScriptedBroker() = default;

MakeMqttClient ScriptedBroker::maker()
{
    return [this](const MqttSettings& settings,
               MqttEvents events) -> Result<std::unique_ptr<MqttClient>> {
        return std::unique_ptr<MqttClient>(
            std::make_unique<Client>(*this, settings, std::move(events)));
    };
}

void ScriptedBroker::retain(const std::string& topic, const std::string& payload)
{
    std::lock_guard lock(mutex_);
    retained_[topic] = payload;
}

// The flag is only passed on: nothing is stored, so a later subscriber does not get this message.
void ScriptedBroker::deliver(const std::string& topic, const std::string& payload, bool retained)
{
    std::lock_guard lock(mutex_);
    for (Client* c : clients_)
        c->offerLocked({ topic, payload, retained });
}

void ScriptedBroker::record(Call call)
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

std::vector<ScriptedBroker::Call> ScriptedBroker::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// `done` runs with the mutex held, so calling calls() inside it would deadlock. On a timeout the
// result is its last answer. A Publish in the log may not have reached the client queues yet,
// since record() releases the mutex before publish() takes it again.
bool ScriptedBroker::waitFor(const std::function<bool(const std::vector<Call>&)>& done,
    std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
}
