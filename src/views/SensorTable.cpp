#include "views/SensorTable.h"

#include "device/DeviceDocument.h"

std::array<std::string, kSensorRows> SensorNames;
std::array<std::string, kSensorRows> SensorValues;
std::array<std::string, kSensorRows> SensorMin;
std::array<std::string, kSensorRows> SensorMax;
std::array<std::string, kSensorRows> SensorH;
std::array<std::string, kSensorRows> SensorL;
std::array<std::string, kSensorRows> SensorType;
std::string MeterDate, MeterTime, MeterFirmware;

namespace {
// By grid column: column 4 is headed "Low" and shows h<i>, column 5, headed "High", shows l<i>.
const std::array<std::array<std::string, kSensorRows>*, kSensorColumns> kColumns
    = { &SensorNames, &SensorValues, &SensorMin, &SensorMax, &SensorH, &SensorL, &SensorType };
} // namespace

void TakeQuorix4600()
{
    for (int i = 0; i < kSensorRows; ++i) {
        const std::string index = std::to_string(i);
        SensorNames[i] = GetTagValue("n" + index);
        SensorValues[i] = GetTagValue("t" + index);
        SensorMin[i] = GetTagValue("min" + index);
        SensorMax[i] = GetTagValue("max" + index);
        SensorL[i] = GetTagValue("l" + index);
        SensorH[i] = GetTagValue("h" + index);
        SensorType[i] = GetTagValue("s" + index);
    }
    MeterDate = GetTagValue("date");
    MeterTime = GetTagValue("time");
    MeterFirmware = GetTagValue("fw");
}

const std::string& sensorCell(int column, int row)
{
    return (*kColumns.at(static_cast<size_t>(column))).at(static_cast<size_t>(row));
}

void resetSensorTableState()
{
    for (auto* a : kColumns)
        a->fill({});
    for (auto* s : { &MeterDate, &MeterTime, &MeterFirmware })
        s->clear();
}
