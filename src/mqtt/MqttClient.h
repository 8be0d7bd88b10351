// A small wrapper around libmosquitto: one client handle, its options set once, a blocking
// connect, and the network steps for a loop of the caller's own around the socket. One thread
// at a time uses it: the library's own locks are off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct MqttSettings {
    std::string host;
    uint16_t port = 1883;
    bool tls = false;
    std::string caFile, certFile, keyFile; // TLS; no CA file: the system's CAs
    std::string username, password;
    std::string clientId;
    std::string willTopic, willPayload; // the will: retained, QoS 1
    int keepAliveSeconds = 30;
};

struct MqttEvents {
    std::function<void()> connected; // the broker accepted the connection
    std::function<void(std::string reason)> refused; // the broker's reason for refusing it
    std::function<void(std::string topic, std::string payload, bool retained)> message;
    std::function<void(int mid)> published; // a QoS 1 message's acknowledgement
};

class MqttClient {
public:
    // Raises std::runtime_error with the library's reason when an option is refused (a TLS file
    // that cannot be read, say).
    MqttClient(const MqttSettings& settings, MqttEvents events);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Opens the connection and sends CONNECT; "" on success, else why not. The broker's answer
    // comes later, through connected or refused, while loop runs.
    std::string connect();
    // The connection's socket for poll(), -1 without one; whether it has bytes to write.
    int socket() const;
    bool wantWrite() const;
    // One step each; "" while the connection stands, else why it ended. Callbacks run inside.
    std::string readStep();
    std::string writeStep();
    std::string keepAliveStep();
    // While held, the packets published go out together when released (TCP_CORK).
    void holdWrites(bool hold);
    // Sent at once when the socket takes it; the message's id, or -1 when the library refused it.
    int publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    bool subscribe(const std::string& pattern, int qos);
    bool unsubscribe(const std::string& pattern);
    void disconnect();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
