// The series of one fetched document, one writer a device kind (the rows of views/DeviceKinds).
#pragma once

#include "exporter/Exposition.h"
#include "views/DeviceKinds.h"

#include <string>
#include <string_view>

// Label values are cut at this many bytes of the device's text, as the history cuts names.
inline constexpr size_t kLabelTextCap = 256;

// A device text (Windows-1252) as a label value: cut, then UTF-8.
std::string labelText(std::string_view text);

// quorix_device_info, then the sensors' value, min, max and limits.
void writeMeterSeries(ExpositionWriter& w, const SensorTableReading& r);
// quorix_device_info, then the plugs.
void writeGatewaySeries(ExpositionWriter& w, const GatewayReading& r);
// The writer of the reading's kind.
void writeDeviceSeries(ExpositionWriter& w, const DeviceReading& reading);
