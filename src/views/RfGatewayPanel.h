// The RF gateway panel without widgets: what a gateway document says about its 16 plugs.
#pragma once

#include "views/DocumentReading.h"

#include <array>
#include <string>

inline constexpr int kPlugCount = kGatewayPlugs;

// Written by Take4600RF, kept between polls.
extern std::array<std::string, kPlugCount> PlugNames;
extern std::array<std::string, kPlugCount> PlugStates; // "On" or "Off"
extern std::string RFDate, RFTime, RFFirmware;

// The plug names and states (plugState), date, time and firmware that readGateway finds in
// DeviceXml. Missing tags give empty texts (and "On"); never fails.
void Take4600RF();

void resetRfGatewayState();
