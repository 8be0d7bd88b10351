// What each device's polls make of its retained topics: its diagnostics from its first poll, its
// states, its configs when what they say can have changed, `offline` until a good poll and after
// a run of failed polls; and the log lines of a device that fails (at most one a gap), answers
// again, answers with another kind's document, or has sensors without a unit.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/Diagnostics.h"
#include "mqtt/Discovery.h"
#include "mqtt/KindParts.h"
#include "mqtt/RetainedStore.h"
#include "views/DevicePoll.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// At most this many unit hints a run, then one line for the rest: a fleet of meters without
// units would bury the log in them.
inline constexpr int kMaxUnitHints = 24;

class DeviceOutcomes {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    struct Rules {
        int offlineAfter = 3; // failed polls in a row before the device is `offline`
        std::chrono::milliseconds failureLogGap {
            60000
        }; // a device's failures, at most this often
        // The last good poll and the duration go at most this often while the status stays.
        std::chrono::milliseconds diagnosticsGap { 60000 };
    };

    // When a poll's outcome was taken and how long the poll took: the steady clock for the gaps,
    // the wall clock for the hub.
    struct PollTimes {
        Clock::time_point now;
        WallClock::time_point wall;
        double durationSeconds = 0;
    };

    // What a good poll's document was taken as.
    enum class Taken {
        Read, // the section's kind, or no kind of its own: its values are published
        WrongKind, // another kind's: nothing of it is
    };

    DeviceOutcomes(std::vector<DeviceConfig> devices, Naming naming, Rules rules, Log log);

    // The device in the hub, once, before its first poll's outcome: its diagnostics, `waiting`,
    // `offline`. Each device's comes as its first poll starts, spread as the polls are, rather
    // than every device's at once.
    void introduce(size_t device, RetainedStore& store);
    Taken succeeded(
        size_t device, const PolledDocument& doc, const PollTimes& times, RetainedStore& store);
    void failed(
        size_t device, const PollFailure& failure, const PollTimes& times, RetainedStore& store);
    // Sets the device's configs again as they were last made, for a store that let them go.
    void remakeConfigs(size_t device, RetainedStore& store) const;

    // What has an entity: one that had one keeps it.
    const DeviceEntities& entities(size_t device) const { return devices_[device].entities; }

private:
    enum class Availability { Online, Offline };
    struct Device {
        DeviceConfig config;
        int failures = 0;
        std::optional<Clock::time_point> lastFailureLog;
        DeviceEntities entities;
        std::string configKey; // of the configs last made
        std::optional<DeviceReading> configReading; // what they were made of
        std::vector<std::optional<EntryIndex>> stateEntries; // of the last poll's states, in order
        Diagnostics diagnostics;
        std::optional<Clock::time_point> diagnosticsSent;
        bool introduced = false;
    };

    void publishReading(size_t device, const PolledDocument& doc, RetainedStore& store);
    void logUnitHints(Device& d, const DeviceReading& reading);
    Taken wrongKind(
        size_t device, DeviceKind looksLike, const PollTimes& times, RetainedStore& store);
    void diagnose(size_t device, DeviceStatus status, std::string description,
        const PollTimes& times, RetainedStore& store);
    void availability(size_t device, Availability a, RetainedStore& store) const;
    std::string name(const Device& d) const;

    std::vector<Device> devices_;
    const Naming naming_;
    const Rules rules_;
    const Log log_;
    int unitHints_ = 0; // logged so far
};
