/*
 * Maps a device kind to what the bridge holds for it: its starting entities and the section keys
 * it takes. A kind outside the named cases gets the gateway's answer, which has no sensors. The
 * sensor count in the key tables also bounds which sensor keys parse.
 */
#include "mqtt/KindParts.h"

#include <algorithm>

namespace {

constexpr BridgeKindKeys kMeterKeys { kMeterSensors,
    "address, name, sensor1..sensor8 .unit, .device_class, .state_class, .precision" };
constexpr BridgeKindKeys kGatewayKeys { 0, "address, name" };

} // namespace

DeviceEntities entitiesOf(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Meter:
        return SensorEntities {};
    case DeviceKind::Gateway:
        return PlugEntities {};
    }
    return PlugEntities {};
}

bool hasSensorEntity(const DeviceEntities& entities, int k)
{
    const auto* sensors = std::get_if<SensorEntities>(&entities);
    return sensors && k >= 1 && k <= kMeterSensors && sensors->has[static_cast<size_t>(k - 1)];
}

const BridgeKindKeys& bridgeKeysOf(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Meter:
        return kMeterKeys;
    case DeviceKind::Gateway:
        return kGatewayKeys;
    }
    return kGatewayKeys;
}

int mostSensorsOfAKind()
{
    int most = 0;
    for (const DeviceKindRow& row : deviceKinds())
        most = std::max(most, bridgeKeysOf(row.kind).sensors);
    return most;
}

std::optional<SensorKey> sensorKeyOf(DeviceKind kind, std::string_view key)
{
    const int sensors = bridgeKeysOf(kind).sensors;
    constexpr std::string_view prefix = "sensor";
    // At least a digit and a dot must follow the prefix, so both reads below stay in range;
    // "sensor1." passes with an empty option.
    if (key.substr(0, prefix.size()) != prefix || key.size() < prefix.size() + 2)
        return std::nullopt;
    const char digit = key[prefix.size()];
    // The number is one digit: "sensor12.unit" fails because '2' is not a dot. With 0 sensors no
    // digit passes.
    if (digit < '1' || digit > '0' + std::min(sensors, 9) || key[prefix.size() + 1] != '.')
        return std::nullopt;
    return SensorKey { digit - '0', std::string(key.substr(prefix.size() + 2)) };
}
