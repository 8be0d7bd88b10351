// What the bridge publishes for one device: Home Assistant's discovery configs and the state
// payloads, as texts. Pure: a device's configuration and reading in, messages out.
#pragma once

#include "mqtt/Config.h"
#include "mqtt/HubMessage.h"
#include "mqtt/KindParts.h"
#include "views/DevicePoll.h"

#include <array>
#include <string>
#include <vector>

// A sensor value as its state topic carries it: the number in its shortest form, or "None"
// (Home Assistant's word for an unknown state) when the text is not a number.
std::string sensorState(const SensorTexts& s);
std::string sensorAttributes(const SensorTexts& s);
std::string plugStatePayload(const PlugTexts& p); // "ON" or "OFF"
std::string infoPayload(
    const std::string& firmware, const std::string& date, const std::string& time);

// A sensor whose name and value are both missing has no entity.
bool sensorHasEntity(const SensorTexts& s);

std::string sensorConfig(const Naming& n, const DeviceConfig& d, int k, const SensorTexts& s,
    const std::string& firmware);
std::string plugConfig(
    const Naming& n, const DeviceConfig& d, int k, const PlugTexts& p, const std::string& firmware);
// The bridge's own device in the hub, which every device names as its via_device.
std::string bridgeConfig(const Naming& n);

// The states of one good poll (QoS 0, retained; availability is the bridge's to add), of a
// reading of the device's own kind; its entities grow by those the reading names.
std::vector<Message> deviceStates(
    const Naming& n, const DeviceConfig& d, const DeviceReading& reading, DeviceEntities& entities);

// The discovery configs of the entities and of the diagnostics (QoS 1, retained); none without a
// discovery prefix.
std::vector<Message> deviceConfigs(const Naming& n, const DeviceConfig& d,
    const DeviceReading& reading, const DeviceEntities& entities);

// The firmware a reading names.
const std::string& firmwareOf(const DeviceReading& reading);

// A sensor with an entity and neither a unit nor a device class: the log line that names the
// keys to add to its section.
struct UnitHint {
    int k = 0; // 1-based sensor
    std::string line;
};
std::vector<UnitHint> unitHints(
    const DeviceConfig& d, const DeviceReading& reading, const DeviceEntities& entities);

// What the configs depend on beside the configuration: the names, the firmware and which sensors
// have entities. The same key, the same configs.
std::string configKey(const DeviceReading& reading, const DeviceEntities& entities);
