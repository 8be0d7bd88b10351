// The bridge: polls every configured device on its own schedule, turns each outcome into the
// retained messages of its topics, and keeps the broker's copy of them current. One thread owns
// all of that state; the polls run on a pool of their own and the broker link on another thread.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/MqttClient.h"
#include "mqtt/PollRunner.h"
#include "service/Result.h"
#include "views/DevicePoll.h"

#include <functional>
#include <memory>
#include <string>

using LogFunction = std::function<void(const std::string&)>;

struct BridgeTimings {
    int birthDelayMaxMs = 5000; // a random wait before answering the hub's birth message
    int birthMinGapMs = 10000; // births closer than this are answered once
    int failureLogGapMs = 60000; // a device's failures are logged at most this often
    int sweepTimeoutMs = 5000; // the longest wait for the broker's retained topics at start
    int backoffFirstMs = 1000, backoffMaxMs = 60000;
    PollSettings poll {};
};

class Bridge {
public:
    // `makeClient` makes the bridge's client and that of its check of the base topic.
    Bridge(BridgeConfig config, std::string password, std::string version, LogFunction log,
        MakeMqttClient makeClient, BridgeTimings timings = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Runs until stop(); then publishes `offline`, waits briefly for the broker to take it and
    // returns. A failure, having published nothing, when another bridge is live on the base
    // topic or the client, the polls or the link cannot be set up.
    Result<> run();
    // From any thread, a signal handler's thread included.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};
