/*
 * Keeps the last texts read from the meter document in global arrays, one array per grid column.
 * TakeQuorix4600 overwrites them from DeviceXml, sensorCell picks one by column and row through
 * kColumns, and resetSensorTableState empties them.
 */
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
    // The result is local, so its strings can be moved out. Each slot is assigned on each call, so
    // a text missing from the new document also blanks the old one.
    SensorTableReading r = readSensorTable(DeviceXml);
    for (int i = 0; i < kSensorRows; ++i) {
        SensorTexts& s = r.sensors[i];
        SensorNames[i] = std::move(s.name);
        SensorValues[i] = std::move(s.value);
        SensorMin[i] = std::move(s.min);
        SensorMax[i] = std::move(s.max);
        SensorL[i] = std::move(s.l);
        SensorH[i] = std::move(s.h);
        SensorType[i] = std::move(s.type);
    }
    MeterDate = std::move(r.date);
    MeterTime = std::move(r.time);
    MeterFirmware = std::move(r.firmware);
}

const std::string& sensorCell(int column, int row)
{
    // A negative index turns into a huge size_t, so at() throws for it as it does past the end.
    return (*kColumns.at(static_cast<size_t>(column))).at(static_cast<size_t>(row));
}

void resetSensorTableState()
{
    for (auto* a : kColumns)
        a->fill({});
    for (auto* s : { &MeterDate, &MeterTime, &MeterFirmware })
        s->clear();
}
