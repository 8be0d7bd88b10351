// The bridge's configuration made from its keys and values, with every check of a value and of
// the whole: one set of rules for the configuration file and the App's options. Each value is
// given with its place, a number the reader chooses (the file's line, an option's own number),
// and a fault names the place, so that each reader says it in its own words.
#pragma once

#include "mqtt/Config.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Once it holds a fault, it takes nothing more: the first fault is the one told.
class ConfigBuilder {
public:
    // A device's section with its kind and ID; `section` names it in the fault ("[meter:a]").
    void device(int place, DeviceKind kind, const std::string& id, const std::string& section);
    // The last device came from the App's options, where `at` names it ("devices[2]").
    void appDevice(const std::string& at);
    // A key of [mqtt] as the file writes it (the broker as its URL, numbers as their text).
    void mqttKey(int place, const std::string& key, const std::string& value);
    void broker(int place, const BrokerUrl& broker);
    // A number given as a number; `interval`, `heartbeat` or `offline_after`.
    void mqttNumber(int place, const std::string& key, long long value);
    // A key of the last device's section, as the file writes it.
    void deviceKey(int place, const std::string& key, const std::string& value);
    // Sensor k's (1-based) option of the last device; the key names it in the fault.
    void sensorOption(int place, int k, const std::string& option, const std::string& value);
    // The checks of the whole, once every value was given; `lastPlace` for a fault of nothing.
    void finish(int lastPlace);

    const std::optional<ConfigFault>& fault() const { return fault_; }
    BridgeConfig&& config() && { return std::move(config_); }

private:
    void fail(int place, std::string key, std::string problem, std::optional<int> related = {},
        std::string rest = {});
    bool mqttText(int place, const std::string& key, const std::string& value);
    bool mqttTopic(int place, const std::string& key, const std::string& value);

    BridgeConfig config_;
    std::optional<ConfigFault> fault_;
    std::map<std::string, int> keyPlaces_, sensorPlaces_;
    int brokerPlace_ = 0;
};
