/*
 * Drives the window's two device panels against fake devices on loopback ports and checks what the
 * user would see: grids, labels, buttons, message boxes and timers. Most tests click a connect
 * button and then call the panel's timer handler directly, which makes one poll at once; a few let
 * the real timer tick to check its pace. Answers come from the `rf` and `meter` fakes, either
 * queued one by one or as a default that repeats. Connection flags and plug names live outside the
 * window, so they outlast it and are checked or reset separately.
 */
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "device/DeviceDocument.h"
#include "support/FakeDevice.h"
#include "support/WindowFixture.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using Then = FakeDevice::Reply::Then;

namespace {

// Opens the window with each HTTP client aimed at its own fake device. A test still has to click a
// connect button before it polls. The cell helpers take the column first and the row second.
class PanelsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        form->IdHTTP1.setPort(rf.port());
        form->IdHTTP2.setPort(meter.port());
        setText(form->IP_RF4600, "127.0.0.1");
        setText(form->IP_Quorix4600, "127.0.0.1");
    }

    std::string rfCell(int col, int row) const { return cellText(form->GridRFPlugs, col, row); }
    std::string sensorCell(int col, int row) const { return cellText(form->GridSensors, col, row); }
    std::string caption(QLabel* l) const { return fromQString(l->text()); }

    // Each panel has its own device, so request and connection counts for one are not disturbed by
    // the other.
    FakeDevice rf;
    FakeDevice meter;
};

// Builds an answer with all eight sensors, numbered from 0. Readings run from 20.5 for sensor 0 to
// 27.5 for sensor 7, so a value that lands in the wrong row shows up.
std::string meterDocument()
{
    std::string doc = "<?xml version=\"1.0\"?><data>";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        doc += "<n" + n + ">Sensor " + n + "</n" + n + "><t" + n + ">" + std::to_string(20 + i)
            + ".5</t" + n + "><min" + n + ">1</min" + n + "><max" + n + ">99</max" + n + "><l" + n
            + ">L" + n + "</l" + n + "><h" + n + ">H" + n + "</h" + n + "><s" + n + ">T</s" + n
            + ">";
    }
    doc += "<date>16.12.2026</date><time>12:00:01</time><fw>2.10</fw></data>";
    return doc;
}

} // namespace

TEST_F(PanelsTest, ConnectingWhereNothingListensShowsOneMessageAndStartsNoPolling)
{
    // These ports replace the fakes' ports from the set-up, so both connection attempts are
    // refused.
    form->IdHTTP1.setPort(unusedLoopbackPort());
    form->IdHTTP2.setPort(unusedLoopbackPort());
    form->BtnConnectRF4600->click();
    form->BtnConnectQuorix4600->click();
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Information),
        (std::vector<std::string> { "connection to 4600RF:127.0.0.1 not possible",
            "connection to Quorix 4600:127.0.0.1 not possible" }));
    // A failed connect is reported as information; the error box is kept for polls that fail.
    EXPECT_TRUE(dialogs.texts(DialogLog::Box::Error).empty());
    EXPECT_EQ(form->BtnConnectRF4600->text(), "Connect");
    EXPECT_EQ(form->BtnConnectQuorix4600->text(), "Connect");
    EXPECT_FALSE(form->TimerRF4600->isActive());
    EXPECT_FALSE(form->TimerQuorix4600->isActive());
    EXPECT_FALSE(Connected4600RF);
    EXPECT_FALSE(ConnectedQuorix4600);
}

TEST_F(PanelsTest, TheFailureMessageNamesTheHostAsTyped)
{
    // Finding no address for any name makes the connect fail without asking a real name service.
    class NoNames : public NameResolver {
        std::optional<in_addr> lookup(const std::string&) override { return std::nullopt; }
    } resolver;
    form->IdHTTP2.setResolver(&resolver);
    // The leading blank and the ":80" are there to show that the message repeats the field's text
    // untrimmed and unsplit.
    setText(form->IP_Quorix4600, " meter:80");
    form->BtnConnectQuorix4600->click();
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Information),
        std::vector<std::string> { "connection to Quorix 4600: meter:80 not possible" });
}

TEST_F(PanelsTest, AConnectedPanelPollsAboutASecondLaterAndFillsItsControls)
{
    std::string doc;
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        // Odd plugs get "1" and even plugs "0", so rows 0 and 1 below cover both "Off" and "On".
        doc += "<n" + n + ">Plug " + n + "</n" + n + "><t" + n + ">" + (i % 2 ? "1" : "0") + "</t"
            + n + ">";
    }
    doc += "<date>16.12.2026</date><time>08:15:00</time><fw>1.23</fw>";
    rf.setDefault({ FakeDevice::ok(doc) });

    QElapsedTimer clock;
    clock.start();
    form->BtnConnectRF4600->click();
    EXPECT_TRUE(Connected4600RF);
    EXPECT_EQ(form->BtnConnectRF4600->text(), "Disconnect");
    EXPECT_TRUE(form->TimerRF4600->isActive());
    // Connecting only opens the connection. The first request has to wait for the first timer
    // tick.
    EXPECT_EQ(rf.requestCount(), 0);

    // Row 15 is the last plug in the answer, so waiting for it avoids looking at a grid that has
    // not been filled yet.
    ASSERT_TRUE(processUntil([&] { return rfCell(0, 15) == "Plug 15"; }, 3000));
    // The floor of 900 ms lies a little under a second because a timer may fire slightly early; it
    // still rules out a poll made right after the click.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(rf.connectionsAccepted(), 1); // the first poll used the tested connection
    EXPECT_EQ(rfCell(0, 0), "Plug 0");
    EXPECT_EQ(rfCell(1, 0), "Off");
    EXPECT_EQ(rfCell(1, 1), "On");
    EXPECT_EQ(textOf(form->EDate), "16.12.2026");
    EXPECT_EQ(textOf(form->ETime), "08:15:00");
    EXPECT_EQ(textOf(form->EFirmware), "1.23");
    // The URL names no port, although the fake listens on a port of its own: the port is set on
    // the client alone.
    EXPECT_EQ(DeviceUrl, "http://127.0.0.1/xml");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(PanelsTest, EditingTheAddressWhileConnectedChangesNothingUntilTheNextConnect)
{
    rf.setDefault({ FakeDevice::ok("<n0>x</n0>") });
    form->BtnConnectRF4600->click();
    // Upper case makes the new text easy to tell from the address in use, and it still leads to
    // the loopback device on the next connect.
    setText(form->IP_RF4600, "LOCALHOST");
    form->TimerRF4600Timer();
    form->TimerRF4600Timer();
    for (const auto& r : rf.requests())
        EXPECT_NE(r.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_EQ(form->IdHTTP1.host(), "127.0.0.1");

    // The first click disconnects and the second connects again, which is when the address field
    // is read anew.
    form->BtnConnectRF4600->click();
    form->BtnConnectRF4600->click();
    form->TimerRF4600Timer();
    EXPECT_NE(rf.requests().back().find("\r\nHost: LOCALHOST\r\n"), std::string::npos);
}

TEST_F(PanelsTest, DisconnectClearsOnlyItsGridAndFields)
{
    rf.setDefault(
        { FakeDevice::ok("<n0>Lamp</n0><t0>0</t0><date>d</date><time>t</time><fw>f</fw>") });
    meter.setDefault({ FakeDevice::ok(meterDocument()) });
    form->BtnConnectRF4600->click();
    form->BtnConnectQuorix4600->click();
    form->TimerRF4600Timer();
    form->TimerQuorix4600Timer();
    // These assertions show that the grid and the label were filled; without them, the empty cells
    // checked later would prove nothing.
    ASSERT_EQ(sensorCell(0, 0), "Sensor 0");
    // The literal is split because "C" is a hexadecimal digit: written in one piece, the escape
    // would run on and take it in as part of the character code.
    ASSERT_EQ(caption(form->Display_S[0]),
        "20.5 \xB0"
        "C");

    form->BtnConnectQuorix4600->click();
    EXPECT_EQ(form->BtnConnectQuorix4600->text(), "Connect");
    EXPECT_FALSE(form->TimerQuorix4600->isActive());
    EXPECT_FALSE(form->IdHTTP2.connected());
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(sensorCell(col, row), "");
    }
    EXPECT_EQ(textOf(form->EDate4600), "");
    EXPECT_EQ(textOf(form->EFirmware4600), "");
    // The name and reading labels are not part of the grid and keep the last poll's values: sensor
    // 7 still shows 20 + 7 and a half, 27.5.
    EXPECT_EQ(caption(form->SName[7]), "Sensor 7");
    EXPECT_EQ(caption(form->Display_S[7]),
        "27.5 \xB0"
        "C");
    // The other panel must be checked before its own disconnect below, which empties it.
    EXPECT_EQ(rfCell(0, 0), "Lamp");
    EXPECT_EQ(textOf(form->EDate), "d");

    form->BtnConnectRF4600->click();
    for (int row = 0; row < 16; ++row) {
        EXPECT_EQ(rfCell(0, row), "");
        EXPECT_EQ(rfCell(1, row), "");
    }
    EXPECT_EQ(textOf(form->ETime), "");
    EXPECT_EQ(PlugNames[0], "Lamp"); // the module state keeps the last poll
}

TEST_F(PanelsTest, APollErrorShowsOneBoxWhileItIsOpenAndPollingResumesAfterwards)
{
    // Polls use up the queued answers in order: the first fills the grid, the second fails, and
    // later ones get the default "Back".
    rf.enqueue(FakeDevice::ok("<n0>Lamp</n0>"));
    rf.enqueue("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    rf.setDefault({ FakeDevice::ok("<n0>Back</n0>") });
    form->BtnConnectRF4600->click();
    form->TimerRF4600Timer();
    ASSERT_EQ(rfCell(0, 0), "Lamp");

    // Starting at -1 makes the check for 0 fail if the box never opens and the hook never runs.
    int requestsWhileOpen = -1;
    dialogs.whileOpen = [&](const DialogLog::Box&) {
        const int before = rf.requestCount();
        // At about one tick a second, 2500 ms covers at least two ticks, so a count of 0 means
        // that ticks were skipped and not that none was due.
        processFor(2500); // the box stays open; the timer keeps ticking
        requestsWhileOpen = rf.requestCount() - before;
        EXPECT_EQ(rfCell(0, 0), "Lamp");
        EXPECT_TRUE(Connected4600RF);
        EXPECT_TRUE(form->TimerRF4600->isActive());
    };
    form->TimerRF4600Timer();
    // The box does not come from inside the handler but after pending input has been dealt with,
    // so the event loop needs a turn before the boxes are counted.
    settle();
    // The hook holds references to this function's locals and must not outlive them.
    dialogs.whileOpen = nullptr;
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Error),
        std::vector<std::string> { "HTTP/1.1 404 Not Found." });
    EXPECT_EQ(requestsWhileOpen, 0);
    EXPECT_EQ(dialogs.mostOpenAtOnce, 1);
    // No handler is called here: "Back" can only arrive through the window's own timer, which
    // shows that polling resumed.
    ASSERT_TRUE(processUntil([&] { return rfCell(0, 0) == "Back"; }, 3000));
    EXPECT_EQ(form->BtnConnectRF4600->text(), "Disconnect");
}

TEST_F(PanelsTest, AnEmptyBodyChangesNothingOnEitherPanel)
{
    // The first answer to each panel is partial and the second is empty. Both rounds of the loop
    // expect the same values, so the second round shows that an empty answer wipes nothing.
    rf.enqueue(FakeDevice::ok("<t3>0</t3><date>x</date>"));
    rf.enqueue("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    meter.enqueue(FakeDevice::ok("<h2>30</h2><n3>Keller</n3><t0>21.5</t0><fw>9</fw>"));
    meter.enqueue("HTTP/1.1 204 No Content\r\n\r\n");
    form->BtnConnectRF4600->click();
    form->BtnConnectQuorix4600->click();
    for (int poll = 0; poll < 2; ++poll) {
        form->TimerRF4600Timer();
        form->TimerQuorix4600Timer();
        EXPECT_EQ(rfCell(1, 3), "Off");
        // The answer has no t2, and a plug without a state shows as "On"; row 3 shows "Off"
        // because its t3 is "0".
        EXPECT_EQ(rfCell(1, 2), "On");
        EXPECT_EQ(textOf(form->EDate), "x");
        EXPECT_EQ(sensorCell(4, 2), "30"); // under "Low"
        EXPECT_EQ(caption(form->SName[3]), "Keller");
        // The answer names sensor 3 only, so sensor 0 has a reading but an empty name.
        EXPECT_EQ(caption(form->SName[0]), "");
        EXPECT_EQ(caption(form->Display_S[0]),
            "21.5 \xB0"
            "C");
        EXPECT_EQ(textOf(form->EFirmware4600), "9");
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}
TEST_F(PanelsTest, DeviceTextsWithMarkupShowAsPlainText)
{
    meter.setDefault({ FakeDevice::ok("<n0><b>hot</b> <a href='x'>y</a></n0><t0>1</t0>") });
    form->BtnConnectQuorix4600->click();
    form->TimerQuorix4600Timer();
    EXPECT_EQ(caption(form->SName[0]), "<b>hot</b> <a href='x'>y</a>");
    // A QLabel left at its default format guesses whether its text is rich text and would render
    // these tags, so the format itself is checked as well as the text.
    EXPECT_EQ(form->SName[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(sensorCell(0, 0), "<b>hot</b> <a href='x'>y</a>");
}

// Runs the same failing poll three times: with no user action, with a disconnect click and with a
// close request made during the wait. The first case shows that the failure does raise a box,
// which gives the missing box in the other two its meaning.
TEST_F(PanelsTest, AClickOrCloseMadeWhileAPollBlocksComesFirstAndDropsItsBox)
{
    enum class Made { Nothing, DisconnectClick, CloseRequest };
    bool inPoll = false;
    for (Made made : { Made::Nothing, Made::DisconnectClick, Made::CloseRequest }) {
        SCOPED_TRACE(static_cast<int>(made));
        dialogs.boxes.clear();
        openWindow();
        form->IdHTTP2.setPort(meter.port());
        setText(form->IP_Quorix4600, "127.0.0.1");
        form->BtnConnectQuorix4600->click();
        ASSERT_TRUE(ConnectedQuorix4600);

        // The user acts while the device is slow; the window system queues it until the poll
        // gives the thread back.
        TForm1* window = form.get();
        // The responder runs while the poll is still waiting for its answer. Both actions are
        // therefore queued for the window and not called directly, which would run them in the
        // middle of the poll.
        meter.setResponder([window, made](const std::string&) {
            if (made == Made::DisconnectClick)
                QMetaObject::invokeMethod(
                    window->BtnConnectQuorix4600, "click", Qt::QueuedConnection);
            // The event must come from the heap, because postEvent takes ownership and the queue
            // deletes it.
            if (made == Made::CloseRequest)
                QCoreApplication::postEvent(window, new QCloseEvent());
            return FakeDevice::Reply { "HTTP/1.1 500 Busy\r\nContent-Length: 0\r\n\r\n",
                FakeDevice::Reply::Then::KeepOpen, 100 };
        });
        bool clickRanInsideThePoll = false;
        // Connected after the click that opened the connection, so it sees only a click made
        // later. It copies `inPoll` at that moment, which is true only while the handler below is
        // on the stack.
        QObject::connect(form->BtnConnectQuorix4600, &QPushButton::clicked, form.get(),
            [&] { clickRanInsideThePoll = inPoll; });
        inPoll = true;
        form->TimerQuorix4600Timer();
        inPoll = false;
        // The responder refers to this round's window, so it is removed before the next round
        // opens another.
        meter.setResponder(nullptr);
        settle();
        EXPECT_FALSE(clickRanInsideThePoll);

        const std::vector<std::string> expected = made == Made::Nothing
            ? std::vector<std::string> { "HTTP/1.1 500 Busy." }
            : std::vector<std::string> {};
        EXPECT_EQ(dialogs.texts(DialogLog::Box::Error), expected);
        // Only the disconnect click clears the flag; the close request leaves it set.
        EXPECT_EQ(ConnectedQuorix4600, made != Made::DisconnectClick);
        if (made == Made::DisconnectClick) {
            EXPECT_EQ(form->BtnConnectQuorix4600->text(), "Connect");
        }
        // The flag outlasts the window. Clearing it lets the assertion at the top of the next
        // round prove that round's own connect.
        ConnectedQuorix4600 = false;
    }
}

TEST_F(PanelsTest, AConnectThatGetsNoAnswerGivesUpAtTheTimeOutWithTheUsualMessage)
{
    BlackHole hole;
    form->IdHTTP2.setPort(hole.port());
    form->IdHTTP2.setConnectTimeoutMs(200);
    QElapsedTimer clock;
    clock.start();
    form->BtnConnectQuorix4600->click();
    // The limit is the 200 ms timeout plus 1500 ms of slack for a busy machine.
    EXPECT_LT(clock.elapsed(), 200 + 1500);
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Information),
        std::vector<std::string> { "connection to Quorix 4600:127.0.0.1 not possible" });
    EXPECT_FALSE(ConnectedQuorix4600);
    EXPECT_FALSE(form->TimerQuorix4600->isActive());
}
