/*
 * Gathers the first, last, smallest and largest sample of the current column and writes them out
 * as points when the column changes, at a gap and at the end. addSlow picks the column and caches
 * its bounds, which the inline add relies on to skip that work.
 */
#include "views/SeriesReduction.h"

#include <algorithm>

void ReducedSeries::clear()
{
    points.clear();
    pieceStarts.clear();
    min.reset();
    max.reset();
}

// An empty or reversed range becomes 1 ms long and a count below 1 becomes 1, so neither to_ -
// from_ nor columns_ is ever a zero divisor.
ColumnReducer::ColumnReducer(
    int64_t fromMs, int64_t toMs, int columns, ReducedSeries& out, std::optional<int64_t> untilMs)
    : from_(fromMs)
    , to_(std::max(toMs, fromMs + 1))
    , until_(std::min(untilMs.value_or(to_), to_))
    , columns_(std::max(columns, 1))
    , out_(out)
{
}

void ColumnReducer::addSlow(int64_t timeMs, double value)
{
    if (timeMs < from_ || timeMs > until_)
        return;
    if (column_ < 0 || timeMs < columnStart_ || timeMs >= columnEnd_) {
        // The range end belongs to the last column: over 0 to 100 in 4 columns, time 100 gives 4
        // and is cut to 3.
        const int column = static_cast<int>(
            std::min<int64_t>((timeMs - from_) * columns_ / (to_ - from_), columns_ - 1));
        if (column != column_) {
            flush(false);
            column_ = column;
            brokeInColumn_ = false;
        }
        columnStart_ = boundary(column);
        columnEnd_ = column + 1 == columns_ ? to_ + 1 : boundary(column + 1);
    }
    // Only NaN differs from itself.
    if (!(value == value)) {
        if (!brokeInColumn_) {
            flush(true);
            pendingBreak_ = true;
            brokeInColumn_ = true;
        }
        return;
    }
    const ChartPoint p { timeMs, value };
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

int64_t ColumnReducer::boundary(int column) const
{
    // The first time whose column is `column`: the smallest t with (t - from) * n / span >= c.
    const int64_t span = to_ - from_;
    // Rounds up: with from 0, span 10 and 4 columns, column 1 starts at 13 / 4 = 3.
    return from_ + (int64_t(column) * span + columns_ - 1) / columns_;
}

void ColumnReducer::flush(bool pieceEnds)
{
    if (!any_)
        return;
    any_ = false;
    const bool pieceStarts = pendingBreak_ || out_.points.empty();
    if (pieceStarts) {
        out_.pieceStarts.push_back(out_.points.size());
        pendingBreak_ = false;
    }
    // Inside a piece a column gives its minimum and maximum; a piece's first and last sample
    // are kept too, so that a line starts and stops (and the newest poll shows) where it does.
    ChartPoint four[4];
    size_t n = 0;
    if (pieceStarts)
        four[n++] = first_;
    four[n++] = min_;
    four[n++] = max_;
    if (pieceEnds)
        four[n++] = last_;
    std::sort(four, four + n,
        [](const ChartPoint& a, const ChartPoint& b) { return a.timeMs < b.timeMs; });
    for (size_t i = 0; i < n; ++i) {
        // One sample can fill several roles; its copies share a time and give one point.
        if (i == 0 || four[i].timeMs != four[i - 1].timeMs)
            out_.points.push_back(four[i]);
    }
    out_.min = out_.min ? std::min(*out_.min, min_.value) : min_.value;
    out_.max = out_.max ? std::max(*out_.max, max_.value) : max_.value;
}

void ColumnReducer::finish()
{
    flush(true);
}
