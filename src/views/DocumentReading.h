// What a device document says, read by the rules both the window and the exporter follow. Pure:
// a document in, its texts out, verbatim (Windows-1252), "" for a missing tag; never fails.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMeterSensors = 8;
inline constexpr int kGatewayPlugs = 16;

// Sensor i is the tags of index i: n<i>, t<i>, min<i>, max<i>, h<i>, l<i>, s<i>.
struct SensorTexts {
    std::string name, value, min, max, h, l, type;
};

struct SensorTableReading {
    std::array<SensorTexts, kMeterSensors> sensors;
    std::string date, time, firmware;
};

// Plug i is n<i> and t<i>.
struct PlugTexts {
    std::string name, state;
};

struct GatewayReading {
    std::array<PlugTexts, kGatewayPlugs> plugs;
    std::string date, time, firmware;
};

SensorTableReading readSensorTable(std::string_view document);
GatewayReading readGateway(std::string_view document);

// The tags each reader reads, in its order.
std::vector<std::string> sensorTableTags();
std::vector<std::string> gatewayTags();

// Off only for exactly "0"; a missing tag, "00", " 0" and "1" are all on.
inline bool plugOn(const std::string& t)
{
    return t != "0";
}

// The window's caption of the state: "Off" or "On".
inline const char* plugState(const std::string& t)
{
    return plugOn(t) ? "On" : "Off";
}
