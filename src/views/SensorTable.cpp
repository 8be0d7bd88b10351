#include "app/MyMain.h"
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "device/DeviceDocument.h"
#include "views/DeviceViews.h"

#include <QLabel>

void ReadQuorix4600()
{
    FetchDeviceXml(Form1->IdHTTP2);
    if (DeviceXml.empty())
        return;
    ShowQuorix4600();
}

void ShowQuorix4600()
{
    QTableWidget* grid = Form1->GridSensors;
    for (int i = 0; i < kSensorRows; ++i) {
        const std::string index = std::to_string(i);
        SensorNames[i] = GetTagValue("n" + index);
        SensorValues[i] = GetTagValue("t" + index);
        SensorMin[i] = GetTagValue("min" + index);
        SensorMax[i] = GetTagValue("max" + index);
        SensorL[i] = GetTagValue("l" + index);
        SensorH[i] = GetTagValue("h" + index);
        SensorType[i] = GetTagValue("s" + index);
        // Column 4 is headed "Low" and shows h<i>; column 5, headed "High", shows l<i>.
        setCell(grid, 0, i, SensorNames[i]);
        setCell(grid, 1, i, SensorValues[i]);
        setCell(grid, 2, i, SensorMin[i]);
        setCell(grid, 3, i, SensorMax[i]);
        setCell(grid, 5, i, SensorL[i]);
        setCell(grid, 4, i, SensorH[i]);
        setCell(grid, 6, i, SensorType[i]);
        setCaption(Form1->SName[i], SensorNames[i]);
    }
    MeterDate = GetTagValue("date");
    setText(Form1->EDate4600, MeterDate);
    MeterTime = GetTagValue("time");
    setText(Form1->ETime4600, MeterTime);
    MeterFirmware = GetTagValue("fw");
    setText(Form1->EFirmware4600, MeterFirmware);
    RefreshSensorDisplay();
}
