// What the two poll routines keep of the last document, and the sensor display refresh.
#pragma once

#include <array>
#include <string>

// RF gateway, written by Read4600RF.
extern std::array<std::string, 16> PlugNames;
extern std::array<std::string, 16> PlugStates; // "On" or "Off"
extern std::string RFDate, RFTime, RFFirmware;

// Sensor meter, written by ReadQuorix4600.
extern std::array<std::string, 8> SensorNames;
extern std::array<std::string, 8> SensorValues;
extern std::array<std::string, 8> SensorMin;
extern std::array<std::string, 8> SensorMax;
extern std::array<std::string, 8> SensorH;
extern std::array<std::string, 8> SensorL;
extern std::array<std::string, 8> SensorType;
extern std::string MeterDate, MeterTime, MeterFirmware;

// "Off" only for exactly "0"; a missing tag, '00', ' 0' and '1' are all "On".
inline const char* plugState(const std::string& t)
{
    return t == "0" ? "Off" : "On";
}

// What a poll does after its fetch: the panel from DeviceXml. ShowQuorix4600 ends with the
// sensor display refresh.
void Show4600RF();
void ShowQuorix4600();

// Rows 1..8 of the sensor display from SensorValues and the row's offset, multiplier and unit.
// An error at row k leaves rows k..8 as they were and goes on to the caller.
void RefreshSensorDisplay();

void resetDeviceViewState();
