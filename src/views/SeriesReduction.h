// What a chart of a given width can show of many samples: per pixel column the smallest and the
// largest value, in time order, so every peak stays and nothing more is drawn.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

struct ChartPoint {
    int64_t timeMs;
    double value;
};

// A polyline in pieces; a new piece starts after each gap.
struct ReducedSeries {
    std::vector<ChartPoint> points;
    std::vector<size_t> pieceStarts; // indexes into points, ascending, the first is 0
    std::optional<double> min, max;

    void clear();
};

// Feed samples in time order; samples outside [fromMs, untilMs] are left out. The columns split
// [fromMs, toMs] (untilMs defaults to toMs and may end before it: a chart's axis goes on past
// now, and its columns stay where they are from one poll to the next). At most one break is
// made per column, so the pieces never outnumber the columns, and a column gives at most six
// points (its extremes on each side of its break, and the ends of the pieces).
class ColumnReducer {
public:
    ColumnReducer(int64_t fromMs, int64_t toMs, int columns, ReducedSeries& out,
        std::optional<int64_t> untilMs = std::nullopt);
    ~ColumnReducer() { finish(); }

    // NaN is a gap.
    void add(int64_t timeMs, double value)
    {
        // Samples come in time order: most fall in the column of the one before and only
        // update its extremes.
        if (value == value && any_ && timeMs >= columnStart_ && timeMs < columnEnd_
            && timeMs <= until_) {
            last_ = { timeMs, value };
            if (value < min_.value)
                min_ = last_;
            if (value > max_.value)
                max_ = last_;
            return;
        }
        addSlow(timeMs, value);
    }
    void add(int64_t timeMs, std::optional<double> value)
    {
        add(timeMs, value.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    void finish();

private:
    void addSlow(int64_t timeMs, double value);
    void flush(bool pieceEnds);
    int64_t boundary(int column) const;

    int64_t from_, to_, until_;
    int columns_;
    ReducedSeries& out_;
    int column_ = -1;
    int64_t columnStart_ = 0, columnEnd_ = 0;
    bool brokeInColumn_ = false;
    bool pendingBreak_ = true;
    bool any_ = false;
    ChartPoint first_ {}, min_ {}, max_ {}, last_ {};
};
