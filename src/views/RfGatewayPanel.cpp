#include "views/RfGatewayPanel.h"

#include "device/DeviceDocument.h"

std::array<std::string, kPlugCount> PlugNames;
std::array<std::string, kPlugCount> PlugStates;
std::string RFDate, RFTime, RFFirmware;

void Take4600RF()
{
    for (int i = 0; i < kPlugCount; ++i) {
        const std::string index = std::to_string(i);
        PlugNames[i] = GetTagValue("n" + index);
        PlugStates[i] = plugState(GetTagValue("t" + index));
    }
    RFDate = GetTagValue("date");
    RFTime = GetTagValue("time");
    RFFirmware = GetTagValue("fw");
}

void resetRfGatewayState()
{
    PlugNames.fill({});
    PlugStates.fill({});
    for (auto* s : { &RFDate, &RFTime, &RFFirmware })
        s->clear();
}
