#include "app/TrendChart.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// A 10-minute axis from a round local minute; values on ticks 0..100.
constexpr int64_t kT0 = 1'700'000'040'000;

struct Piece {
    std::vector<std::pair<int, double>> points; // seconds after kT0, value
};

ReducedSeries seriesOf(const std::vector<Piece>& pieces)
{
    ReducedSeries s;
    for (const Piece& piece : pieces) {
        s.pieceStarts.push_back(s.points.size());
        for (const auto& [sec, v] : piece.points) {
            s.points.push_back({ kT0 + sec * 1000LL, v });
            s.min = s.min ? std::min(*s.min, v) : v;
            s.max = s.max ? std::max(*s.max, v) : v;
        }
    }
    return s;
}

ChartData dataOf(const std::vector<Piece>& value, QString unit = QStringLiteral("°C"))
{
    ChartData d;
    d.series.value = seriesOf(value);
    d.series.lower = seriesOf({ { { { 0, 20 }, { 600, 20 } } } });
    d.series.upper = seriesOf({ { { { 0, 80 }, { 600, 80 } } } });
    d.times = { kT0, kT0 + 600'000, 60'000, 11, false };
    d.values = { 0, 100, 20, 0 };
    d.unit = std::move(unit);
    return d;
}

QPointF expectedAt(const TrendChart& c, int sec, double v)
{
    const QRectF& plot = c.geometry().plot;
    return QPointF(
        plot.left() + sec / 600.0 * plot.width(), plot.bottom() - v / 100 * plot.height());
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
        + std::abs(a.blue() - b.blue())
        < 60;
}

// Whether any pixel of the column at x, between the plot's top and bottom, has `color`.
bool columnHas(const QImage& img, const TrendChart& c, qreal x, const QColor& color)
{
    const qreal dpr = img.devicePixelRatio();
    const QRectF& plot = c.geometry().plot;
    for (int y = int(plot.top() * dpr) + 1; y < int(plot.bottom() * dpr) - 1; ++y) {
        if (near(img.pixelColor(int(x * dpr), y), color))
            return true;
    }
    return false;
}

class TrendChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chart.resize(700, 400);
        chart.show();
    }
    TrendChart chart { nullptr };
};

} // namespace

TEST_F(TrendChartTest, PlacesEveryPointTickAndGapOnTheAxes)
{
    // Two pieces with a gap from 200 s to 400 s; a flat stretch whose middle adds nothing; a
    // lone value that only a dot can show.
    chart.setData(dataOf({
        { { { 0, 10 }, { 100, 50 }, { 150, 50 }, { 180, 50 }, { 200, 90 } } },
        { { { 400, 30 }, { 500, 70 } } },
        { { { 580, 40 } } },
    }));
    const ChartGeometry& g = chart.geometry();
    ASSERT_EQ(g.value.size(), 3u);
    EXPECT_EQ(g.value[0],
        (QPolygonF { expectedAt(chart, 0, 10), expectedAt(chart, 100, 50),
            expectedAt(chart, 180, 50), expectedAt(chart, 200, 90) }));
    EXPECT_EQ(g.value[1], (QPolygonF { expectedAt(chart, 400, 30), expectedAt(chart, 500, 70) }));
    EXPECT_EQ(g.value[2], (QPolygonF { expectedAt(chart, 580, 40) }));
    ASSERT_EQ(g.lower.size(), 1u);
    EXPECT_EQ(g.lower[0], (QPolygonF { expectedAt(chart, 0, 20), expectedAt(chart, 600, 20) }));

    // Eleven time ticks a minute apart in local time, six value ticks 20 apart.
    ASSERT_EQ(g.timeTicks.size(), 11u);
    for (size_t k = 0; k < g.timeTicks.size(); ++k) {
        EXPECT_DOUBLE_EQ(g.timeTicks[k].pos, expectedAt(chart, int(k) * 60, 0).x());
        EXPECT_EQ(g.timeTicks[k].label,
            QDateTime::fromMSecsSinceEpoch(kT0 + int64_t(k) * 60'000).toString("HH:mm"));
    }
    ASSERT_EQ(g.valueTicks.size(), 6u);
    EXPECT_EQ(g.valueTicks[1].label, "20");
    EXPECT_DOUBLE_EQ(g.valueTicks[1].pos, expectedAt(chart, 0, 20).y());
    // Everything inside the widget, the plot with room for the labels on its left.
    EXPECT_TRUE(QRectF(chart.rect()).contains(g.plot));
    EXPECT_GT(g.plot.left(), chart.fontMetrics().horizontalAdvance("100"));
}

TEST_F(TrendChartTest, LabelsFollowTheStepsDigitsAndSeconds)
{
    ChartData d = dataOf({ { { { 0, 0.25 }, { 20, 0.75 } } } });
    d.values = valueTicks(-0.2, 0.6); // 0.1 apart
    d.times = timeTicks(kT0, kT0 + 25'000, 0);
    chart.setData(d);
    const ChartGeometry& g = chart.geometry();
    ASSERT_FALSE(g.valueTicks.empty());
    EXPECT_EQ(g.valueTicks.front().label, "-0.2");
    EXPECT_EQ(g.valueTicks[2].label, "0.0"); // never "-0.0"
    ASSERT_FALSE(g.timeTicks.empty());
    EXPECT_EQ(g.timeTicks.front().label,
        QDateTime::fromMSecsSinceEpoch(d.times.loMs).toString("HH:mm:ss"));
}

TEST_F(TrendChartTest, DrawsTheLineWhereValuesAreAndNothingInTheGap)
{
    for (const bool dark : { false, true }) {
        QPalette palette = QApplication::palette();
        if (dark) {
            palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x24));
            palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
        }
        chart.setPalette(palette);
        chart.setData(dataOf({ { { { 0, 50 }, { 200, 50 } } }, { { { 400, 50 }, { 600, 50 } } } }));
        const QImage img = chart.grab().toImage();
        SCOPED_TRACE(dark ? "dark" : "light");
        // The background follows the palette, and the line stands out from it.
        EXPECT_TRUE(near(img.pixelColor(2, 2), palette.color(QPalette::Base)));
        EXPECT_FALSE(near(chart.valueColor(), palette.color(QPalette::Base)));
        EXPECT_TRUE(columnHas(img, chart, expectedAt(chart, 100, 0).x(), chart.valueColor()));
        EXPECT_TRUE(columnHas(img, chart, expectedAt(chart, 500, 0).x(), chart.valueColor()));
        EXPECT_FALSE(columnHas(img, chart, expectedAt(chart, 300, 0).x(), chart.valueColor()));
        // The limits are drawn across the gap.
        EXPECT_TRUE(columnHas(img, chart, expectedAt(chart, 310, 0).x(), chart.upperColor())
            || columnHas(img, chart, expectedAt(chart, 290, 0).x(), chart.upperColor()));
    }
}

TEST_F(TrendChartTest, APollRepaintsOnlyWhatItChanges)
{
    Piece steady { { { 0, 50 }, { 100, 60 }, { 200, 40 }, { 300, 55 } } };
    chart.setData(dataOf({ steady }));
    const int width = chart.width();

    // One more value at the end: a strip on the right.
    Piece more = steady;
    more.points.push_back({ 310, 58 });
    ChartData next = dataOf({ more });
    next.current = ChartPoint { kT0 + 310'000, 58 };
    chart.setData(next);
    QRect changed = chart.lastChange().boundingRect();
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_GT(changed.left(), expectedAt(chart, 200, 0).x());
    EXPECT_LT(changed.right(), expectedAt(chart, 400, 0).x());

    // The same again: nothing to paint.
    chart.setData(next);
    EXPECT_TRUE(chart.lastChange().isEmpty());

    // A value beyond the axis's ticks changes the axis: everything.
    more.points.push_back({ 320, 130 });
    ChartData wider = dataOf({ more });
    wider.values = valueTicks(0, 130);
    chart.setData(wider);
    EXPECT_EQ(chart.lastChange().boundingRect(), chart.rect());
    EXPECT_EQ(chart.width(), width);
}
