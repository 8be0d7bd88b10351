#include "app/TrendWindow.h"

#include "app/TrendChart.h"
#include "app/Trends.h"
#include "app/WidgetText.h"
#include "support/FakeDevice.h"
#include "support/RecordingNotifier.h"
#include "support/WindowFixture.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

namespace {

struct SaveLog {
    QString answer; // the path the "user" picks; empty cancels
    int asked = 0;
    std::vector<QString> errors;
};

class ScriptedDialogs : public TrendDialogs {
public:
    explicit ScriptedDialogs(SaveLog& log)
        : log_(log)
    {
    }
    QString saveFileName(QWidget*, const QString&, const QString&) override
    {
        ++log_.asked;
        return log_.answer;
    }
    void showError(QWidget*, const QString& text) override { log_.errors.push_back(text); }

private:
    SaveLog& log_;
};

// Sensor i reads values[i], with the limits 10 and 30 (sent as l=30, h=10 for sensor 1).
std::string meterDocument(const std::array<double, 8>& values)
{
    std::string doc = "<data>";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        char v[32];
        std::snprintf(v, sizeof v, "%.1f", values[i]);
        const char* l = i == 1 ? "30" : "10";
        const char* h = i == 1 ? "10" : "30";
        doc += "<n" + n + ">Room " + n + "</n" + n + "><t" + n + ">" + v + "</t" + n + "><l" + n
            + ">" + l + "</l" + n + "><h" + n + ">" + h + "</h" + n + ">";
    }
    return doc + "</data>";
}

class TrendWindowTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        trends_ = std::make_unique<Trends>(*form);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        trends().setClock([this] { return nowMs; });
        trends().setNotifier(std::make_unique<RecordingNotifier>(notices));
        trends().setDialogs(std::make_unique<ScriptedDialogs>(saves));
        form->IdHTTP2.setPort(meter.port());
        setText(form->IP_Quorix4600, "127.0.0.1");
        form->BtnConnectQuorix4600->click();
        ASSERT_TRUE(form->TimerQuorix4600->isActive());
        form->TimerQuorix4600->stop(); // the test polls by hand, on its own clock
    }

    void TearDown() override
    {
        trends_.reset(); // before the window it watches
        WindowFixture::TearDown();
    }

    Trends& trends() { return *trends_; }

    // One poll of the meter one second after the last.
    void poll(const std::array<double, 8>& values)
    {
        nowMs += 1000;
        meter.enqueue(FakeDevice::ok(meterDocument(values)));
        form->TimerQuorix4600Timer();
    }
    void pollAll(double v) { poll({ v, v, v, v, v, v, v, v }); }

    static QPoint rowCentre(QTableWidget* grid, int row)
    {
        return QPoint(20, grid->rowViewportPosition(row) + grid->rowHeight(row) / 2);
    }

    std::unique_ptr<Trends> trends_;
    FakeDevice meter;
    int64_t nowMs = 1'700'000'000'000;
    Notices notices;
    SaveLog saves;
};

} // namespace

TEST_F(TrendWindowTest, OpensFromTheTableTheDisplayAndTheShortcut)
{
    pollAll(20);
    EXPECT_EQ(trends().window(), nullptr);

    QTest::mouseDClick(
        form->GridSensors->viewport(), Qt::LeftButton, {}, rowCentre(form->GridSensors, 3));
    TrendWindow* w = trends().window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->sensor(), 3);
    EXPECT_EQ(w->windowModality(), Qt::NonModal);
    EXPECT_TRUE(w->isWindow());

    QTest::mouseDClick(form->Display_S[5], Qt::LeftButton);
    EXPECT_EQ(w->sensor(), 5);
    QTest::mouseDClick(form->SName[6], Qt::LeftButton);
    EXPECT_EQ(w->sensor(), 6);
    EXPECT_EQ(trends().window(), w); // one window, raised again

    w->close();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Offset_S[2]->setFocus();
    QTest::keyClick(form->Offset_S[2], Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->sensor(), 2);
    EXPECT_EQ(form->Offset_S[2]->text(), "0"); // the key did not reach the edit

    // The controls tell screen readers how to get there.
    for (QWidget* c : { static_cast<QWidget*>(form->GridSensors),
             static_cast<QWidget*>(form->SName[0]), static_cast<QWidget*>(form->Display_S[7]) })
        EXPECT_TRUE(c->accessibleDescription().contains(QString::fromLatin1(kTrendShortcut)));
}

TEST_F(TrendWindowTest, FollowsEachPollAndRecordsOneWhoseDisplayRaises)
{
    TrendWindow* w = trends().openWindow(2);
    pollAll(20);
    pollAll(21);
    ASSERT_FALSE(w->shownValues().points.empty());
    EXPECT_EQ(w->shownValues().points.back().value, 21);
    EXPECT_EQ(w->shownValues().points.back().timeMs, nowMs);
    EXPECT_EQ(w->shownLower().points.back().value, 10);
    EXPECT_EQ(w->shownUpper().points.back().value, 30);

    // Row 3's offset does not read: the display stops there and shows its box, but the poll is
    // in the history, with no corrected value for that row and the others' as they are.
    form->Offset_S[2]->setText(QStringLiteral("abc"));
    form->Offset_S[4]->setText(QStringLiteral("1.5"));
    pollAll(22);
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const SensorHistory& h = trends().history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_FALSE(h.sample(2, 2).corrected);
    EXPECT_EQ(h.sample(2, 2).device, 22);
    EXPECT_EQ(h.sample(2, 4).corrected, 23.5);
    EXPECT_EQ(form->Display_S[4]->text(), QString::fromUtf8("21 °C")); // not reached this time
    EXPECT_EQ(w->shownValues().points.back().value, 21);

    form->Offset_S[2]->setText(QStringLiteral("0"));
    nowMs += 1000;
    meter.enqueue(FakeDevice::ok("", ""), FakeDevice::Reply::Then::KeepOpen);
    meter.enqueue("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    form->TimerQuorix4600Timer(); // empty body: nothing on the window changes, no value here
    nowMs += 1000;
    form->TimerQuorix4600Timer(); // fails with its box
    settle();
    EXPECT_EQ(h.size(), 4u); // one gap for both
    EXPECT_TRUE(h.isGap(3));
    pollAll(23);
    EXPECT_EQ(w->visiblePieces(), 2);
    EXPECT_EQ(w->shownValues().points.back().value, 23);

    form->BtnConnectQuorix4600->click(); // disconnect
    EXPECT_TRUE(h.isGap(h.size() - 1));
}

TEST_F(TrendWindowTest, TheRangeChoiceKeepsEveryPeakOfTheDay)
{
    // A day at one poll every 10 s, straight into the history; a spike every 2 hours.
    const int64_t start = nowMs;
    for (int k = 0; k < 8640; ++k) {
        nowMs = start + int64_t(k) * 10'000;
        for (int i = 0; i < 8; ++i) {
            SensorValues[i] = k % 720 == 360 ? "95.5" : k % 720 == 0 ? "-40.5" : "20";
            SensorL[i] = "10";
            SensorH[i] = "30";
        }
        trends().recordSensors();
    }
    TrendWindow* w = trends().openWindow(0);
    EXPECT_EQ(w->rangeMs(), 5 * 60 * 1000);
    // The values from the time axis's first tick (a round time at most one step before the
    // range) to now, and the value axis on round ticks around them.
    TrendChart* chart = w->chart();
    const auto inRange = [&](int64_t from) {
        const TimeTicks& t = chart->data().times;
        if (t.loMs > from || t.hiMs < nowMs)
            return false;
        for (const ChartPoint& p : w->shownValues().points) {
            if (p.timeMs < t.loMs || p.timeMs > nowMs)
                return false;
        }
        return true;
    };
    const auto timeLabels = [&] {
        std::vector<QString> out;
        for (const ChartTick& t : chart->geometry().timeTicks)
            out.push_back(t.label);
        return out;
    };
    const auto valueLabels = [&] {
        std::vector<QString> out;
        for (const ChartTick& t : chart->geometry().valueTicks)
            out.push_back(t.label);
        return out;
    };
    EXPECT_TRUE(inRange(nowMs - 5 * 60 * 1000));
    EXPECT_EQ(w->shownValues().max, 20);
    const QDateTime firstTick = QDateTime::fromMSecsSinceEpoch(chart->data().times.loMs);
    EXPECT_EQ(firstTick.time().second(), 0);
    ASSERT_FALSE(timeLabels().empty());
    EXPECT_EQ(timeLabels().front(), firstTick.toString(QStringLiteral("HH:mm")));
    // The limits, 10 and 30, on ticks 5 apart, the lowest at the bottom of the plot.
    EXPECT_EQ(valueLabels(), (std::vector<QString> { "10", "15", "20", "25", "30" }));
    EXPECT_EQ(chart->geometry().valueTicks.front().pos, chart->geometry().plot.bottom());
    EXPECT_EQ(chart->geometry().valueTicks.back().pos, chart->geometry().plot.top());

    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Range1h")), Qt::LeftButton);
    EXPECT_EQ(w->rangeMs(), 60 * 60 * 1000);
    EXPECT_TRUE(inRange(nowMs - 3600'000));
    EXPECT_EQ(w->shownValues().max, 95.5);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(chart->data().times.loMs).time().minute() % 10, 0);
    // The lower limit 10 .. the spike 95.5, ticks 20 apart.
    EXPECT_EQ(valueLabels(), (std::vector<QString> { "0", "20", "40", "60", "80", "100" }));

    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Range24h")), Qt::LeftButton);
    EXPECT_EQ(w->rangeMs(), 24 * 60 * 60 * 1000);
    EXPECT_LT(w->shownValues().points.size(), 8640u);
    // Every spike of the day is drawn where its time and value put it.
    const ChartGeometry& g = chart->geometry();
    const TimeTicks& t = chart->data().times;
    const ValueTicks& v = chart->data().values;
    for (int k = 0; k < 8640; k += 360) {
        const double expected = k % 720 == 0 ? -40.5 : 95.5;
        const int64_t ms = start + int64_t(k) * 10'000;
        const QPointF at(
            g.plot.left() + double(ms - t.loMs) * g.plot.width() / double(t.hiMs - t.loMs),
            g.plot.bottom() - (expected - v.lo) * g.plot.height() / (v.hi - v.lo));
        bool drawn = false;
        for (const QPolygonF& piece : g.value)
            drawn = drawn || std::any_of(piece.begin(), piece.end(), [&](const QPointF& p) {
                return std::abs(p.x() - at.x()) < 1e-6 && std::abs(p.y() - at.y()) < 1e-6;
            });
        EXPECT_TRUE(drawn) << "spike " << k;
    }

    // The next poll repaints where the day ends and, as the oldest value expires, where it
    // begins; the middle of the day stays as it was painted.
    nowMs += 10'000;
    trends().recordSensors();
    const QRegion changed = chart->lastChange();
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_FALSE(changed.contains(chart->geometry().plot.center().toPoint()));
}

TEST_F(TrendWindowTest, EveryGapShowsHoweverManyThereAre)
{
    // A meter that fails every other poll for an hour: a gap in every column of the chart.
    for (int k = 0; k < 3600; ++k) {
        nowMs += 1000;
        if (k % 2) {
            trends().panelDisconnected(Panel::Quorix4600);
            continue;
        }
        for (int i = 0; i < 8; ++i) {
            SensorValues[i] = "20";
            SensorL[i] = "10";
            SensorH[i] = "30";
        }
        trends().recordSensors();
    }
    TrendWindow* w = trends().openWindow(0);
    w->setRangeMs(60 * 60 * 1000);
    const int columns = w->chart()->plotWidth();
    EXPECT_GT(w->visiblePieces(), 300);
    EXPECT_LE(w->visiblePieces(), columns);
    EXPECT_EQ(static_cast<size_t>(w->visiblePieces()), w->shownValues().pieceStarts.size());
}

TEST_F(TrendWindowTest, NotifiesOnlyWhenSwitchedOnAndListsEveryCrossing)
{
    TrendWindow* w = trends().openWindow(1);
    auto* list = w->findChild<QListWidget*>(QStringLiteral("Crossings"));
    auto* toggle = w->findChild<QCheckBox*>(QStringLiteral("Notifications"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    form->Unit_S[1]->setText(QStringLiteral("%"));

    pollAll(20);
    poll({ 20, 31, 20, 20, 20, 20, 20, 20 }); // sensor 2 above 30 (sent in its l tag)
    EXPECT_TRUE(notices.sent.empty());
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().contains(
        QStringLiteral("Sensor 2 Room 1: 31 %, above the limit 30 %")))
        << list->item(0)->text().toStdString();

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(trends().notificationsOn());
    // On the edge, inside the 3 % margin: no notice each second.
    for (double v : { 29.9, 30.2, 29.8, 30.1 })
        poll({ 20, v, 20, 20, 20, 20, 20, 20 });
    EXPECT_TRUE(notices.sent.empty());
    poll({ 20, 25, 20, 20, 20, 20, 20, 20 });
    poll({ 20, 25, 5, 20, 20, 20, 20, 20 });
    ASSERT_EQ(notices.sent.size(), 2u);
    EXPECT_EQ(notices.sent[0].first, QStringLiteral("Sensor 2 Room 1 is back within its limits"));
    EXPECT_EQ(notices.sent[0].second, QStringLiteral("25 %"));
    EXPECT_EQ(notices.sent[1].first, QStringLiteral("Sensor 3 Room 2 is below its limit"));
    EXPECT_EQ(notices.sent[1].second, QString::fromUtf8("5 °C, limit 10 °C"));
    EXPECT_EQ(list->count(), 3);
    // Nothing of it reaches the settings file.
    trends_.reset();
    form.reset();
    std::ifstream in(dir() + "/Quorix4600Monitor.ini", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = ss.str();
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 34);
}

TEST_F(TrendWindowTest, ExportsThroughTheSaveDialogOrShowsWhyNot)
{
    pollAll(20);
    TrendWindow* w = trends().openWindow(0);

    saves.answer.clear();
    w->findChild<QPushButton*>(QStringLiteral("ExportSensors"))->click();
    EXPECT_EQ(saves.asked, 1);

    saves.answer = QString::fromStdString(dir() + "/history.csv");
    w->findChild<QPushButton*>(QStringLiteral("ExportSensors"))->click();
    const std::string csv = readFile("history.csv");
    EXPECT_EQ(csv.rfind("time,sensor,name,raw text,", 0), 0u);
    EXPECT_NE(csv.find(",1,Room 0,20.0,20,20,10,30\r\n"), std::string::npos) << csv;

    saves.answer = QString::fromStdString(dir() + "/plugs.csv");
    w->findChild<QPushButton*>(QStringLiteral("ExportPlugs"))->click();
    EXPECT_EQ(readFile("plugs.csv"), "time,plug,name,state\r\n");

    saves.answer = QString::fromStdString(dir() + "/no such folder/history.csv");
    w->findChild<QPushButton*>(QStringLiteral("ExportSensors"))->click();
    ASSERT_EQ(saves.errors.size(), 1u);
    EXPECT_TRUE(saves.errors[0].contains(QStringLiteral("no such folder/history.csv")));
    EXPECT_TRUE(saves.errors[0].contains(QStringLiteral("failed")));
}
