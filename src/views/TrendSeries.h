// One sensor's stretch of the history as the trend chart draws it: the corrected value and the
// two limits (shifted like the value), reduced to the chart's pixel columns.
#pragma once

#include "views/SensorHistory.h"
#include "views/SeriesReduction.h"

struct TrendSeries {
    ReducedSeries value, lower, upper;
    void clear();
};

// Entries with times in [fromMs, untilMs] (untilMs defaults to toMs), in `columns` over
// [fromMs, toMs]. A value that is none or not finite is a gap in the value line; the limit lines
// go on across gaps and change only where the limits change.
void reduceTrend(const SensorHistory& history, int sensor, int64_t fromMs, int64_t toMs,
    int columns, TrendSeries& out, std::optional<int64_t> untilMs = std::nullopt);
