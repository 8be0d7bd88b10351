// What a chart of a given width can show of many samples: per pixel column the first, the
// smallest, the largest and the last value, in time order, so every peak stays, the line meets
// the next column where it really goes on, and nothing more is drawn.
#pragma once

#include <cstdint>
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

// Feed samples in time order; samples outside [fromMs, toMs] are left out. At most one break
// is made per column, so the pieces never outnumber the columns, and a column gives at most
// eight points (four on each side of its break).
class ColumnReducer {
public:
    ColumnReducer(int64_t fromMs, int64_t toMs, int columns, ReducedSeries& out);
    ~ColumnReducer() { finish(); }

    // No value is a gap.
    void add(int64_t timeMs, std::optional<double> value);
    void finish();

private:
    void flush();

    int64_t from_, to_;
    int columns_;
    ReducedSeries& out_;
    int column_ = -1;
    bool brokeInColumn_ = false;
    bool pendingBreak_ = true;
    bool any_ = false;
    ChartPoint first_ {}, min_ {}, max_ {}, last_ {};
};
