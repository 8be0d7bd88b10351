// A retained message as the bridge sends it, and the names and blocks that every entity's config
// shares, the discovery's and the diagnostics' alike.
#pragma once

#include "mqtt/Config.h"

#include <string>
#include <string_view>

struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = true;
};

struct Naming {
    std::string baseTopic;
    std::string discoveryPrefix; // empty: no configs
    std::string version; // the bridge's, for the origin block
};

Naming namingOf(const BridgeConfig& config, std::string version);

// A device text (Windows-1252) as the hub shows it: cut at 256 bytes, then UTF-8.
std::string hubText(std::string_view deviceText);

// The parts every entity's config shares, as JSON. The availability of a device's values: the
// bridge's state and the device's availability, both online; of what the bridge says about it:
// the bridge's state alone.
std::string availabilityList(const Naming& n, const std::string& id);
std::string bridgeAvailability(const Naming& n);
std::string origin(const Naming& n);
// The device as the hub shows it; `firmware` empty when not known.
std::string deviceBlock(const Naming& n, const DeviceConfig& d, const std::string& firmware);
// Home Assistant's entity IDs are lower case letters, digits and '_'.
std::string entitySlug(std::string_view text);
