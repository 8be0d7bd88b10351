/*
 * Builds a trend window on Qt Charts and redraws it from a TrendSource that it reads but does not
 * own. The constructor lays out the controls, chart, crossing list and buttons; after that a
 * choice of sensor or range leads to refresh(). That reduces the history into trend_, which the
 * axis and line steps then read, so their order matters. The value is drawn as several series, one
 * for each stretch between gaps, and these are reused from one refresh to the next. Exports write
 * the source's whole history or plug log, whatever range is shown.
 */
#include "OldTrendWindow.h"

#include "app/WidgetText.h"
#include "files/ExportFile.h"
#include "views/AxisTicks.h"
#include "views/HistoryCsv.h"
#include "views/Numbers.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>
#include <iterator>

namespace old_chart {

namespace {

QString shown(double value, char separator)
{
    return toQString(formatDisplayNumber(value, separator));
}

QString clockText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The chart's points of [begin, end); a point between two of the same value adds nothing to a
// flat stretch (a limit, a steady value) and is left out, since each point costs the chart.
QList<QPointF> pointsOf(const std::vector<ChartPoint>& points, size_t begin, size_t end)
{
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(end - begin));
    for (size_t i = begin; i < end; ++i) {
        const double v = points[i].value;
        // Compares with the neighbours in the input, not with the points kept, so both ends of a
        // flat stretch survive: 5, 5, 5, 7 becomes 5, 5, 7. The first and last points of the range
        // always stay, and the index checks keep the look at neighbours inside this piece.
        if (i > begin && i + 1 < end && points[i - 1].value == v && points[i + 1].value == v)
            continue;
        out.append(QPointF(static_cast<qreal>(points[i].timeMs), v));
    }
    return out;
}

struct RangeButton {
    const char* text;
    const char* objectName;
};
constexpr RangeButton kRangeButtons[] = {
    { "Last &5 minutes", "Range5min" },
    { "Last &hour", "Range1h" },
    { "Last &24 hours", "Range24h" },
};
// A button's position is its id in the group and also its index into kTrendRangesMs, so the two
// tables must have the same length and order.
static_assert(std::size(kRangeButtons) == std::size(kTrendRangesMs));

// The line under the chart: the sensor's latest corrected value and the device's limits, or why
// there is none.
QString latestText(const SensorHistory& h, int sensor, const QString& unit, char separator)
{
    // Must come first: the code below uses size() - 1 as an index, which needs at least one entry.
    if (h.empty())
        return QStringLiteral("No poll of the sensor meter yet.");
    if (h.isGap(h.size() - 1))
        return QStringLiteral("No value since %1: the meter is disconnected or its polls fail.")
            .arg(clockText(h.timeAt(h.size() - 1)));
    const SensorSample s = h.sample(h.size() - 1, sensor);
    QString latest = s.corrected
        ? QStringLiteral("Latest: %1 %2 at %3")
              .arg(shown(*s.corrected, separator), unit, clockText(s.timeMs))
        : QStringLiteral("No corrected value at %1: the row is unchecked in the sensor display "
                         "or its offset or multiplier is not a number.")
              .arg(clockText(s.timeMs));
    // The two limits may come in either order, so the smaller is named first: l = 30 and h = 18
    // reads "18 and 30". With just one of them present, neither is shown.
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
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new enumerator has no case.
    return { "Export", "export.csv" };
}

} // namespace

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
        // The first range starts checked. The group is exclusive by default, so checking another
        // button unchecks this one.
        b->setChecked(r == 0);
        ranges_->addButton(b, r);
        bar->addWidget(b);
    }
    // idClicked comes from a click and not from setChecked(), so setRangeMs() can check a button
    // without being called again.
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
    // Connected after the items are added: the first one added becomes current and would otherwise
    // call showSensor() while the window is still being built.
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
    notifications_->setChecked(trends_.notificationsOn());
    // Connected after the box has taken its state from the source, so that setting it up does not
    // write the same state back.
    connect(notifications_, &QCheckBox::toggled, this,
        [this](bool on) { trends_.setNotificationsOn(on); });
    return notifications_;
}

// The chart with its value line and the two limit lines, and the line under it.
QBoxLayout* TrendWindow::createChart()
{
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    // The axes must exist before the lines, because addLineSeries() attaches every series to both.
    // The view then takes ownership of the chart.
    createAxes();
    createLines();
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("TrendChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setAccessibleName(QStringLiteral("Trend chart"));
    chartView_->setMinimumSize(400, 250);

    latest_ = new QLabel(this);
    latest_->setObjectName(QStringLiteral("Latest"));
    latest_->setTextFormat(Qt::PlainText);
    latest_->setWordWrap(true);

    auto* box = new QVBoxLayout;
    box->addWidget(chartView_, 1);
    box->addWidget(latest_);
    return box;
}

void TrendWindow::createAxes()
{
    timeAxis_ = new QDateTimeAxis;
    valueAxis_ = new QValueAxis;
    // Ticks at an anchor and a step of their own, so that they can sit on round values.
    valueAxis_->setTickType(QValueAxis::TicksDynamic);
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
}

void TrendWindow::createLines()
{
    // Makes the first value piece before the limit lines, so that it is the first series in the
    // chart and piece 0 exists from the start.
    piece(0);
    const auto limitPen = [](const QColor& color) {
        QPen pen(color);
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(1.5);
        return pen;
    };
    lowerLine_ = addLineSeries(QStringLiteral("Lower limit"), limitPen(QColor(0x1f, 0x6f, 0xd0)));
    upperLine_ = addLineSeries(QStringLiteral("Upper limit"), limitPen(QColor(0xd0, 0x30, 0x20)));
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
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* bar = new QHBoxLayout;
    bar->addWidget(exportSensors);
    bar->addWidget(exportPlugs);
    bar->addStretch(1);
    bar->addWidget(closeButton);
    return bar;
}

QLineSeries* TrendWindow::addLineSeries(const QString& name, const QPen& pen)
{
    auto* s = new QLineSeries;
    s->setName(name);
    s->setPen(pen);
    // The chart takes ownership of the series here. This has to precede attachAxis(), which works
    // only for a series and an axis that already belong to the same chart.
    chart_->addSeries(s);
    s->attachAxis(timeAxis_);
    s->attachAxis(valueAxis_);
    return s;
}

// The value line is drawn in pieces between its gaps; only the first has a legend entry.
QLineSeries* TrendWindow::piece(int k)
{
    // Creates the missing pieces up to index k and keeps them for later refreshes, so pieces_
    // grows to the largest number needed and never shrinks. k must not be negative.
    while (static_cast<int>(pieces_.size()) <= k) {
        QPen pen(QColor(0x00, 0x00, 0x80));
        pen.setWidthF(1.5);
        QLineSeries* s = addLineSeries(QStringLiteral("Value"), pen);
        if (!pieces_.empty()) {
            for (QLegendMarker* m : chart_->legend()->markers(s))
                m->setVisible(false);
        }
        pieces_.push_back(s);
    }
    return pieces_[k];
}

int TrendWindow::visiblePieces() const
{
    // Piece 0 is left visible even when it has no points, so visibility alone would count one line
    // too many.
    int n = 0;
    for (QLineSeries* s : pieces_)
        n += s->isVisible() && s->count() > 0;
    return n;
}

void TrendWindow::showSensor(int sensor)
{
    sensor_ = std::clamp(sensor, 0, kHistorySensors - 1);
    // Changing the index emits currentIndexChanged, which calls this method again; the nested call
    // finds the index equal to sensor_, and the recursion ends there. When the user picks an entry
    // the two are already equal.
    if (sensorChoice_->currentIndex() != sensor_)
        sensorChoice_->setCurrentIndex(sensor_);
    refresh();
}

void TrendWindow::setRangeMs(int64_t ms)
{
    rangeMs_ = ms;
    // Keeps the buttons in step when the range is set from code. A range that is not in the table
    // still applies, but leaves the checked button as it was.
    for (int r = 0; r < static_cast<int>(std::size(kTrendRangesMs)); ++r) {
        if (kTrendRangesMs[r] == ms && ranges_->button(r))
            ranges_->button(r)->setChecked(true);
    }
    refresh();
}

int TrendWindow::plotColumns() const
{
    // A plot area narrower than 50 is taken as not laid out yet, and the width is estimated from
    // the view: 880 gives 800 columns, while 250 gives the minimum of 200.
    const int w = static_cast<int>(chart_->plotArea().width());
    return w >= 50 ? w : std::max(chartView_->width() - 80, 200);
}

void TrendWindow::refresh()
{
    // A closed window is brought up to date when it opens again.
    if (!isVisible())
        return;
    // Names come first because refreshTitles() builds the window title from the sensor's entry in
    // the choice. reduceRange() must run before the axes and lines, which draw what it leaves in
    // trend_.
    refreshNames();
    const TimeTicks times = reduceRange(trends_.now());
    emptyValueLine();
    setTimeAxis(times);
    setValueAxis();
    drawValueLine();
    drawLimitLines();
    const QString unit = trends_.unitOf(sensor_);
    refreshTitles(unit);
    latest_->setText(latestText(trends_.history(), sensor_, unit, trends_.decimalSeparator()));
}

void TrendWindow::refreshNames()
{
    for (int i = 0; i < kHistorySensors; ++i) {
        const QString name = trends_.nameOf(i);
        // The name is filled in last, so a percent sign and digit inside it are not taken for a
        // placeholder.
        const QString text = name.isEmpty() ? QStringLiteral("Sensor %1").arg(i + 1)
                                            : QStringLiteral("Sensor %1: %2").arg(i + 1).arg(name);
        if (sensorChoice_->itemText(i) != text)
            sensorChoice_->setItemText(i, text);
    }
}

// The time axis starts and ends on round local times around the range (Qt spreads its ticks
// evenly between the ends); the values before the range's start that the axis shows are
// reduced too, and the part after now stays empty.
TimeTicks TrendWindow::reduceRange(int64_t nowMs)
{
    // offsetFromUtc() is in seconds and the tick code works in milliseconds: an offset of one hour
    // is passed as 3600000.
    const TimeTicks times = timeTicks(nowMs - rangeMs_, nowMs,
        int64_t(QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc()) * 1000);
    // Only the part of the axis up to now gets columns. With 800 columns, an axis of 360 s and now
    // 315 s into it, that is 700. The product is taken in 64 bits, since 800 times a day in
    // milliseconds is far beyond an int, and the divisor is kept at 1 or more.
    const int columns = static_cast<int>(int64_t(plotColumns()) * (nowMs - times.loMs)
        / std::max<int64_t>(times.hiMs - times.loMs, 1));
    reduceTrend(trends_.history(), sensor_, times.loMs, nowMs, std::max(columns, 1), trend_);
    return times;
}

// A range change lays every series out again: emptied first and filled after the axes, the
// value line is laid out once instead of twice.
void TrendWindow::emptyValueLine()
{
    for (QLineSeries* s : pieces_) {
        if (s->count() > 0)
            s->replace(QList<QPointF>());
    }
}

void TrendWindow::setTimeAxis(const TimeTicks& times)
{
    timeAxis_->setFormat(times.seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    timeAxis_->setTickCount(times.count);
    timeAxis_->setRange(
        QDateTime::fromMSecsSinceEpoch(times.loMs), QDateTime::fromMSecsSinceEpoch(times.hiMs));
}

// Round ticks around the value and both limits.
void TrendWindow::setValueAxis()
{
    // Starts from the value's extremes and widens them by each limit present: values of 20 to 25
    // with limits 18 and 30 give 18 to 30. Limits alone also work, the first one found setting
    // both ends. With neither, the axis runs around 0 to 1.
    std::optional<double> lo = trend_.value.min, hi = trend_.value.max;
    for (const auto& v :
        { trend_.lower.min, trend_.upper.min, trend_.lower.max, trend_.upper.max }) {
        if (v) {
            lo = lo ? std::min(*lo, *v) : *v;
            hi = hi ? std::max(*hi, *v) : *v;
        }
    }
    const ValueTicks ticks = lo ? valueTicks(*lo, *hi) : valueTicks(0, 1);
    // The inner placeholder becomes the number of decimals, so 2 gives the printf format "%.2f".
    valueAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(ticks.decimals));
    valueAxis_->setTickAnchor(ticks.lo);
    valueAxis_->setTickInterval(ticks.step);
    valueAxis_->setRange(ticks.lo, ticks.hi);
}

void TrendWindow::drawValueLine()
{
    const ReducedSeries& values = trend_.value;
    // Starts of 0, 4 and 9 with 12 points give the pieces [0, 4), [4, 9) and [9, 12). If there are
    // more than kMaxLinePieces, the last piece drawn runs to the end of the points, so the newest
    // values still appear, joined across the later gaps.
    const size_t pieces = std::min<size_t>(values.pieceStarts.size(), kMaxLinePieces);
    for (size_t k = 0; k < pieces; ++k) {
        const size_t begin = values.pieceStarts[k];
        const size_t end = k + 1 < pieces ? values.pieceStarts[k + 1] : values.points.size();
        QLineSeries* s = piece(static_cast<int>(k));
        s->replace(pointsOf(values.points, begin, end));
        // A line through a single point draws nothing, so a lone value is shown as a dot. It is
        // set both ways because the series may have held a longer piece before.
        s->setPointsVisible(end - begin == 1);
        s->setVisible(true);
    }
    // Pieces left from a refresh with more gaps are emptied, or their old stretches would stay on
    // the chart.
    for (size_t k = pieces; k < pieces_.size(); ++k) {
        if (pieces_[k]->count() > 0)
            pieces_[k]->clear();
        if (k > 0)
            pieces_[k]->setVisible(false);
    }
}

void TrendWindow::drawLimitLines()
{
    // Each limit is a single series over all its points, not split as the value is. A limit that
    // stayed the same throughout shrinks to its two end points.
    lowerLine_->replace(pointsOf(trend_.lower.points, 0, trend_.lower.points.size()));
    upperLine_->replace(pointsOf(trend_.upper.points, 0, trend_.upper.points.size()));
}

void TrendWindow::refreshTitles(const QString& unit)
{
    valueAxis_->setTitleText(unit);
    setWindowTitle(
        QStringLiteral("Trends: %1 - Quorix 4600 Monitor").arg(sensorChoice_->itemText(sensor_)));
}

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
    const QString path = trends_.dialogs().saveFileName(this, QString::fromLatin1(choice.title),
        QDir(QDir::homePath()).filePath(QString::fromLatin1(choice.suggested)));
    // An empty path means that no file was chosen, and nothing is written.
    if (path.isEmpty())
        return;
    // Failures are caught here because this runs in a button's click handler, and Qt does not
    // support exceptions passing through its event loop.
    try {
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
        // Borrows the label under the chart; the next refresh() of the visible window replaces the
        // message with the latest value.
        latest_->setText(QStringLiteral("Saved %1").arg(path));
    } catch (const std::exception& e) {
        trends_.dialogs().showError(
            this, QStringLiteral("The export to %1 failed: %2").arg(path, toQString(e.what())));
    }
}

} // namespace old_chart
