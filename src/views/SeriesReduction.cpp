#include "views/SeriesReduction.h"

#include <algorithm>

void ReducedSeries::clear()
{
    points.clear();
    pieceStarts.clear();
    min.reset();
    max.reset();
}

ColumnReducer::ColumnReducer(int64_t fromMs, int64_t toMs, int columns, ReducedSeries& out)
    : from_(fromMs)
    , to_(std::max(toMs, fromMs + 1))
    , columns_(std::max(columns, 1))
    , out_(out)
{
}

void ColumnReducer::add(int64_t timeMs, std::optional<double> value)
{
    if (timeMs < from_ || timeMs > to_)
        return;
    const int column = static_cast<int>(
        std::min<int64_t>((timeMs - from_) * columns_ / (to_ - from_), columns_ - 1));
    if (column != column_) {
        flush();
        column_ = column;
        brokeInColumn_ = false;
    }
    if (!value) {
        if (!brokeInColumn_) {
            flush();
            pendingBreak_ = true;
            brokeInColumn_ = true;
        }
        return;
    }
    const ChartPoint p { timeMs, *value };
    last_ = p;
    if (!any_) {
        first_ = min_ = max_ = p;
        any_ = true;
        return;
    }
    if (p.value < min_.value)
        min_ = p;
    if (p.value > max_.value)
        max_ = p;
}

void ColumnReducer::flush()
{
    if (!any_)
        return;
    any_ = false;
    if (pendingBreak_ || out_.points.empty()) {
        out_.pieceStarts.push_back(out_.points.size());
        pendingBreak_ = false;
    }
    ChartPoint four[] = { first_, min_, max_, last_ };
    std::sort(std::begin(four), std::end(four),
        [](const ChartPoint& a, const ChartPoint& b) { return a.timeMs < b.timeMs; });
    for (size_t i = 0; i < 4; ++i) {
        if (i == 0 || four[i].timeMs != four[i - 1].timeMs)
            out_.points.push_back(four[i]);
    }
    out_.min = out_.min ? std::min(*out_.min, min_.value) : min_.value;
    out_.max = out_.max ? std::max(*out_.max, max_.value) : max_.value;
}

void ColumnReducer::finish()
{
    flush();
}
