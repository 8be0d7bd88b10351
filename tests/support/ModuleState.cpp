/*
 * Runs the reset function of each module that keeps state, then empties the shared document and
 * URL itself.
 */
#include "support/ModuleState.h"

#include "device/DeviceConnections.h"
#include "device/DeviceDocument.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

void resetModuleState()
{
    resetConnectionState();
    resetRfGatewayState();
    resetSensorTableState();
    DeviceXml.clear();
    DeviceUrl.clear();
}
