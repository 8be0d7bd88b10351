/*
 * Builds the trend window and fills it by pulling from a TrendSource. Choosing a sensor or a range
 * stores the choice and calls refresh, which reduces the history to the chart's width, hands the
 * result to the chart and then rewrites the title and the line below. While the window is hidden
 * refresh does nothing, so it has to be called again once the window is visible. The crossings
 * list is filled separately, and the exports read the source directly instead of the reduced data.
 */
#include "app/TrendWindow.h"

#include "app/TrendChart.h"
#include "app/WidgetText.h"
#include "files/ExportFile.h"
#include "views/AxisTicks.h"
#include "views/HistoryCsv.h"
#include "views/Numbers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>
#include <iterator>

namespace {

QString shown(double value, char separator)
{
    return toQString(formatDisplayNumber(value, separator));
}

// Local time to the second; the milliseconds are dropped.
QString clockText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

struct RangeButton {
    const char* text;
    const char* objectName;
};
// The position in this table is the button's id in the group and also the index into
// kTrendRangesMs, so both tables must keep the same order: the third button has id 2 and sets
// kTrendRangesMs[2].
constexpr RangeButton kRangeButtons[] = {
    { "Last &5 minutes", "Range5min" },
    { "Last &hour", "Range1h" },
    { "Last &24 hours", "Range24h" },
};
// This compares the lengths; a different order would still compile.
static_assert(std::size(kRangeButtons) == std::size(kTrendRangesMs));

// The line under the chart: the sensor's latest corrected value and the device's limits, or why
// there is none.
QString latestText(const SensorHistory& h, int sensor, const QString& unit, char separator)
{
    // Has to come first, because the lines below read the entry at size() - 1.
    if (h.empty())
        return QStringLiteral("No poll of the sensor meter yet.");
    if (h.isGap(h.size() - 1))
        return QStringLiteral("No value since %1: the meter is disconnected or its polls fail.")
            .arg(clockText(h.timeAt(h.size() - 1)));
    const SensorSample s = h.sample(h.size() - 1, sensor);
    // The three-text arg fills its places in one pass, so a unit that contains "%1" is shown as it
    // is.
    QString latest = s.corrected
        ? QStringLiteral("Latest: %1 %2 at %3")
              .arg(shown(*s.corrected, separator), unit, clockText(s.timeMs))
        : QStringLiteral("No corrected value at %1: the row is unchecked in the sensor display "
                         "or its offset or multiplier is not a number.")
              .arg(clockText(s.timeMs));
    // The pair is sorted for display: l 30 and h 10 read "10 and 30". It is added whether or not
    // there is a corrected value, but not when one limit is missing.
    if (s.l && s.h)
        latest += QStringLiteral("; device limits %1 and %2")
                      .arg(shown(std::min(*s.l, *s.h), separator),
                          shown(std::max(*s.l, *s.h), separator));
    return latest;
}

struct ExportChoice {
    const char* title;
    const char* suggested;
};

ExportChoice exportChoice(Export what)
{
    switch (what) {
    case Export::Sensors:
        return { "Export sensor history", "sensor-history.csv" };
    case Export::Plugs:
        return { "Export plug changes", "plug-changes.csv" };
    }
    // Reached for a value outside the enumerators; without a default label the compiler can warn
    // when a new one is not handled.
    return { "Export", "export.csv" };
}

} // namespace

QString FileDialogs::saveFileName(QWidget* parent, const QString& title, const QString& suggested)
{
    return QFileDialog::getSaveFileName(
        parent, title, suggested, QStringLiteral("CSV files (*.csv);;All files (*)"));
}

void FileDialogs::showError(QWidget* parent, const QString& text)
{
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Export failed"), text, QMessageBox::Ok, parent);
    // Keeps markup in a path or an error message from being interpreted.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Qt::Window makes this a window of its own even when it has a parent. refreshCrossings comes last
// because it needs the list that createCrossingList makes.
TrendWindow::TrendWindow(TrendSource& trends, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , trends_(trends)
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("Trends - Quorix 4600 Monitor"));
    resize(900, 620);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(createRangeBar());
    layout->addLayout(createChart(), 1);
    layout->addLayout(createCrossingList());
    layout->addLayout(createButtons());
    refreshCrossings();
}

// The sensor, the range and the notifications switch, in one row above the chart.
QBoxLayout* TrendWindow::createRangeBar()
{
    auto* bar = new QHBoxLayout;
    auto* sensorLabel = new QLabel(QStringLiteral("&Sensor"), this);
    bar->addWidget(sensorLabel);
    bar->addWidget(createSensorChoice(), 1);
    sensorLabel->setBuddy(sensorChoice_);
    bar->addSpacing(16);
    ranges_ = new QButtonGroup(this);
    for (int r = 0; r < static_cast<int>(std::size(kRangeButtons)); ++r) {
        auto* b = new QPushButton(QString::fromLatin1(kRangeButtons[r].text), this);
        b->setObjectName(QString::fromLatin1(kRangeButtons[r].objectName));
        b->setCheckable(true);
        b->setChecked(r == 0);
        ranges_->addButton(b, r);
        bar->addWidget(b);
    }
    // idClicked follows a user's click, not setChecked, so neither the preselection above nor
    // setRangeMs checking a button comes back through here.
    connect(ranges_, &QButtonGroup::idClicked, this,
        [this](int id) { setRangeMs(kTrendRangesMs[id]); });
    bar->addSpacing(16);
    bar->addWidget(createNotificationsSwitch());
    return bar;
}

QComboBox* TrendWindow::createSensorChoice()
{
    sensorChoice_ = new QComboBox(this);
    sensorChoice_->setObjectName(QStringLiteral("SensorChoice"));
    for (int i = 0; i < kHistorySensors; ++i)
        sensorChoice_->addItem(QStringLiteral("Sensor %1").arg(i + 1));
    // Connected after the items are in: the first addItem moves the index from -1 to 0, which
    // would otherwise call showSensor in the middle of construction.
    connect(sensorChoice_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0)
            showSensor(i);
    });
    return sensorChoice_;
}

QCheckBox* TrendWindow::createNotificationsSwitch()
{
    notifications_ = new QCheckBox(QStringLiteral("Desktop &notifications"), this);
    notifications_->setObjectName(QStringLiteral("Notifications"));
    notifications_->setToolTip(
        QStringLiteral("One notice when a sensor leaves the band between its two limits and one "
                       "when it comes back; until the program ends"));
    // Set before the connection is made, so showing the source's state does not write it back.
    notifications_->setChecked(trends_.notificationsOn());
    connect(notifications_, &QCheckBox::toggled, this,
        [this](bool on) { trends_.setNotificationsOn(on); });
    return notifications_;
}

// The chart and the line under it.
QBoxLayout* TrendWindow::createChart()
{
    chart_ = new TrendChart(this);
    chart_->setObjectName(QStringLiteral("TrendChart"));
    chart_->setAccessibleName(QStringLiteral("Trend chart"));
    chart_->setMinimumSize(400, 250);

    latest_ = new QLabel(this);
    latest_->setObjectName(QStringLiteral("Latest"));
    // The line shows units and file paths, which must appear literally.
    latest_->setTextFormat(Qt::PlainText);
    latest_->setWordWrap(true);

    auto* box = new QVBoxLayout;
    box->addWidget(chart_, 1);
    box->addWidget(latest_);
    return box;
}

QBoxLayout* TrendWindow::createCrossingList()
{
    auto* crossingLabel = new QLabel(QStringLiteral("&Limit crossings"), this);
    crossingList_ = new QListWidget(this);
    crossingList_->setObjectName(QStringLiteral("Crossings"));
    crossingList_->setAccessibleName(QStringLiteral("Limit crossings"));
    crossingList_->setMaximumHeight(110);
    crossingLabel->setBuddy(crossingList_);
    auto* box = new QVBoxLayout;
    box->addWidget(crossingLabel);
    box->addWidget(crossingList_);
    return box;
}

QBoxLayout* TrendWindow::createButtons()
{
    auto* exportSensors = new QPushButton(QStringLiteral("&Export sensors..."), this);
    exportSensors->setObjectName(QStringLiteral("ExportSensors"));
    exportSensors->setToolTip(QStringLiteral("All eight sensors' history as CSV"));
    auto* exportPlugs = new QPushButton(QStringLiteral("Export &plug changes..."), this);
    exportPlugs->setObjectName(QStringLiteral("ExportPlugs"));
    auto* closeButton = new QPushButton(QStringLiteral("&Close"), this);
    connect(exportSensors, &QPushButton::clicked, this, [this] { exportTo(Export::Sensors); });
    connect(exportPlugs, &QPushButton::clicked, this, [this] { exportTo(Export::Plugs); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* bar = new QHBoxLayout;
    bar->addWidget(exportSensors);
    bar->addWidget(exportPlugs);
    bar->addStretch(1);
    bar->addWidget(closeButton);
    return bar;
}

// Like its two neighbours, refers into the chart's data rather than to a copy, so what it shows
// changes with the next refresh.
const ReducedSeries& TrendWindow::shownValues() const
{
    return chart_->data().series.value;
}

const ReducedSeries& TrendWindow::shownLower() const
{
    return chart_->data().series.lower;
}

const ReducedSeries& TrendWindow::shownUpper() const
{
    return chart_->data().series.upper;
}

// Counts the polylines the chart laid out: a line with one gap in its middle gives 2.
int TrendWindow::visiblePieces() const
{
    return static_cast<int>(chart_->geometry().value.size());
}

// An index out of range is moved to the nearest sensor: -1 becomes 0. sensor_ is set before the
// combo box, because setCurrentIndex calls this method again through the signal; that inner call
// finds the indices equal, refreshes and returns.
void TrendWindow::showSensor(int sensor)
{
    sensor_ = std::clamp(sensor, 0, kHistorySensors - 1);
    if (sensorChoice_->currentIndex() != sensor_)
        sensorChoice_->setCurrentIndex(sensor_);
    refresh();
}

// A range that matches no button is still used; the checked button then stays as it was.
void TrendWindow::setRangeMs(int64_t ms)
{
    rangeMs_ = ms;
    for (int r = 0; r < static_cast<int>(std::size(kTrendRangesMs)); ++r) {
        if (kTrendRangesMs[r] == ms && ranges_->button(r))
            ranges_->button(r)->setChecked(true);
    }
    refresh();
}

void TrendWindow::refresh()
{
    // A closed window is brought up to date when it opens again.
    if (!isVisible())
        return;
    // The order matters: the title is read from the combo box's texts, so the names come first,
    // and the line under the chart takes its unit from the data just given to the chart.
    refreshNames();
    ChartData next;
    reduceRange(trends_.now(), next);
    chart_->setData(std::move(next));
    refreshTitles();
    latest_->setText(
        latestText(trends_.history(), sensor_, chart_->data().unit, trends_.decimalSeparator()));
}

void TrendWindow::refreshNames()
{
    for (int i = 0; i < kHistorySensors; ++i) {
        const QString name = trends_.nameOf(i);
        // The number is filled in before the name, so a name containing "%1" is left alone. Index
        // 1 named "Outside" gives "Sensor 2: Outside".
        const QString text = name.isEmpty() ? QStringLiteral("Sensor %1").arg(i + 1)
                                            : QStringLiteral("Sensor %1: %2").arg(i + 1).arg(name);
        // Untouched texts are not set again, which spares the combo box an update at each refresh.
        if (sensorChoice_->itemText(i) != text)
            sensorChoice_->setItemText(i, text);
    }
}

// The time axis starts and ends on round local times around the range; the values before the
// range's start that the axis shows are reduced too, and the part after now stays empty. The
// columns are the plot's pixels over the whole axis, so that while the axis stays a new poll
// changes only the newest column.
void TrendWindow::reduceRange(int64_t nowMs, ChartData& out) const
{
    const SensorHistory& h = trends_.history();
    // Qt gives the offset in seconds and the axis wants milliseconds: two hours ahead of UTC is
    // 7200, so 7200000. The offset in force at nowMs serves the whole axis.
    out.times = timeTicks(nowMs - rangeMs_, nowMs,
        int64_t(QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc()) * 1000);
    reduceTrend(h, sensor_, out.times.loMs, out.times.hiMs, chart_->plotWidth(), out.series, nowMs);
    // Round ticks around the value and both limits.
    const TrendSeries& t = out.series;
    // Widens the value's span by whichever limits exist: values 18 to 22 with limits 10 and 30
    // give 10 to 30. With no values, the first limit found starts the span. Both ends of each
    // limit line count, since a limit can change within the range.
    std::optional<double> lo = t.value.min, hi = t.value.max;
    for (const auto& v : { t.lower.min, t.upper.min, t.lower.max, t.upper.max }) {
        if (v) {
            lo = lo ? std::min(*lo, *v) : *v;
            hi = hi ? std::max(*hi, *v) : *v;
        }
    }
    // With neither values nor limits the axis runs from 0 to 1. Dereferencing hi relies on a
    // series having its min and max set together.
    out.values = lo ? valueTicks(*lo, *hi) : valueTicks(0, 1);
    out.unit = trends_.unitOf(sensor_);
    // The newest entry as the chart reads it, without copying its texts.
    h.forEachChartSample(
        sensor_, h.empty() ? 0 : h.size() - 1, h.size(), [&](const ChartSample& c) {
            // A gap, a value that is not finite or a time outside the axis start to now leaves
            // current empty, so no newest point is set. An entry can lie after nowMs when the
            // clock was set back.
            if (!c.gap && std::isfinite(c.corrected) && c.timeMs >= out.times.loMs
                && c.timeMs <= nowMs)
                out.current = ChartPoint { c.timeMs, c.corrected };
        });
}

void TrendWindow::refreshTitles()
{
    setWindowTitle(
        QStringLiteral("Trends: %1 - Quorix 4600 Monitor").arg(sensorChoice_->itemText(sensor_)));
}

// Rebuilds the whole list from the source, also while the window is hidden, then scrolls to the
// end of the source's order.
void TrendWindow::refreshCrossings()
{
    crossingList_->clear();
    for (const CrossingEntry& c : trends_.crossings())
        crossingList_->addItem(clockText(c.timeMs) + QStringLiteral("  ") + c.text);
    crossingList_->scrollToBottom();
}

void TrendWindow::exportTo(Export what)
{
    const ExportChoice choice = exportChoice(what);
    // The dialog starts in the home directory with the suggested name filled in.
    const QString path = trends_.dialogs().saveFileName(this, QString::fromLatin1(choice.title),
        QDir(QDir::homePath()).filePath(QString::fromLatin1(choice.suggested)));
    if (path.isEmpty())
        return;
    try {
        // The path is converted to the file system's own encoding. The writers get the complete
        // history or plug log, whatever sensor and range are on screen.
        writeFileWhole(QFile::encodeName(path).toStdString(), [&](const CsvSink& sink) {
            switch (what) {
            case Export::Sensors:
                writeSensorCsv(trends_.history(), sink);
                break;
            case Export::Plugs:
                writePlugCsv(trends_.plugLog(), sink);
                break;
            }
        });
        // Stays until the next refresh writes the latest value over it.
        latest_->setText(QStringLiteral("Saved %1").arg(path));
    } catch (const std::exception& e) {
        // Both texts go in with one arg call, so a "%2" in the path is not mistaken for the place
        // of the error text.
        trends_.dialogs().showError(
            this, QStringLiteral("The export to %1 failed: %2").arg(path, toQString(e.what())));
    }
}
