// The client through libmosquitto: one client handle, its options set once, a blocking connect,
// and the network primitives for a loop of the caller's own around the socket. The library's
// own locks are off.
#pragma once

#include "mqtt/MqttClient.h"

#include <memory>

class MosquittoClient final : public MqttClient {
public:
    // The client with its options set, or the library's reason for one it refused (a TLS file
    // that cannot be read, say).
    static Result<std::unique_ptr<MqttClient>> make(
        const MqttSettings& settings, MqttEvents events);
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    int socket() const override;
    // TCP_CORK while held.
    void holdWrites() override;
    void releaseWrites() override;
    Result<int> publish(
        const std::string& topic, std::string_view payload, int qos, Retain retain) override;
    Result<int> subscribe(const std::string& pattern, int qos) override;
    Result<> unsubscribe(const std::string& pattern) override;
    void disconnect() override;

protected:
    Result<> open() override;
    bool wantWrite() const override;
    StepOutcome readStep() override;
    StepOutcome writeStep() override;
    StepOutcome keepAliveStep() override;

private:
    MosquittoClient(const MqttSettings& settings, MqttEvents events);

    struct Handle;
    std::unique_ptr<Handle> handle_;
};

inline Result<std::unique_ptr<MqttClient>> makeMosquittoClient(
    const MqttSettings& settings, MqttEvents events)
{
    return MosquittoClient::make(settings, std::move(events));
}
