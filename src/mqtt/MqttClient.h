// A small wrapper around libmosquitto: one client handle, its options set once, a blocking
// connect, and the network steps for a loop of the caller's own around the socket. One thread
// at a time uses it: the library's own locks are off.
#pragma once

#include "service/Result.h"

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
    // Raises std::runtime_error with the library's reason when an option is refused (a TLS file
    // that cannot be read, say).
    MqttClient(const MqttSettings& settings, MqttEvents events);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Opens the connection and sends CONNECT. The broker's answer comes later, in a read step.
    Result<> connect();
    // The connection's socket for poll(), -1 without one; whether it has bytes to write.
    int socket() const;
    bool wantWrite() const;
    // One step each. The events' callbacks run inside the read step.
    StepOutcome readStep();
    StepOutcome writeStep();
    StepOutcome keepAliveStep();
    // Until released, the packets published go out together (TCP_CORK).
    void holdWrites();
    void releaseWrites();
    // Sent at once when the socket takes it; the message's id, or why the library refused it.
    Result<int> publish(const std::string& topic, std::string_view payload, int qos, Retain retain);
    // The subscription's id, or why the library refused it.
    Result<int> subscribe(const std::string& pattern, int qos);
    Result<> unsubscribe(const std::string& pattern);
    void disconnect();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
