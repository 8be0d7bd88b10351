// The device kinds the exporter probes, in one table: the `device` parameter, the landing page,
// the usage text, the counters and the exposition all read it, so that a new kind is one row
// and the function that writes its series.
#pragma once

#include "exporter/Exposition.h"
#include "views/DevicePoll.h"

#include <span>
#include <string>
#include <string_view>

struct DeviceKindRow {
    DeviceKind kind;
    const char* name; // the `device` parameter and the counters' label
    const char* title; // the landing page's words for it
    // The series of a fetched document, the device's own info included.
    void (*writeSeries)(ExpositionWriter& w, const DeviceReading& reading);
};

// In the order they are offered and counted; the first is the one examples show.
std::span<const DeviceKindRow> deviceKinds();
const DeviceKindRow& deviceKindRow(DeviceKind kind);
// Its place in deviceKinds(), for arrays counted by kind.
size_t deviceKindIndex(DeviceKind kind);
// The row named `name`, or nullptr.
const DeviceKindRow* findDeviceKind(std::string_view name);

// Every name between `before` and `after`, the last two joined by `lastSeparator`, the others by
// `separator`: ("'", "'", ", ", " or ") gives "'meter' or 'gateway'".
std::string joinDeviceKindNames(std::string_view before, std::string_view after,
    std::string_view separator, std::string_view lastSeparator);
