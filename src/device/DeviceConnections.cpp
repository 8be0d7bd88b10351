#include "device/DeviceConnections.h"

#include "app/MyMain.h"
#include "app/WidgetText.h"
#include "device/HttpClient.h"

#include <QTimer>

bool Connected4600RF = false;
bool ConnectedQuorix4600 = false;

void resetConnectionState()
{
    Connected4600RF = false;
    ConnectedQuorix4600 = false;
}

bool testConnection(HttpClient& client, const std::string& host)
{
    client.setHost(host);
    try {
        client.connect();
        return client.connected();
    } catch (...) {
        return false;
    }
}

namespace {

struct PanelParts {
    bool& connected;
    HttpClient& client;
    QLineEdit* address;
    QPushButton* button;
    QTimer* timer;
    void (TForm1::*clear)();
    const char* deviceName;
};

void toggle(TForm1& form, const PanelParts& panel)
{
    if (panel.connected) {
        panel.connected = false;
        panel.client.disconnect();
        setCaption(panel.button, "Connect");
        panel.timer->stop();
        (form.*panel.clear)();
        return;
    }
    panel.connected = testConnection(panel.client, textOf(panel.address));
    if (panel.connected) {
        setCaption(panel.button, "Disconnect");
        panel.connected = true;
        panel.timer->start();
    } else {
        form.dialogs().showInformation(std::string("connection to ") + panel.deviceName + ":"
            + panel.client.host() + " not possible");
        setCaption(panel.button, "Connect");
        panel.connected = false;
        panel.timer->stop();
    }
}

} // namespace

void TForm1::BtnConnectRF4600Click()
{
    ++toggles_[static_cast<int>(Panel::RF4600)];
    toggle(*this,
        { Connected4600RF, IdHTTP1, IP_RF4600, BtnConnectRF4600, TimerRF4600, &TForm1::Clear4600RF,
            "4600RF" });
}

void TForm1::BtnConnectQuorix4600Click()
{
    ++toggles_[static_cast<int>(Panel::Quorix4600)];
    toggle(*this,
        { ConnectedQuorix4600, IdHTTP2, IP_Quorix4600, BtnConnectQuorix4600, TimerQuorix4600,
            &TForm1::ClearQuorix4600, "Quorix 4600" });
}

void TForm1::Clear4600RF()
{
    for (int row = 0; row < kPlugCount; ++row) {
        for (int col = 0; col < 2; ++col)
            setCell(GridRFPlugs, col, row, "");
    }
    setText(EDate, "");
    setText(ETime, "");
    setText(EFirmware, "");
}

void TForm1::ClearQuorix4600()
{
    for (int row = 0; row < kSensorRows; ++row) {
        for (int col = 0; col < 7; ++col)
            setCell(GridSensors, col, row, "");
    }
    setText(EDate4600, "");
    setText(ETime4600, "");
    setText(EFirmware4600, "");
}
