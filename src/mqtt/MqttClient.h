// The bridge's side of an MQTT client: the connection's primitives, which the libmosquitto
// wrapper (or a test's scripted client) gives, and the one network step over them that every
// loop around the socket takes. One thread at a time uses a client.
#pragma once

#include "service/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct MqttSettings {
    std::string host;
    uint16_t port = 1883;
    bool tls = false;
    std::string caFile, certFile, keyFile; // TLS; no CA file: the system's trust store
    std::string username, password;
    std::string clientId;
    std::string willTopic, willPayload; // the will: retained, QoS 1
    int keepAliveSeconds = 30;
};

// What comes in while a read step runs; the broker's answer to CONNECT is in the step's outcome.
struct MqttEvents {
    std::function<void(std::string topic, std::string payload, bool retained)> message;
    std::function<void(int mid)> published; // a QoS 1 message's acknowledgement
    std::function<void(int mid)> subscribed; // a subscription's acknowledgement
};

// Why a connection ended.
struct ConnectionEnd {
    enum class Cause {
        Refused, // the broker's answer to CONNECT said no; the reason is the broker's
        Closed, // the broker closed the connection
        Failed, // the socket or the protocol failed; the reason is the library's or the system's
        TimedOut, // a wait for the broker's answer ran out; the connection is still open
    };
    Cause cause = Cause::Failed;
    std::string reason;
};

// What one network step found.
struct StepOutcome {
    bool accepted = false; // the broker's answer accepting the connection came in this step
    std::optional<ConnectionEnd> ended; // the connection ended in this step
};

enum class Retain { No, Yes };

class MqttClient {
public:
    using Clock = std::chrono::steady_clock;
    // The library's keep-alive and retry step runs this often; a loop never sleeps longer.
    static constexpr std::chrono::milliseconds kKeepAliveStep { 1000 };

    virtual ~MqttClient() = default;

    // Opens the connection and sends CONNECT. The broker's answer comes later, in a step.
    Result<> connect();
    // The broker accepted the connection opened last.
    bool accepted() const { return accepted_; }

    // The connection's socket for poll(), -1 without one, and the events to wait for on it.
    virtual int socket() const = 0;
    short pollEvents() const;
    // When the next step must run at the latest, for the keep-alive.
    Clock::time_point nextKeepAlive() const { return nextKeepAlive_; }
    // One network step after poll() gave `revents` for socket(): reads (the events' callbacks
    // run here), writes, and keeps the connection alive when that is due.
    StepOutcome step(short revents, Clock::time_point now);
    // Waits on the socket and steps until `done` says so; how the connection ended when it did
    // first, or TimedOut when the deadline came first.
    std::optional<ConnectionEnd> stepUntil(
        const std::function<bool()>& done, Clock::time_point deadline);

    // Until released, the packets published go out together.
    virtual void holdWrites() = 0;
    virtual void releaseWrites() = 0;
    // Sent at once when the socket takes it; the message's id, or why the client refused it.
    virtual Result<int> publish(
        const std::string& topic, std::string_view payload, int qos, Retain retain)
        = 0;
    // The subscription's id, or why the client refused it.
    virtual Result<int> subscribe(const std::string& pattern, int qos) = 0;
    virtual Result<> unsubscribe(const std::string& pattern) = 0;
    virtual void disconnect() = 0;
    // Disconnects and writes what the socket takes of it at once.
    void disconnectAndWrite();

protected:
    virtual Result<> open() = 0;
    virtual bool wantWrite() const = 0;
    virtual StepOutcome readStep() = 0;
    virtual StepOutcome writeStep() = 0;
    virtual StepOutcome keepAliveStep() = 0;

private:
    bool accepted_ = false;
    Clock::time_point nextKeepAlive_ {};
};

// The client of the settings, or the reason an option was refused (a TLS file that cannot be
// read, say).
using MakeMqttClient = std::function<Result<std::unique_ptr<MqttClient>>(
    const MqttSettings& settings, MqttEvents events)>;
