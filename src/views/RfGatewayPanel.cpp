/*
 * Copies a parsed gateway document into globals that hold the last reading until the next one
 * replaces them or a reset empties them.
 */
#include "views/RfGatewayPanel.h"

#include "device/DeviceDocument.h"

std::array<std::string, kPlugCount> PlugNames;
std::array<std::string, kPlugCount> PlugStates;
std::string RFDate, RFTime, RFFirmware;

void Take4600RF()
{
    GatewayReading r = readGateway(DeviceXml);
    // The reading is a local copy, so its texts can be moved out.
    for (int i = 0; i < kPlugCount; ++i) {
        PlugNames[i] = std::move(r.plugs[i].name);
        PlugStates[i] = plugState(r.plugs[i].state);
    }
    RFDate = std::move(r.date);
    RFTime = std::move(r.time);
    RFFirmware = std::move(r.firmware);
}

void resetRfGatewayState()
{
    PlugNames.fill({});
    PlugStates.fill({});
    for (auto* s : { &RFDate, &RFTime, &RFFirmware })
        s->clear();
}
