// The trend window: one sensor's corrected value over the last 5 minutes, hour or day, with the
// device's limits, the gaps and the crossings; the CSV exports; the notifications switch.
// The trend window as it drew with Qt Charts, kept only to measure it beside the new chart.
#pragma once

#include "app/TrendSource.h"
#include "views/TrendSeries.h"

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class QButtonGroup;
class QBoxLayout;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QListWidget;
class QPen;
class QValueAxis;
struct TimeTicks;

namespace old_chart {

inline constexpr int64_t kTrendRangesMs[] = { 5 * 60 * 1000, 60 * 60 * 1000, 24 * 60 * 60 * 1000 };
// Past this many pieces (a device that fails every other poll) the rest of a line is joined.
inline constexpr int kMaxLinePieces = 200;

// What an export writes: all eight sensors' history, or the RF plugs' changes.
enum class Export { Sensors, Plugs };

class TrendWindow : public QWidget {
    Q_OBJECT

public:
    TrendWindow(TrendSource& source, QWidget* parent);

    void showSensor(int sensor);
    int sensor() const { return sensor_; }
    void setRangeMs(int64_t ms);
    int64_t rangeMs() const { return rangeMs_; }

    // What the chart shows now, for tests.
    const ReducedSeries& shownValues() const { return trend_.value; }
    const ReducedSeries& shownLower() const { return trend_.lower; }
    const ReducedSeries& shownUpper() const { return trend_.upper; }
    QChart* chart() const { return chart_; }
    int visiblePieces() const;

    // Asks where to and writes the CSV there; says so under the chart, or shows why it could not.
    void exportTo(Export what);

public slots:
    // Reduces the range to the chart's width and shows it; runs after every recorded poll.
    void refresh();
    void refreshCrossings();

private:
    QBoxLayout* createRangeBar();
    QComboBox* createSensorChoice();
    QCheckBox* createNotificationsSwitch();
    QBoxLayout* createChart();
    void createAxes();
    void createLines();
    QBoxLayout* createCrossingList();
    QBoxLayout* createButtons();
    QLineSeries* addLineSeries(const QString& name, const QPen& pen);
    QLineSeries* piece(int k);
    int plotColumns() const;

    // The steps of refresh, in order.
    void refreshNames();
    TimeTicks reduceRange(int64_t nowMs);
    void emptyValueLine();
    void setTimeAxis(const TimeTicks& times);
    void setValueAxis();
    void drawValueLine();
    void drawLimitLines();
    void refreshTitles(const QString& unit);

    TrendSource& trends_;
    int sensor_ = 0;
    int64_t rangeMs_ = kTrendRangesMs[0];
    TrendSeries trend_;

    QComboBox* sensorChoice_;
    QButtonGroup* ranges_;
    QCheckBox* notifications_;
    QChartView* chartView_;
    QChart* chart_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* valueAxis_;
    std::vector<QLineSeries*> pieces_;
    QLineSeries* lowerLine_;
    QLineSeries* upperLine_;
    QLabel* latest_;
    QListWidget* crossingList_;
};

} // namespace old_chart
