// The main window: every control, the two HTTP clients and the two poll timers, and the event
// handlers that tie them together.
//
// Layers, each using only those below it:
//   app/     this window (MyMain.cpp: handlers and settings; MyMainLayout.cpp: where every
//            control sits; MyMainPanels.cpp: connect, clear and the poll routines as glue), the
//            message boxes, the widget boundary of the texts; and beside the window, knowing it
//            but not known by it, the trends (Trends.h), which watch its polls through a
//            PollObserver
//   files/   the settings file format and the exports, without widgets
//   views/   the panel rules without widgets: a document into the value arrays, a display row
//            into its caption, the number readers and the format; the sensor history; one poll
//            of one device and a poll's outcome
//   device/  the HTTP client and its reader, cookies, the device document and GetTagValue, the
//            connection flags and the connection test
//   text/    the Windows-1252 codec and the error types with their messages
// Only app/ includes Qt. A poll is: fetch (device/), take (views/), show (here).
#pragma once

#include "app/Dialogs.h"
#include "device/HttpClient.h"
#include "files/FileSystem.h"
#include "views/PanelPoll.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <QWidget>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class InputBarrier;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

inline constexpr int kPollIntervalMs = 1000;
inline constexpr const char* kDefaultDeviceAddress = "192.168.0.100";

enum class Panel { None, RF4600, Quorix4600 };

// What watches the polls from beside the window (the trends): it hears of every poll as it
// ends, before an error box opens. The window knows nothing else of it.
class PollObserver {
public:
    virtual ~PollObserver() = default;
    virtual void pollStarted(Panel) { }
    virtual void pollFinished(Panel panel, const PanelPollOutcome& outcome) = 0;
    // A click on the panel's button left it disconnected: no polls until the next connect.
    virtual void panelDisconnected(Panel) { }
};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate. Without `dialogs` the real message boxes are used;
    // `files` is where the settings file is read and written (tests make it fail).
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = nullptr, FileSystem* files = nullptr);
    // Runs FormDestroy while the clients and timers still exist.
    ~TForm1() override;

    void FormCreate();
    void FormDestroy();

    void BtnConnectRF4600Click();
    void BtnConnectQuorix4600Click();
    void TimerRF4600Timer();
    void TimerQuorix4600Timer();
    void Clear4600RF();
    void ClearQuorix4600();

    // Runs an event handler: whatever it raises ends it and goes to the error display. While a
    // panel's error box is open, that panel's handlers do not run again.
    template <typename Handler> void runHandler(Panel panel, Handler&& handler);

    Dialogs& dialogs() { return *dialogs_; }
    // The user's decimal separator: the first character of the locale's setting, '.' when it
    // cannot be read; read again when the system announces a change.
    char decimalSeparator() const { return decimalSeparator_; }

    // What a poll shows once its values are taken: the grid and fields of a panel, and the
    // sensor display rows 1..8, which stop at the first row that raises.
    void show4600RF();
    void showQuorix4600();
    void refreshSensorDisplay();
    // Display row `row` (0..7): offset x multiplier as the display reads them; none where the
    // row is unchecked or its offset or multiplier is not a number.
    std::optional<long double> sensorCorrection(int row) const;

    // How long a failed poll's box waits for the input barrier at most; a seam for tests.
    static constexpr int kBarrierWaitMs = 2000;
    void setBarrierWaitMs(int ms) { barrierWaitMs_ = ms; }
    void setInputBarrier(std::unique_ptr<InputBarrier> barrier);

    // One observer at most; nullptr removes it. It must outlive its registration.
    void setPollObserver(PollObserver* observer) { pollObserver_ = observer; }

    // Settings file lines 1..34 as the controls hold them, and one line applied by position.
    std::vector<std::string> settingsLines() const;
    void applySettingsLine(int n, const std::string& value);

    // RF gateway panel
    QLineEdit* IP_RF4600;
    QPushButton* BtnConnectRF4600;
    QLineEdit* EDate;
    QLineEdit* ETime;
    QLineEdit* EFirmware;
    QTableWidget* GridRFPlugs;
    HttpClient IdHTTP1;
    QTimer* TimerRF4600;

    // Sensor meter panel
    QLineEdit* IP_Quorix4600;
    QPushButton* BtnConnectQuorix4600;
    QLineEdit* EDate4600;
    QLineEdit* ETime4600;
    QLineEdit* EFirmware4600;
    QTableWidget* GridSensors;
    HttpClient IdHTTP2;
    QTimer* TimerQuorix4600;

    // Sensor display, index k-1 for row k (object names CB_S1 .. Display_S8, SName1 .. SName8)
    std::array<QCheckBox*, kSensorRows> CB_S;
    std::array<QLineEdit*, kSensorRows> Offset_S;
    std::array<QLineEdit*, kSensorRows> Mult_S;
    std::array<QLineEdit*, kSensorRows> Unit_S;
    std::array<QLabel*, kSensorRows> SName;
    std::array<QLabel*, kSensorRows> Display_S;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Nultiplier;
    QLabel* Label5;
    QFrame* Bevel1;
    QFrame* Bevel2;
    QFrame* Bevel3;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The layout, in the order the controls are made (MyMainLayout.cpp). The tab order is not
    // named setTabOrder, which would hide QWidget's.
    void buildLayout();
    void setUpWindow();
    void buildRfPanel();
    void buildMeterPanel();
    void buildSensorRows();
    void orderTabs();
    void centreOnScreen();
    void readDecimalSeparator();
    // The edit that settings line n is kept in; nullptr for the check-box lines.
    QLineEdit* settingsEdit(int n) const;
    void showError(Panel panel, const std::string& message);
    void runPoll(Panel panel, PanelPollOutcome (*poll)());
    void showPollFailure(Panel panel, int toggles, const std::string& message);
    void toggled(Panel panel, bool connected);

    std::unique_ptr<Dialogs> dialogs_;
    FileSystem& files_;
    bool errorBoxOpen_[3] = {};
    // A failed poll whose box waits for the input that came while it blocked; the ticket tells
    // the barrier's call and the time-out's apart from those of an earlier failure.
    bool failureWaiting_ = false;
    int failureTicket_ = 0;
    int barrierWaitMs_ = kBarrierWaitMs;
    std::unique_ptr<InputBarrier> inputBarrier_;
    // Counts the clicks on each panel's button, so a poll can tell that its panel was
    // disconnected (and maybe connected again) while it blocked.
    int toggles_[3] = {};
    bool closing_ = false;
    char decimalSeparator_ = '.';
    // Loaded settings lines longer than their edit can hold, by line number.
    std::map<int, std::string> overlongLines_;
    PollObserver* pollObserver_ = nullptr;
};

extern TForm1* Form1;

// The poll routines the timers call, on Form1: fetch the panel's document into DeviceXml, take
// its values, show them. An empty body changes nothing; what a step raised is in the outcome.
PanelPollOutcome Read4600RF();
PanelPollOutcome ReadQuorix4600();

// The message of what `handler` raised; nothing when it returned.
template <typename Handler> std::optional<std::string> failureOf(Handler&& handler)
{
    try {
        handler();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown error");
    }
}

template <typename Handler> void TForm1::runHandler(Panel panel, Handler&& handler)
{
    if (errorBoxOpen_[static_cast<int>(panel)] && panel != Panel::None)
        return;
    if (const std::optional<std::string> message = failureOf(std::forward<Handler>(handler)))
        showError(panel, *message);
}
