// What the bridge's thread is told by the others: the polls' outcomes and the broker link's
// events, in the order posted, and the stop. The thread waits in poll() on the queue's descriptor
// beside the broker's socket; one wake-up covers every event posted until it next looks.
#pragma once

#include "device/Waits.h"
#include "mqtt/BrokerLink.h"
#include "views/DevicePoll.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

struct PollDone {
    size_t device;
    PollOutcome outcome;
};
using BridgeEvent = std::variant<PollDone, LinkEvent>;

class EventQueue {
public:
    EventQueue();

    // Without a descriptor nothing can wake the thread; the reason is the system's errno.
    bool usable() const { return wake_.usable(); }
    int unusableErrno() const { return wakeErrno_; }
    // For poll(): readable from a post until takeWake().
    int fd() const { return wake_.fd(); }
    void takeWake();

    // From any thread.
    void post(BridgeEvent e);
    void stop();
    // Stops the bridge before it starts, for this reason.
    void refuse(std::string why);

    // The events posted since the last batch; nothing once stopped.
    std::optional<std::deque<BridgeEvent>> takeBatch();
    std::optional<std::string> refusal() const;
    // Whether the broker acknowledged the message `mid` of the connection, among the events
    // posted; they are all let go, as they are while stopping.
    bool takeAcknowledgement(int mid, std::optional<ConnectionId> connection);

private:
    void wakeUp();

    WakeSignal wake_;
    const int wakeErrno_;
    std::atomic<bool> wakePending_ { false };
    mutable std::mutex mutex_;
    std::deque<BridgeEvent> events_;
    bool stopping_ = false;
    std::optional<std::string> refusal_;
};
