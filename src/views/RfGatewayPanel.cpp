#include "app/MyMain.h"
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "device/DeviceDocument.h"
#include "views/DeviceViews.h"

void Read4600RF()
{
    FetchDeviceXml(Form1->IdHTTP1);
    if (DeviceXml.empty())
        return;
    Show4600RF();
}

void Show4600RF()
{
    for (int i = 0; i < kPlugCount; ++i) {
        const std::string index = std::to_string(i);
        PlugNames[i] = GetTagValue("n" + index);
        PlugStates[i] = plugState(GetTagValue("t" + index));
        setCell(Form1->GridRFPlugs, 0, i, PlugNames[i]);
        setCell(Form1->GridRFPlugs, 1, i, PlugStates[i]);
    }
    RFDate = GetTagValue("date");
    setText(Form1->EDate, RFDate);
    RFTime = GetTagValue("time");
    setText(Form1->ETime, RFTime);
    RFFirmware = GetTagValue("fw");
    setText(Form1->EFirmware, RFFirmware);
}
