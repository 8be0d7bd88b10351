// The trend window: one sensor's corrected value over the last 5 minutes, hour or day, with the
// device's limits, the gaps and the crossings; the CSV exports; the notifications switch.
#pragma once

#include "app/TrendSource.h"
#include "views/TrendSeries.h"

#include <QString>
#include <QWidget>
#include <cstdint>

class QButtonGroup;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class TrendChart;
struct ChartData;

inline constexpr int64_t kTrendRangesMs[] = { 5 * 60 * 1000, 60 * 60 * 1000, 24 * 60 * 60 * 1000 };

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
    const ReducedSeries& shownValues() const;
    const ReducedSeries& shownLower() const;
    const ReducedSeries& shownUpper() const;
    TrendChart* chart() const { return chart_; }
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
    QBoxLayout* createCrossingList();
    QBoxLayout* createButtons();

    // The steps of refresh, in order.
    void refreshNames();
    void reduceRange(int64_t nowMs, ChartData& out) const;
    void refreshTitles();

    TrendSource& trends_;
    int sensor_ = 0;
    int64_t rangeMs_ = kTrendRangesMs[0];

    QComboBox* sensorChoice_;
    QButtonGroup* ranges_;
    QCheckBox* notifications_;
    TrendChart* chart_;
    QLabel* latest_;
    QListWidget* crossingList_;
};
