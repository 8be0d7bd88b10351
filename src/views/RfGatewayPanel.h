// The RF gateway panel without widgets: what a gateway document says about its 16 plugs.
#pragma once

#include <array>
#include <string>

inline constexpr int kPlugCount = 16;

// Written by Take4600RF, kept between polls.
extern std::array<std::string, kPlugCount> PlugNames;
extern std::array<std::string, kPlugCount> PlugStates; // "On" or "Off"
extern std::string RFDate, RFTime, RFFirmware;

// "Off" only for exactly "0"; a missing tag, '00', ' 0' and '1' are all "On".
inline const char* plugState(const std::string& t)
{
    return t == "0" ? "Off" : "On";
}

// The plug names and states, date, time and firmware from DeviceXml: n<i> and t<i> for i = 0..15,
// "date", "time", "fw". Missing tags give empty texts (and "On"); never fails.
void Take4600RF();

void resetRfGatewayState();
