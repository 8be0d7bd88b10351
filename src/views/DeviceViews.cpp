/*
 * Holds the gateway's and the meter's texts as globals, which resetDeviceViewState empties
 * together.
 */
#include "views/DeviceViews.h"

std::array<std::string, 16> PlugNames;
std::array<std::string, 16> PlugStates;
std::string RFDate, RFTime, RFFirmware;

std::array<std::string, 8> SensorNames;
std::array<std::string, 8> SensorValues;
std::array<std::string, 8> SensorMin;
std::array<std::string, 8> SensorMax;
std::array<std::string, 8> SensorH;
std::array<std::string, 8> SensorL;
std::array<std::string, 8> SensorType;
std::string MeterDate, MeterTime, MeterFirmware;

void resetDeviceViewState()
{
    // The plug arrays need a loop of their own: an array of 16 and one of 8 are different types,
    // and an initializer list takes pointers of one type.
    for (auto* a : { &PlugNames, &PlugStates })
        a->fill({});
    for (auto* a :
        { &SensorNames, &SensorValues, &SensorMin, &SensorMax, &SensorH, &SensorL, &SensorType })
        a->fill({});
    for (auto* s : { &RFDate, &RFTime, &RFFirmware, &MeterDate, &MeterTime, &MeterFirmware })
        s->clear();
}
