// The ways to the trend window, each part alone: the launcher on a main window with nothing
// behind it, and the host of the one window on a source of its own.
#include "app/TrendLauncher.h"

#include "app/TrendWindow.h"
#include "app/TrendWindowHost.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Runs each test against a form that is shown and active, with only the launcher attached. Since
// no trend window or host is present, the tests read the launcher's signals to see what it asked
// for.
class TrendLauncherTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        launcher = std::make_unique<TrendLauncher>(*form);
        form->show();
        form->activateWindow();
        // Setting focus and sending the shortcut work only in an active window, so the wait must
        // succeed before a test body runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override
    {
        // The launcher was built on a reference to the form, so it goes first, before the base
        // fixture tears down.
        launcher.reset();
        WindowFixture::TearDown();
    }

    std::unique_ptr<TrendLauncher> launcher;
};

// Nothing recorded; what the window reads, and nothing else.
class EmptySource : public TrendSource {
public:
    const SensorHistory& history() const override { return history_; }
    const PlugLog& plugLog() const override { return plugs_; }
    const std::deque<CrossingEntry>& crossings() const override { return crossings_; }
    QString unitOf(int) const override { return QStringLiteral("°C"); }
    QString nameOf(int sensor) const override { return QStringLiteral("Room %1").arg(sensor); }
    char decimalSeparator() const override { return '.'; }
    // A fixed time, so nothing the window derives from the clock changes between runs.
    int64_t now() const override { return 1'700'000'000'000; }
    bool notificationsOn() const override { return false; }
    void setNotificationsOn(bool) override { }
    TrendDialogs& dialogs() override { return dialogs_; }

private:
    SensorHistory history_ { 16 };
    PlugLog plugs_ { 16 };
    std::deque<CrossingEntry> crossings_;
    FileDialogs dialogs_;
};

} // namespace

TEST_F(TrendLauncherTest, ADoubleClickOnASensorOrTheShortcutAsksForItsWindow)
{
    QSignalSpy opened(launcher.get(), &TrendLauncher::openRequested);
    QSignalSpy reopened(launcher.get(), &TrendLauncher::reopenRequested);
    QTableWidget* grid = form->GridSensors;
    // The middle of row 4 in viewport coordinates: the row's top plus half its height. The click
    // therefore goes to grid->viewport(), not to the grid itself.
    const QPoint row4(20, grid->rowViewportPosition(4) + grid->rowHeight(4) / 2);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, row4);
    QTest::mouseDClick(form->Display_S[1], Qt::LeftButton);
    QTest::mouseDClick(form->SName[7], Qt::LeftButton);
    // Stops here if a signal is missing, because the lines below index into the spy. Sensor
    // numbers count from 0, like the grid rows and the widget arrays.
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened[0][0].toInt(), 4);
    EXPECT_EQ(opened[1][0].toInt(), 1);
    EXPECT_EQ(opened[2][0].toInt(), 7);

    // The shortcut opens the sensor whose display row has the focus, else the one of last time.
    form->Mult_S[6]->setFocus();
    QTest::keyClick(form->Mult_S[6], Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(opened.count(), 4);
    EXPECT_EQ(opened[3][0].toInt(), 6);
    EXPECT_EQ(launcher->sensorWithFocus(), 6);
    // This field belongs to no display row, so the shortcut emits reopenRequested, which carries
    // no sensor here, and the count of openRequested stays at 4.
    form->IP_Quorix4600->setFocus();
    EXPECT_EQ(launcher->sensorWithFocus(), std::nullopt);
    QTest::keyClick(form->IP_Quorix4600, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(opened.count(), 4);
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_FALSE(form->IP_Quorix4600->text().contains(QLatin1Char('t')));
}

TEST_F(TrendLauncherTest, ADoubleClickBesideTheRowsOpensNothing)
{
    QSignalSpy opened(launcher.get(), &TrendLauncher::openRequested);
    QTableWidget* grid = form->GridSensors;
    const int below
        = grid->rowViewportPosition(kSensorRows - 1) + grid->rowHeight(kSensorRows - 1) + 2;
    // If the rows filled the viewport, the click two pixels below the last one would miss the
    // empty area and the test would prove nothing.
    ASSERT_LT(below, grid->viewport()->height());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(20, below));
    QTest::mouseDClick(form->Label1, Qt::LeftButton);
    QTest::mouseDClick(form->CB_S[0], Qt::LeftButton);
    EXPECT_EQ(opened.count(), 0);
}

TEST(TrendWindowHostTest, MakesOneWindowRaisesItAgainAndTakesItAlong)
{
    EmptySource source;
    QWidget parent;
    // A QPointer turns null when its object is destroyed, which is how the last check sees that
    // the window is gone.
    QPointer<TrendWindow> made;
    {
        // The host lives only in this inner block while the parent outlives it, so the window's
        // end is the host's doing and not the parent's.
        TrendWindowHost host(source, parent);
        EXPECT_EQ(host.window(), nullptr);
        host.refresh(); // nothing to follow yet
        host.refreshCrossings();

        made = host.open(3);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->isVisible());
        EXPECT_TRUE(made->isWindow());
        EXPECT_EQ(made->parentWidget(), &parent);
        EXPECT_EQ(made->sensor(), 3);
        EXPECT_EQ(host.open(5), made);
        EXPECT_EQ(made->sensor(), 5);

        made->close(); // closed, not gone: it opens again as it was
        EXPECT_FALSE(made->isVisible());
        // Changes the sensor behind the host's back: reopen() must return to 5, the last one given
        // to open(), and not stay on 1.
        made->showSensor(1);
        EXPECT_EQ(host.reopen(), made);
        EXPECT_TRUE(made->isVisible());
        EXPECT_EQ(made->sensor(), 5); // the sensor it was last opened on
    }
    EXPECT_EQ(made, nullptr);
}
