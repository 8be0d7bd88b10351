// What the bridge holds for the broker: one retained message a topic, which of them the broker
// does not have yet, and the order they go in. A state waits for its device's configs, which the
// hub must have before it takes the state; no broker here, the caller publishes.
#pragma once

#include "mqtt/HubMessage.h"
#include "service/Result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Whose a message is: a configured device (its index), or the bridge's own device.
struct Owner {
    std::optional<size_t> device; // nothing: the bridge's own

    static Owner bridge() { return {}; }
    static Owner ofDevice(size_t index) { return { index }; }
    auto operator<=>(const Owner&) const = default;
};

// Where an entry sits in the store; stable for the store's life.
struct EntryIndex {
    size_t value = 0;
    bool operator==(const EntryIndex&) const = default;
};

class RetainedStore {
public:
    using Clock = std::chrono::steady_clock;
    // A config the broker never acknowledges holds its device's states back at most this long.
    static constexpr std::chrono::milliseconds kConfigAckWait { 10000 };

    // Sends one retained message; its id, or the reason the client refused it.
    using Publish
        = std::function<Result<int>(const std::string& topic, const std::string& payload, int qos)>;
    // Sets every config of the owner again, as it was last set.
    using Remake = std::function<void(Owner)>;

    // With `remake`, a config's payload is let go once the broker has it, and made again when
    // it must go again: a fleet's configs are most of what the store would otherwise hold.
    explicit RetainedStore(Remake remake = {})
        : remake_(std::move(remake))
    {
    }

    // The entry of the message's topic, made when new; queued when its payload is new.
    EntryIndex setConfig(const Message& m, Owner owner);
    // `hint` is where the topic's entry was last time: a device's states come in the same order.
    EntryIndex setState(const Message& m, Owner owner, std::optional<EntryIndex> hint = {});
    bool holds(const std::string& topic) const;

    // Everything goes to the broker again: after a connect, or for the hub's birth.
    void requeueAll();
    // States the broker took at least `heartbeat` ago go again; configs do not.
    void requeueStale(Clock::time_point now, std::chrono::seconds heartbeat);

    // Publishes the queued configs, then the queued states that do not wait for a config.
    void flush(Clock::time_point now, const Publish& publish);
    // The broker acknowledged the QoS 1 message of this id.
    void acknowledged(int mid);
    // A new connection: nothing sent before waits for an acknowledgement any more.
    void forgetPendingConfigs();

private:
    enum class Kind { Config, State };
    struct Entry {
        std::string topic, payload;
        int qos = 0;
        Kind kind = Kind::State;
        Owner owner;
        bool sent = false; // the broker has this payload
        Clock::time_point sentAt {};
        bool queued = false;
        size_t hash = 0; // of the payload, kept when the payload was let go
        bool dropped = false; // a config's payload let go
    };
    struct Pending {
        int configs = 0; // published, not yet acknowledged
        Clock::time_point since {};
    };

    EntryIndex set(const Message& m, Kind kind, Owner owner, std::optional<EntryIndex> hint);
    void enqueue(size_t i);
    void remakeDropped();
    bool held(const Entry& e, Clock::time_point now);
    void flushList(std::vector<size_t>& list, Clock::time_point now, const Publish& publish);
    void sent(Entry& e, int mid, Clock::time_point now);

    const Remake remake_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<size_t> queuedConfigs_, queuedStates_;
    std::unordered_map<int, Owner> configMids_;
    std::map<Owner, Pending> pending_;
};
