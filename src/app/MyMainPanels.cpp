// The window's glue for the two device panels: connect and disconnect, clear, and the poll
// routines, which fetch the document, take its values (views/) and show them.
#include "app/MyMain.h"
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "device/DeviceDocument.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorDisplay.h"
#include "views/SensorTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

// Holds what differs between the two panels, so that toggle() can serve both. The flag and the
// client are references: writing `connected` changes the shared flag itself, not a copy.
struct PanelParts {
    bool& connected;
    HttpClient& client;
    QLineEdit* address;
    QPushButton* button;
    QTimer* timer;
    void (TForm1::*clear)();
    const char* deviceName;
};

// One click either ends the connection or tries to make one, depending on the flag. The timer runs
// only after a successful test, and the button's caption names what the next click will do.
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
    // The flag takes the test's result at once, so it is already false while the failure box below
    // is open.
    panel.connected = testConnection(panel.client, textOf(panel.address));
    if (panel.connected) {
        setCaption(panel.button, "Disconnect");
        panel.connected = true;
        panel.timer->start();
    } else {
        form.dialogs().showInformation(
            connectionFailureText(panel.deviceName, panel.client.host()));
        setCaption(panel.button, "Connect");
        panel.connected = false;
        panel.timer->stop();
    }
}

// Every cell of the grid, then the fields, become empty.
void clearPanel(QTableWidget* grid, std::initializer_list<QLineEdit*> fields)
{
    // Goes by the grid's own row and column counts, so it serves both the plug grid and the sensor
    // grid.
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int col = 0; col < grid->columnCount(); ++col)
            setCell(grid, col, row, "");
    }
    for (QLineEdit* field : fields)
        setText(field, "");
}

} // namespace

void TForm1::BtnConnectRF4600Click()
{
    // Counted before anything else happens. A poll that started at count 4 and finds 6 knows that
    // its panel was disconnected and connected again, although the flag looks unchanged.
    ++toggles_[static_cast<int>(Panel::RF4600)];
    toggle(*this,
        { Connected4600RF, IdHTTP1, IP_RF4600, BtnConnectRF4600, TimerRF4600, &TForm1::Clear4600RF,
            "4600RF" });
    // Reads the flag after the toggle, so the observer hears of the state the click left behind.
    toggled(Panel::RF4600, Connected4600RF);
}

void TForm1::BtnConnectQuorix4600Click()
{
    ++toggles_[static_cast<int>(Panel::Quorix4600)];
    toggle(*this,
        { ConnectedQuorix4600, IdHTTP2, IP_Quorix4600, BtnConnectQuorix4600, TimerQuorix4600,
            &TForm1::ClearQuorix4600, "Quorix 4600" });
    toggled(Panel::Quorix4600, ConnectedQuorix4600);
}

// A connection attempt that failed also arrives here as not connected and is reported in the same
// way; a successful connect is not reported.
void TForm1::toggled(Panel panel, bool connected)
{
    if (!connected && pollObserver_)
        pollObserver_->panelDisconnected(panel);
}

void TForm1::Clear4600RF()
{
    clearPanel(GridRFPlugs, { EDate, ETime, EFirmware });
}

// Empties the grid and the three fields only. The names and values in the sensor display keep
// their captions.
void TForm1::ClearQuorix4600()
{
    clearPanel(GridSensors, { EDate4600, ETime4600, EFirmware4600 });
}

// Reads the arrays that Take4600RF fills, so it must run after it. setCell takes the column before
// the row.
void TForm1::show4600RF()
{
    for (int i = 0; i < kPlugCount; ++i) {
        setCell(GridRFPlugs, 0, i, PlugNames[i]);
        setCell(GridRFPlugs, 1, i, PlugStates[i]);
    }
    setText(EDate, RFDate);
    setText(ETime, RFTime);
    setText(EFirmware, RFFirmware);
}

void TForm1::showQuorix4600()
{
    for (int i = 0; i < kSensorRows; ++i) {
        for (int col = 0; col < kSensorColumns; ++col)
            setCell(GridSensors, col, i, sensorCell(col, i));
        setCaption(SName[i], SensorNames[i]);
    }
    setText(EDate4600, MeterDate);
    setText(ETime4600, MeterTime);
    setText(EFirmware4600, MeterFirmware);
}

// Offset, multiplier and unit are read from the edits on each refresh, so an edited value counts
// from the next call on.
void TForm1::refreshSensorDisplay()
{
    for (int i = 0; i < kSensorRows; ++i) {
        if (!CB_S[i]->isChecked()) {
            setCaption(Display_S[i], "-");
            continue;
        }
        // A row that raises ends the refresh: the rows before it are shown, the rest keep theirs.
        setCaption(Display_S[i],
            sensorDisplayCaption(SensorValues[i], textOf(Offset_S[i]), textOf(Mult_S[i]),
                textOf(Unit_S[i]), decimalSeparator_));
    }
}

namespace {

// The fetch step, then `takeAndShow` unless the body was empty: each step's failure as the
// outcome says it.
template <typename TakeAndShow>
PanelPollOutcome pollPanel(HttpClient& client, TakeAndShow&& takeAndShow)
{
    // The lambda hands its result out through this variable. If the fetch raises, the function
    // returns before the starting value is looked at.
    Fetched fetched = Fetched::EmptyBody;
    if (auto failure = failureOfStep([&] { fetched = FetchDeviceXml(client); }))
        return { PanelPollResult::FetchFailed, std::move(*failure) };
    if (fetched == Fetched::EmptyBody)
        return { PanelPollResult::EmptyBody, {} };
    // Taking and showing share one result. A failure while taking means nothing new is shown,
    // whereas one while showing can leave the panel partly updated.
    if (auto failure = failureOfStep(takeAndShow))
        return { PanelPollResult::ShowFailed, std::move(*failure) };
    return { PanelPollResult::Shown, {} };
}

} // namespace

// Form1 must point to the window before a timer calls this; it is used without a check.
PanelPollOutcome Read4600RF()
{
    return pollPanel(Form1->IdHTTP1, [] {
        Take4600RF();
        Form1->show4600RF();
    });
}

// The sensor display comes last because a row with an unreadable offset or multiplier can raise
// there. By then the grid, the date, the time and the firmware are already up to date.
PanelPollOutcome ReadQuorix4600()
{
    return pollPanel(Form1->IdHTTP2, [] {
        TakeQuorix4600();
        Form1->showQuorix4600();
        Form1->refreshSensorDisplay();
    });
}
