/*
 * Draws a value over time with its lower and upper limits, the newest value as a dot, axes and a
 * legend. Data, size, font or style changes go through layOut(), which turns the data into widget
 * pixels and keeps them in geometry_; painting only reads that result. setData() compares the old
 * geometry with the new one and asks for a repaint of just the part that differs. Code that
 * changes what the layout depends on must therefore lay it out again before the next paint.
 */
#include "app/TrendChart.h"

#include <QDateTime>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 4;
constexpr int kTickLength = 4;
constexpr int kSpacing = 4;
constexpr int kLegendSample = 20;
constexpr qreal kLineWidth = 1.5;
constexpr qreal kDotRadius = 2.5; // a piece of one point, which a line cannot show
// The largest thing drawn on a line, so the clip, repaint and hit-test margins are all derived
// from it. A bigger dot or a much wider pen has to be reflected there.
constexpr qreal kCurrentRadius = 3.5;
// Past this many changed segments a repaint of the whole is cheaper than the region's.
constexpr size_t kMaxChangedMarks = 64;

// A share of 0 gives a and 1 gives b. With a white base and black text, 0.15 gives a light grey;
// on a dark palette the same call gives a dark one, so the axes follow the theme.
QColor mixed(const QColor& a, const QColor& b, qreal share)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * share,
        a.greenF() + (b.greenF() - a.greenF()) * share,
        a.blueF() + (b.blueF() - a.blueF()) * share);
}

// QString::asprintf writes a point as decimal separator whatever the locale is.
QString valueLabel(double v, int decimals)
{
    // + 0.0 turns a tick at -0 into 0.
    return QString::asprintf("%.*f", decimals, v + 0.0);
}

// The time is shown in the computer's local time zone.
QString timeLabel(int64_t ms, bool seconds)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(
        seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// The value of each tick, from the first to the last.
std::vector<double> tickValues(const ValueTicks& t)
{
    std::vector<double> out;
    // Written as negated comparisons so that NaN is caught as well. A step of 0 would otherwise
    // divide by zero below.
    if (!(t.step > 0) || !(t.hi >= t.lo))
        return out;
    // Ticks are whole multiples of the step instead of a running sum, so rounding errors do not
    // build up. From 20 to 21 with step 0.2, first is 100 and n is 5, which gives the six ticks
    // 100 x 0.2 to 105 x 0.2.
    const double first = std::round(t.lo / t.step);
    const int n = static_cast<int>(std::lround((t.hi - t.lo) / t.step));
    for (int k = 0; k <= n; ++k)
        out.push_back((first + k) * t.step);
    return out;
}

// One segment of a line, or a lone point's dot, in the line it belongs to.
struct Mark {
    int line;
    qreal x0, y0, x1, y1;
    // The memberwise order, line number first, is what the sorting and the set difference below
    // work with.
    auto operator<=>(const Mark&) const = default;
    // The pad gives an area even to a lone point, whose two ends coincide, and makes room for the
    // pen's width around a segment.
    QRectF bounds(qreal pad) const
    {
        return QRectF(QPointF(std::min(x0, x1) - pad, std::min(y0, y1) - pad),
            QPointF(std::max(x0, x1) + pad, std::max(y0, y1) + pad));
    }
};

// A piece of n points gives n - 1 segments. A single point gives one mark with equal ends, and an
// empty piece gives none.
void addMarks(int line, const std::vector<QPolygonF>& pieces, std::vector<Mark>& out)
{
    for (const QPolygonF& piece : pieces) {
        if (piece.size() == 1)
            out.push_back({ line, piece[0].x(), piece[0].y(), piece[0].x(), piece[0].y() });
        for (qsizetype i = 1; i < piece.size(); ++i)
            out.push_back({ line, piece[i - 1].x(), piece[i - 1].y(), piece[i].x(), piece[i].y() });
    }
}

// Sorted because std::set_symmetric_difference needs both ranges in order. The number in front
// keeps equal segments of different lines apart; 3 stands for the newest value's dot.
std::vector<Mark> marksOf(const ChartGeometry& g)
{
    std::vector<Mark> out;
    addMarks(0, g.value, out);
    addMarks(1, g.lower, out);
    addMarks(2, g.upper, out);
    if (g.current)
        out.push_back({ 3, g.current->x(), g.current->y(), g.current->x(), g.current->y() });
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a segment from a to b comes near the part being painted.
bool touches(const QRegion& exposed, const QPointF& a, const QPointF& b, qreal pad)
{
    // Tests the bounding box, rounded outwards. A diagonal segment may be drawn although only its
    // box meets the region, which costs a little time but leaves no gap.
    return exposed.intersects(Mark { 0, a.x(), a.y(), b.x(), b.y() }.bounds(pad).toAlignedRect());
}

} // namespace

TrendChart::TrendChart(QWidget* parent)
    : QWidget(parent)
{
    // Tells Qt not to clear the background first, so paintEvent must cover the whole exposed area
    // itself; its fillRect does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Gives the value axis a valid range of 0 to 1, so that an empty chart can be laid out before
    // the first setData().
    data_.values = valueTicks(0, 1);
    geometry_ = layOut();
}

void TrendChart::setData(ChartData data)
{
    data_ = std::move(data);
    ChartGeometry next = layOut();
    // The comparison needs both pictures, so it has to come before the old geometry is replaced.
    lastChange_ = changedRegion(geometry_, next);
    geometry_ = std::move(next);
    // When no mark and no tick moved, nothing is repainted.
    if (!lastChange_.isEmpty())
        update(lastChange_);
}

int TrendChart::plotWidth() const
{
    // The geometry is laid out again on every resize, so its plot is the widget's now.
    return std::max(1, static_cast<int>(geometry_.plot.width()));
}

// The three line colours each have a variant for dark and for light backgrounds. They are looked
// up at every paint, so a palette change needs no stored colour to be renewed.
QColor TrendChart::valueColor() const
{
    return dark() ? QColor(0xb4, 0xcc, 0xff) : QColor(0x00, 0x00, 0x80);
}

QColor TrendChart::lowerColor() const
{
    return dark() ? QColor(0x4c, 0x9a, 0xff) : QColor(0x1f, 0x6f, 0xd0);
}

QColor TrendChart::upperColor() const
{
    return dark() ? QColor(0xff, 0x70, 0x5c) : QColor(0xd0, 0x30, 0x20);
}

bool TrendChart::dark() const
{
    // Lightness runs from 0 to 255, so the halfway point decides.
    return palette().color(QPalette::Base).lightness() < 128;
}

// Room for the legend and the time labels below, the unit and the value labels on the left,
// and half a label on the right and at the top, where the outermost labels hang over.
QRectF TrendChart::plotRect(const std::vector<QString>& valueLabels) const
{
    const QFontMetrics fm = fontMetrics();
    int labelWidth = 0;
    for (const QString& l : valueLabels)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(l));
    // The unit is drawn turned by 90 degrees, so it takes one font height of width, and none when
    // there is no unit.
    const int title = data_.unit.isEmpty() ? 0 : fm.height() + kSpacing;
    const int left = kMargin + title + labelWidth + kSpacing + kTickLength;
    const int right = kMargin + fm.horizontalAdvance(QStringLiteral("00:00:00")) / 2;
    const int top = kMargin + fm.height() / 2;
    // Adds up, from the plot downwards, the tick, the time labels, the legend and the gaps. With a
    // font height of 15 this is 50: the labels start 42 pixels above the widget's bottom and end
    // at 27, and the legend runs from 23 to 8.
    const int bottom = kMargin + fm.height() + 2 * kSpacing + kTickLength + kSpacing + fm.height();
    return QRectF(
        left, top, std::max(width() - left - right, 1), std::max(height() - top - bottom, 1));
}

// The labels must be made first: their widths set the plot's left edge, and only with the plot
// known can points be placed.
ChartGeometry TrendChart::layOut() const
{
    ChartGeometry g;
    const std::vector<double> values = tickValues(data_.values);
    std::vector<QString> labels;
    for (double v : values)
        labels.push_back(valueLabel(v, data_.values.decimals));
    g.plot = plotRect(labels);

    const QRectF& plot = g.plot;
    const double t0 = static_cast<double>(data_.times.loMs);
    // A span of at least 1 keeps the mapping below from dividing by zero when an axis has equal
    // ends.
    const double tSpan = std::max<double>(static_cast<double>(data_.times.hiMs) - t0, 1);
    const double vSpan = data_.values.hi > data_.values.lo ? data_.values.hi - data_.values.lo : 1;
    // Maps time and value to pixels; y grows downwards, so values are subtracted from the bottom.
    // With a plot 600 wide from x 60 and a time span of 60000 ms, a point 15000 ms in lies at 60 +
    // 150 = 210.
    const auto at = [&](int64_t t, double v) {
        return QPointF(plot.left() + (static_cast<double>(t) - t0) * plot.width() / tSpan,
            plot.bottom() - (v - data_.values.lo) * plot.height() / vSpan);
    };
    const auto lines = [&](const ReducedSeries& s) {
        std::vector<QPolygonF> out;
        // Each piece becomes a polygon of its own, so gaps in the data are not bridged. With
        // starts 0 and 5 in 8 points, the pieces are points 0 to 4 and 5 to 7.
        for (size_t k = 0; k < s.pieceStarts.size(); ++k) {
            const size_t begin = s.pieceStarts[k];
            const size_t end
                = k + 1 < s.pieceStarts.size() ? s.pieceStarts[k + 1] : s.points.size();
            QPolygonF piece;
            piece.reserve(static_cast<qsizetype>(end - begin));
            // Of the values 21, 21, 21, 21, 22 the first, fourth and fifth are kept: the two in
            // between have equal neighbours on both sides. A limit that stays constant over a
            // piece thus shrinks to one segment.
            for (size_t i = begin; i < end; ++i) {
                const double v = s.points[i].value;
                // A point inside a flat stretch adds nothing to it.
                if (i > begin && i + 1 < end && s.points[i - 1].value == v
                    && s.points[i + 1].value == v)
                    continue;
                piece.append(at(s.points[i].timeMs, v));
            }
            out.push_back(std::move(piece));
        }
        return out;
    };
    g.value = lines(data_.series.value);
    g.lower = lines(data_.series.lower);
    g.upper = lines(data_.series.upper);
    if (data_.current)
        g.current = at(data_.current->timeMs, data_.current->value);

    // Only y is used here, so the time passed in does not matter; for the time ticks below only x
    // is used.
    for (size_t k = 0; k < values.size(); ++k)
        g.valueTicks.push_back({ at(data_.times.loMs, values[k]).y(), labels[k] });
    for (int k = 0; k < data_.times.count; ++k) {
        const int64_t t = data_.times.loMs + int64_t(k) * data_.times.stepMs;
        g.timeTicks.push_back({ at(t, 0).x(), timeLabel(t, data_.times.seconds) });
    }
    return g;
}

// A poll changes the newest column and, as the oldest values expire, the first: only the
// segments that are not in both pictures are repainted. A change of an axis repaints it all.
QRegion TrendChart::changedRegion(const ChartGeometry& before, const ChartGeometry& after) const
{
    if (before.plot != after.plot || before.timeTicks != after.timeTicks
        || before.valueTicks != after.valueTicks)
        return QRegion(rect());
    const std::vector<Mark> a = marksOf(before), b = marksOf(after);
    std::vector<Mark> changed;
    // Takes the marks found in just one of the two pictures: those gone must be erased and those
    // new must be drawn, and both need their area repainted.
    std::set_symmetric_difference(
        a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(changed));
    if (changed.size() > kMaxChangedMarks)
        return QRegion(rect());
    // Wide enough for the pen, a lone point's dot and the newest value's, antialiased.
    const qreal pad = kCurrentRadius + 2;
    QRegion r;
    for (const Mark& m : changed)
        r += m.bounds(pad).toAlignedRect();
    // The padding can reach beyond the widget's edge, so the surplus is cut off.
    return r.intersected(rect());
}

void TrendChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No update() is needed, because Qt repaints a resized widget by itself.
    geometry_ = layOut();
}

void TrendChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // A new font or style can change the label widths and so the plot itself. The colours are
        // outside what changedRegion() compares, hence the full update.
        geometry_ = layOut();
        update();
        break;
    default:
        break;
    }
}

void TrendChart::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    // Drawn before antialiasing is switched on, so the thin grid and axis lines stay sharp.
    paintAxes(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    // The clip reaches a little past the plot, so the newest value's dot is whole even on the
    // edge. The save and restore around it keep the clip off the legend, which lies outside.
    const qreal pad = kCurrentRadius + 1;
    p.setClipRect(geometry_.plot.adjusted(-pad, -pad, pad, pad), Qt::IntersectClip);
    paintLines(p, event->region());
    p.restore();
    paintLegend(p);
}

void TrendChart::paintAxes(QPainter& p) const
{
    const QRectF& plot = geometry_.plot;
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    const QFontMetrics fm = fontMetrics();
    // A pen of width 0 is cosmetic in Qt: one pixel wide under any transformation.
    QPen grid(mixed(base, text, 0.15), 0);
    QPen axis(mixed(base, text, 0.5), 0);

    for (const ChartTick& t : geometry_.timeTicks) {
        p.setPen(grid);
        p.drawLine(QPointF(t.pos, plot.top()), QPointF(t.pos, plot.bottom()));
        p.setPen(axis);
        p.drawLine(QPointF(t.pos, plot.bottom()), QPointF(t.pos, plot.bottom() + kTickLength));
        p.setPen(text);
        // The box is centred on the tick and 2 pixels wider than the text, so rounding does not
        // cut the label.
        const qreal w = fm.horizontalAdvance(t.label);
        p.drawText(
            QRectF(t.pos - w / 2 - 1, plot.bottom() + kTickLength + kSpacing, w + 2, fm.height()),
            Qt::AlignCenter, t.label);
    }
    for (const ChartTick& t : geometry_.valueTicks) {
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), t.pos), QPointF(plot.right(), t.pos));
        p.setPen(axis);
        p.drawLine(QPointF(plot.left() - kTickLength, t.pos), QPointF(plot.left(), t.pos));
        p.setPen(text);
        const qreal right = plot.left() - kTickLength - kSpacing;
        p.drawText(QRectF(0, t.pos - fm.height() / 2.0, right, fm.height()),
            Qt::AlignRight | Qt::AlignVCenter, t.label);
    }
    p.setPen(axis);
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());

    if (!data_.unit.isEmpty()) {
        p.save();
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(text);
        p.translate(kMargin, plot.center().y());
        // After the turn, x runs up the widget and y to the right. That is why the text box is as
        // wide as the plot is high and the unit reads from bottom to top.
        p.rotate(-90);
        p.drawText(
            QRectF(-plot.height() / 2, 0, plot.height(), fm.height()), Qt::AlignCenter, data_.unit);
        p.restore();
    }
}

void TrendChart::paintLines(QPainter& p, const QRegion& exposed) const
{
    const auto dashed = [](const QColor& c) {
        QPen pen(c, kLineWidth);
        pen.setStyle(Qt::DashLine);
        return pen;
    };
    // The same padding as in changedRegion(), so a segment whose pen or dot reaches into the
    // repainted area is drawn again there.
    const qreal pad = kCurrentRadius + 2;
    const auto draw = [&](const std::vector<QPolygonF>& pieces, const QPen& pen) {
        p.setPen(pen);
        p.setBrush(pen.color());
        for (const QPolygonF& piece : pieces) {
            if (piece.size() == 1) {
                if (!touches(exposed, piece[0], piece[0], pad))
                    continue;
                // The dot is filled without an outline, which would enlarge it; the pen is then
                // put back for the pieces that follow.
                p.setPen(Qt::NoPen);
                p.drawEllipse(piece[0], kDotRadius, kDotRadius);
                p.setPen(pen);
            } else {
                // Segment by segment: a wide pen over one long zigzag polyline makes Qt's
                // stroker work on the whole self-crossing outline, a hundred times slower.
                QVarLengthArray<QLineF, 512> segments;
                for (qsizetype i = 1; i < piece.size(); ++i) {
                    if (touches(exposed, piece[i - 1], piece[i], pad))
                        segments.append(QLineF(piece[i - 1], piece[i]));
                }
                p.drawLines(segments.constData(), static_cast<int>(segments.size()));
            }
        }
        p.setBrush(Qt::NoBrush);
    };
    // The order sets what lies on top: the limits, then the value line over them, then the newest
    // value's dot.
    draw(geometry_.lower, dashed(lowerColor()));
    draw(geometry_.upper, dashed(upperColor()));
    // Square caps close the joins between the segments; round ones cost a curve at each end.
    QPen value(valueColor(), kLineWidth, Qt::SolidLine, Qt::SquareCap);
    draw(geometry_.value, value);
    if (geometry_.current) {
        // A rim in the background colour sets the dot off from the line it sits on.
        p.setPen(QPen(palette().color(QPalette::Base), 1));
        p.setBrush(valueColor());
        p.drawEllipse(*geometry_.current, kCurrentRadius, kCurrentRadius);
    }
}

void TrendChart::paintLegend(QPainter& p) const
{
    const QFontMetrics fm = fontMetrics();
    struct Entry {
        QString name;
        QColor color;
        Qt::PenStyle style;
    };
    const Entry entries[] = {
        { QStringLiteral("Value"), valueColor(), Qt::SolidLine },
        { QStringLiteral("Lower limit"), lowerColor(), Qt::DashLine },
        { QStringLiteral("Upper limit"), upperColor(), Qt::DashLine },
    };
    // The row is measured first so it can be centred. With names 30, 60 and 60 pixels wide the
    // total is 3 x 36 + 150 - 12 = 246, which in a widget 600 wide starts at x 177. The gap after
    // the last name is taken off because nothing follows it.
    const int gap = 3 * kSpacing;
    int total = 0;
    for (const Entry& e : entries)
        total += kLegendSample + kSpacing + fm.horizontalAdvance(e.name) + gap;
    total -= gap;
    qreal x = (width() - total) / 2.0;
    // Counts up from the widget's bottom within the room plotRect() sets aside, so the two have to
    // be changed together.
    const qreal y = height() - kMargin - kSpacing - fm.height();
    for (const Entry& e : entries) {
        QPen pen(e.color, kLineWidth);
        pen.setStyle(e.style);
        p.setPen(pen);
        const qreal mid = y + fm.height() / 2.0;
        p.drawLine(QPointF(x, mid), QPointF(x + kLegendSample, mid));
        x += kLegendSample + kSpacing;
        p.setPen(palette().color(QPalette::Text));
        const int w = fm.horizontalAdvance(e.name);
        p.drawText(QRectF(x, y, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, e.name);
        x += w + gap;
    }
}
