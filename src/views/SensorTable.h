// The sensor table without widgets: what a meter document says about its 8 sensors.
#pragma once

#include "views/DocumentReading.h"

#include <array>
#include <string>

inline constexpr int kSensorRows = kMeterSensors;
inline constexpr int kSensorColumns = 7;

// Written by TakeQuorix4600, kept between polls; index i is sensor i, grid row i.
extern std::array<std::string, kSensorRows> SensorNames; // n<i>, column 0
extern std::array<std::string, kSensorRows> SensorValues; // t<i>, column 1
extern std::array<std::string, kSensorRows> SensorMin; // min<i>, column 2
extern std::array<std::string, kSensorRows> SensorMax; // max<i>, column 3
extern std::array<std::string, kSensorRows> SensorH; // h<i>, column 4, headed "Low"
extern std::array<std::string, kSensorRows> SensorL; // l<i>, column 5, headed "High"
extern std::array<std::string, kSensorRows> SensorType; // s<i>, column 6
extern std::string MeterDate, MeterTime, MeterFirmware;

// The seven texts of every sensor and the meter's date, time and firmware that readSensorTable
// finds in DeviceXml, copied verbatim. Missing tags give empty texts; never fails.
void TakeQuorix4600();

// The text of grid cell (column, row) as TakeQuorix4600 left it.
const std::string& sensorCell(int column, int row);

void resetSensorTableState();
