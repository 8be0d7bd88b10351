// The device kinds, in one table: the window's rules that read a kind's document, and the names
// every program beside the window uses for it (the exporter's `device` parameter and counters,
// the bridge's sections and models). A new kind is its enum value, its reading in the variant and
// its row, all in this file, and the writer of its values in each program, which std::visit there
// asks for.
#pragma once

#include "views/DocumentReading.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class DeviceKind { Meter, Gateway };

// SensorTableReading for a meter, GatewayReading for a gateway.
using DeviceReading = std::variant<SensorTableReading, GatewayReading>;

struct DeviceKindRow {
    DeviceKind kind;
    const char* name; // "meter": the exporter's `device` parameter, the bridge's [meter:ID]
    const char* title; // "sensor meter": a page's or a hub's words for it
    DeviceReading (*read)(std::string_view document);
    std::vector<std::string> (*tags)(); // every tag `read` reads
};

namespace device_kinds_detail {
template <typename Reading, Reading (*reader)(std::string_view)>
DeviceReading readAs(std::string_view document)
{
    return reader(document);
}
} // namespace device_kinds_detail

// In the order they are offered and counted; the first is the one examples show.
inline constexpr std::array kDeviceKinds = {
    DeviceKindRow { DeviceKind::Meter, "meter", "sensor meter",
        device_kinds_detail::readAs<SensorTableReading, readSensorTable>, sensorTableTags },
    DeviceKindRow { DeviceKind::Gateway, "gateway", "RF gateway",
        device_kinds_detail::readAs<GatewayReading, readGateway>, gatewayTags },
};
static_assert(kDeviceKinds.size() == std::variant_size_v<DeviceReading>,
    "a device kind without its row, or a row without its reading");

std::span<const DeviceKindRow> deviceKinds();
const DeviceKindRow& deviceKindRow(DeviceKind kind);
// Its place in deviceKinds(), for arrays counted by kind.
size_t deviceKindIndex(DeviceKind kind);
// The row named `name`, or nullptr.
const DeviceKindRow* findDeviceKind(std::string_view name);

// "meter" or "gateway".
inline const char* deviceKindName(DeviceKind kind)
{
    return deviceKindRow(kind).name;
}

// The document read by the rules of `kind`.
inline DeviceReading readDevice(DeviceKind kind, std::string_view document)
{
    return deviceKindRow(kind).read(document);
}

// The kind a document looks like: the one whose own tags (those no other kind reads) it holds a
// text in, when exactly one kind's. A meter's sensor columns (min, max, h, l, s) and a gateway's
// plugs past the eighth tell them apart; an empty or foreign document, or one with both, looks
// like none. The window reads whatever it is given by its panel's rules; the bridge asks this.
std::optional<DeviceKind> kindOfDocument(std::string_view document);

// Every name between `before` and `after`, the last two joined by `lastSeparator`, the others by
// `separator`: ("'", "'", ", ", " or ") gives "'meter' or 'gateway'".
std::string joinDeviceKindNames(std::string_view before, std::string_view after,
    std::string_view separator, std::string_view lastSeparator);
