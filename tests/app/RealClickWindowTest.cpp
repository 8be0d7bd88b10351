// Clicks made with the pointer of a real X server (Xvfb, driven by xdotool): they reach the
// window over the X connection and the platform plugin's reader thread, not through Qt's queue,
// and the window's event loop runs as the program's does (exec).
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "support/FakeDevice.h"
#include "support/WindowFixture.h"
#include "support/XvfbDisplay.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Runs the event loop as the program does until `done` holds or timeoutMs passes.
bool execUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Tells, from outside the window, whether one of its poll timers' handlers is running.
class TickWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || running)
            return false;
        running = true;
        watched->event(event);
        running = false;
        return true;
    }
    bool running = false;
};

// Whether a poll routine is running, for the clicking thread.
class PollWatch : public PollObserver {
public:
    void pollStarted(Panel) override { inPoll = true; }
    void pollFinished(Panel, const PanelPollOutcome&) override { inPoll = false; }
    std::atomic<bool> inPoll { false };
};

class RealClickTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        form->setPollObserver(&polls);
        form->IdHTTP2.setPort(meter.port());
        form->IdHTTP2.setPollDeadlineMs(kDeadlineMs);
        form->TimerQuorix4600->setInterval(kIntervalMs);
        form->TimerQuorix4600->installEventFilter(&ticks);
        setText(form->IP_Quorix4600, "127.0.0.1");
        QObject::connect(form->BtnConnectQuorix4600, &QPushButton::clicked, [this] {
            ++clicks;
            nestedClicks += ticks.running;
        });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        windowId = std::to_string(form->winId());
    }
    void TearDown() override
    {
        if (form)
            form->setPollObserver(nullptr);
        WindowFixture::TearDown();
    }

    // The pointer onto the meter's button, then a press and a release of the first button, all
    // made by the X server; returns xdotool's exit status.
    int clickMeterButton() const
    {
        const QPoint at = button()->mapTo(form.get(), button()->rect().center());
        return runProgram("xdotool",
            { "mousemove", "--window", windowId, std::to_string(at.x()), std::to_string(at.y()),
                "click", "1" });
    }
    QPushButton* button() const { return form->BtnConnectQuorix4600; }
    std::string caption() const { return button()->text().toStdString(); }

    static constexpr int kDeadlineMs = 1500;
    static constexpr int kIntervalMs = 300;
    // Long enough after the request arrives that the poll surely waits, and so far before its
    // deadline that the click is surely over before the poll gives up.
    static constexpr int kClickAfterMs = 300;

    FakeDevice meter; // accepts connections, never answers a request
    PollWatch polls;
    TickWatch ticks;
    std::string windowId;
    int clicks = 0;
    int nestedClicks = 0;
};

} // namespace

TEST_F(RealClickTest, ADisconnectClickMadeWhileAPollBlocksTakesEffectWithoutThatPollsBox)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // No poll blocks yet: the click connects at once.
        ASSERT_EQ(clickMeterButton(), 0) << "xdotool failed";
        ASSERT_TRUE(execUntil([] { return ConnectedQuorix4600; }, 3000));
        EXPECT_EQ(caption(), "Disconnect");

        // The next poll waits for an answer that never comes; the click is made meanwhile.
        const int requestsBefore = meter.requestCount();
        std::atomic<int> clickStatus { -1 };
        std::atomic<bool> clickedWhileBlocked { false };
        std::thread clicker([&] {
            if (!meter.waitForRequests(requestsBefore + 1, 5000))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(kClickAfterMs));
            if (!polls.inPoll)
                return;
            clickStatus = clickMeterButton();
            clickedWhileBlocked = polls.inPoll.load();
        });
        const bool disconnected = execUntil([] { return !ConnectedQuorix4600; }, 6000);
        clicker.join();
        ASSERT_EQ(clickStatus, 0) << "no click was made while the poll blocked";
        ASSERT_TRUE(clickedWhileBlocked) << "the poll ended before the click was over";
        EXPECT_TRUE(disconnected);
        execUntil([] { return false; }, 200); // the poll's box would come now
        EXPECT_EQ(caption(), "Connect");
        EXPECT_FALSE(form->TimerQuorix4600->isActive());
        EXPECT_EQ(dialogs.texts(DialogLog::Box::Error), std::vector<std::string> {});
        dialogs.boxes.clear();
    }
    EXPECT_EQ(clicks, 20);
    EXPECT_EQ(nestedClicks, 0) << "a click's handler ran inside an unfinished poll's";
}

TEST_F(RealClickTest, WithoutAClickTheBlockedPollShowsItsBoxOnceAndPollingGoesOn)
{
    ASSERT_EQ(clickMeterButton(), 0) << "xdotool failed";
    ASSERT_TRUE(execUntil([] { return ConnectedQuorix4600; }, 3000));
    ASSERT_TRUE(execUntil([&] { return !dialogs.boxes.empty(); }, kDeadlineMs + 3000));
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Error),
        std::vector<std::string> { "Zeitüberschreitung beim Lesen." });
    EXPECT_TRUE(ConnectedQuorix4600);
    EXPECT_TRUE(form->TimerQuorix4600->isActive());
    const int requests = meter.requestCount();
    EXPECT_TRUE(execUntil([&] { return meter.requestCount() > requests; }, 3000));
}

TEST_F(RealClickTest, AClickBetweenPollsThatAnswerDisconnectsAsBefore)
{
    FakeDevice answering;
    answering.setDefault({ FakeDevice::ok("<n0>Keller</n0><t0>21.5</t0><fw>2.1</fw>") });
    form->IdHTTP2.setPort(answering.port());
    ASSERT_EQ(clickMeterButton(), 0) << "xdotool failed";
    ASSERT_TRUE(execUntil([] { return ConnectedQuorix4600; }, 3000));
    ASSERT_TRUE(execUntil([&] { return answering.requestCount() >= 3; }, 5000));
    EXPECT_EQ(textOf(form->EFirmware4600), "2.1");
    ASSERT_EQ(clickMeterButton(), 0) << "xdotool failed";
    EXPECT_TRUE(execUntil([] { return !ConnectedQuorix4600; }, 3000));
    EXPECT_EQ(caption(), "Connect");
    EXPECT_EQ(textOf(form->EFirmware4600), "");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(nestedClicks, 0);
}
