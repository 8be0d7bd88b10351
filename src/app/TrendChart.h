// The trend window's chart, drawn with QPainter: the value line with its gaps, the two limits
// dashed, a time axis in local time and a value axis on round ticks with the unit, a legend and
// the newest value's point. It draws what it is given; the trend window reduces the history.
#pragma once

#include "views/AxisTicks.h"
#include "views/TrendSeries.h"

#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

struct ChartTick {
    double pos; // x of a time tick, y of a value tick, in the widget's coordinates
    QString label;
    bool operator==(const ChartTick&) const = default;
};

// Where everything goes, worked out when the data or the size changes; painting only reads it.
struct ChartGeometry {
    QRectF plot;
    std::vector<QPolygonF> value; // one polyline a piece between gaps
    std::vector<QPolygonF> lower, upper;
    std::vector<ChartTick> timeTicks, valueTicks;
    std::optional<QPointF> current;
};

// What the chart shows: the reduced lines, the ticks of both axes and the value axis's title.
struct ChartData {
    TrendSeries series;
    TimeTicks times;
    ValueTicks values;
    QString unit;
    std::optional<ChartPoint> current; // the newest poll's value, when it has one
};

class TrendChart : public QWidget {
public:
    explicit TrendChart(QWidget* parent);

    // Takes the new data and schedules a repaint of what it changes: near the newest values
    // when only they moved, the whole chart when an axis did.
    void setData(ChartData data);
    const ChartData& data() const { return data_; }
    const ChartGeometry& geometry() const { return geometry_; }
    // The width the plot has (or will have) in pixels: what the history is reduced to.
    int plotWidth() const;
    // What the last setData scheduled for repainting, for tests.
    const QRegion& lastChange() const { return lastChange_; }

    // The colours of the three lines on the current palette.
    QColor valueColor() const;
    QColor lowerColor() const;
    QColor upperColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ChartGeometry layOut() const;
    QRectF plotRect(const std::vector<QString>& valueLabels) const;
    QRegion changedRegion(const ChartGeometry& before, const ChartGeometry& after) const;
    void paintAxes(QPainter& p) const;
    void paintLines(QPainter& p, const QRegion& exposed) const;
    void paintLegend(QPainter& p) const;
    bool dark() const;

    ChartData data_;
    ChartGeometry geometry_;
    QRegion lastChange_;
};
