/*
 * Feeds one sensor's history to three column reducers. The corrected value goes there directly,
 * while each limit passes through a StepLine that holds back repeats, so both step lines must be
 * finished while their reducers still exist.
 */
#include "views/TrendSeries.h"

#include <cmath>

namespace {

// A level that holds for many samples goes to its reducer only where it starts and where it
// ends, so a steady limit costs two points, not one per poll.
class StepLine {
public:
    explicit StepLine(ColumnReducer& reducer)
        : reducer_(reducer)
    {
    }
    // NaN is no limit.
    void add(int64_t timeMs, double v)
    {
        // The second test treats a run of NaN as one level, since NaN never equals itself.
        if (open_ && (v == level_ || (v != v && level_ != level_))) {
            lastMs_ = timeMs;
            return;
        }
        // The old level's end goes out first, so the line stays flat up to there: 30 at times 1, 2
        // and 3, then 25 at 4, gives (1, 30), (3, 30), (4, 25).
        if (open_ && lastMs_ != startMs_)
            reducer_.add(lastMs_, level_);
        reducer_.add(timeMs, v);
        level_ = v;
        startMs_ = lastMs_ = timeMs;
        open_ = true;
    }
    void finish()
    {
        if (open_ && lastMs_ != startMs_)
            reducer_.add(lastMs_, level_);
        open_ = false;
    }

private:
    ColumnReducer& reducer_;
    double level_ = 0;
    int64_t startMs_ = 0, lastMs_ = 0;
    bool open_ = false;
};

} // namespace

void TrendSeries::clear()
{
    value.clear();
    lower.clear();
    upper.clear();
}

void reduceTrend(const SensorHistory& history, int sensor, int64_t fromMs, int64_t toMs,
    int columns, TrendSeries& out, std::optional<int64_t> untilMs)
{
    // The reducers only append, so the old points must go first.
    out.clear();
    const int64_t until = std::min(untilMs.value_or(toMs), toMs);
    ColumnReducer value(fromMs, toMs, columns, out.value, until);
    ColumnReducer lowerReducer(fromMs, toMs, columns, out.lower, until);
    ColumnReducer upperReducer(fromMs, toMs, columns, out.upper, until);
    StepLine lower(lowerReducer), upper(upperReducer);
    history.forEachChartSample(
        sensor, history.firstAtOrAfter(fromMs), history.size(), [&](const ChartSample& c) {
            // The reducers drop late samples themselves, but StepLine would move lastMs_ past
            // until and lose its end point.
            if (c.timeMs > until)
                return;
            constexpr double none = std::numeric_limits<double>::quiet_NaN();
            if (c.gap) {
                value.add(c.timeMs, none);
                return;
            }
            value.add(c.timeMs, std::isfinite(c.corrected) ? c.corrected : none);
            lower.add(c.timeMs, std::isfinite(c.lower) ? c.lower : none);
            upper.add(c.timeMs, std::isfinite(c.upper) ? c.upper : none);
        });
    lower.finish();
    upper.finish();
}
