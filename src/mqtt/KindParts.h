// What the bridge adds to each device kind beside its row: the keys of its section past address
// and name, and what it keeps of the kind's entities between polls. A kind's entities are chosen
// by its reading, as std::visit asks for them; a new kind adds its keys here and its entities in
// DeviceReading's order.
#pragma once

#include "views/DeviceKinds.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A meter's sensors that have an entity (one that had one keeps it, so that a sensor missing for
// a while does not leave the hub), and those whose unit hint was weighed.
struct SensorEntities {
    std::array<bool, kMeterSensors> has {};
    std::array<bool, kMeterSensors> hinted {};
};
// A gateway's plugs always have their entities.
struct PlugEntities { };
using DeviceEntities = std::variant<SensorEntities, PlugEntities>;
static_assert(std::variant_size_v<DeviceEntities> == std::variant_size_v<DeviceReading>,
    "a device kind without its entities");

// A new device's: nothing has an entity yet.
DeviceEntities entitiesOf(DeviceKind kind);
// Whether sensor k (1-based) has an entity: never for a kind without sensors.
bool hasSensorEntity(const DeviceEntities& entities, int k);

// The keys of a kind's section beyond address and name.
struct BridgeKindKeys {
    int sensors = 0; // sensor1.OPTION .. sensorN.OPTION, the App's sensor1_unit .. sensorN_unit
    const char* known = ""; // every key of the section, for the message about an unknown one
};
const BridgeKindKeys& bridgeKeysOf(DeviceKind kind);
// The most sensors a kind has: the App's options name sensor1_unit up to this.
int mostSensorsOfAKind();

struct SensorKey {
    int k = 0; // 1-based
    std::string option; // "unit", "device_class", ...
};
// "sensorK.OPTION" of a section of the kind; nothing when the key is not one of its sensors'.
std::optional<SensorKey> sensorKeyOf(DeviceKind kind, std::string_view key);
