// A short connection of its own beside the bridge's: no will and a client ID of its own, so that
// neither its start nor its end can touch a live bridge (a will firing, a session taken over). It
// reads what the broker holds retained and clears topics; each call blocks until its deadline.
#pragma once

#include "mqtt/BaseTopicClaim.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/MqttClient.h"
#include "service/Result.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

class BrokerSession {
public:
    using Clock = std::chrono::steady_clock;

    // With the bridge's settings, the will dropped and the client ID ending in "-" + `role`; or
    // why its client cannot be made.
    static Result<std::unique_ptr<BrokerSession>> make(
        MqttSettings settings, const std::string& role, const MakeMqttClient& makeClient);
    ~BrokerSession();
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // Connects; Connected when the broker accepted the connection, else why not.
    Attempt open(Clock::time_point deadline);
    // The retained messages under the patterns; `endTopic` is subscribed to last, since its
    // acknowledgement comes after every retained message of the ones before it.
    Result<std::vector<RetainedMessage>> readRetained(const std::vector<std::string>& patterns,
        const std::string& endTopic, Clock::time_point deadline);
    // Clears each topic with an empty retained message (QoS 1); done when the broker took them.
    Result<> clear(const std::vector<std::string>& topics, Clock::time_point deadline);

private:
    BrokerSession() = default;

    std::vector<RetainedMessage> retained_;
    std::set<int> subscribed_, published_;
    std::unique_ptr<MqttClient> client_;
};
