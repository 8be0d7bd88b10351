// What each device's polls make of its retained topics: its states, its configs when what they
// say can have changed, `offline` after a run of failed polls; and the log lines of a device that
// fails (at most one a gap) and answers again.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/Discovery.h"
#include "mqtt/RetainedStore.h"
#include "views/DevicePoll.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DeviceOutcomes {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    struct Rules {
        int offlineAfter = 3; // failed polls in a row before the device is `offline`
        std::chrono::milliseconds failureLogGap {
            60000
        }; // a device's failures, at most this often
    };

    DeviceOutcomes(std::vector<DeviceConfig> devices, Naming naming, Rules rules, Log log);

    void succeeded(size_t device, const PolledDocument& doc, RetainedStore& store);
    void failed(
        size_t device, const PollFailure& failure, Clock::time_point now, RetainedStore& store);

    // The sensors that have an entity: one that had one keeps it.
    const std::array<bool, kMeterSensors>& entities(size_t device) const
    {
        return devices_[device].entities;
    }

private:
    enum class Availability { Online, Offline };
    struct Device {
        DeviceConfig config;
        int failures = 0;
        std::optional<Clock::time_point> lastFailureLog;
        bool failing = false;
        std::array<bool, kMeterSensors> entities {};
        std::string configKey; // of the configs last made
        std::vector<std::optional<EntryIndex>> stateEntries; // of the last poll's states, in order
    };

    void availability(size_t device, Availability a, RetainedStore& store) const;
    std::string name(const Device& d) const;

    std::vector<Device> devices_;
    const Naming naming_;
    const Rules rules_;
    const Log log_;
};
