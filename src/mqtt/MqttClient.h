// A small wrapper around libmosquitto: one client handle, its options set once, a blocking
// connect and a network loop that a thread of its own runs, and publishing from any thread.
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
    // Reads and writes for up to `timeoutMs`; "" while the connection stands, else why it ended.
    std::string loop(int timeoutMs);
    // The message's id, or -1 when the library refused it (no connection).
    int publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    bool subscribe(const std::string& pattern, int qos);
    bool unsubscribe(const std::string& pattern);
    void disconnect();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
