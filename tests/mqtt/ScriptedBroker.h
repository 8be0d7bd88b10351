// A broker in memory for the bridge's loop: the clients it makes answer CONNECT, SUBSCRIBE and
// QoS 1 PUBLISH as a broker does, hand back retained messages and what matches a subscription,
// and record every call in order. Its socket is an event descriptor that is readable while
// something waits to be read, so the bridge's own poll() loop runs as it does on a network.
#pragma once

#include "mqtt/MqttClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ScriptedBroker {
public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        enum class Kind { Hold, Release, Publish, Subscribe, Unsubscribe, Disconnect };
        Kind kind;
        std::string clientId;
        std::string topic, payload; // a subscription's pattern in `topic`
        int qos = 0;
        bool retain = false;
        Clock::time_point at;
    };

    ScriptedBroker();
    ~ScriptedBroker();

    // For the bridge and its sessions.
    MakeMqttClient maker();

    // Retained on the broker before any client connects.
    void retain(const std::string& topic, const std::string& payload);
    // Whether QoS 1 publishes are acknowledged from now on.
    void acknowledgePublishes(bool on) { acknowledge_ = on; }
    // A message from another client, to every client subscribed to its topic.
    void deliver(const std::string& topic, const std::string& payload, bool retained);

    std::vector<Call> calls() const;
    // Waits up to `timeout` until `done` holds over the calls so far.
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& done,
        std::chrono::milliseconds timeout) const;

private:
    class Client;
    friend class Client;

    void record(Call call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<std::string, std::string> retained_;
    std::vector<Client*> clients_;
    std::atomic<bool> acknowledge_ { true };
};

// MQTT's topic filter: `+` is one level, a last `#` any number of them.
bool topicMatches(const std::string& pattern, const std::string& topic);
