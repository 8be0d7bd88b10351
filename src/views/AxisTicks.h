// Where the trend chart's axes put their ticks: on round values (1, 2 or 5 times a power of ten)
// and on round local times, with each axis's range widened to the ticks around what it shows.
// No widgets: the trend window hands the results to its axes.
#pragma once

#include <cstdint>

// At most this many intervals between the ticks of an axis.
inline constexpr int kMaxValueIntervals = 8;
inline constexpr int kMaxTimeIntervals = 9;

struct ValueTicks {
    double lo = 0; // the first tick, where the axis starts
    double hi = 1; // the last tick, where it ends
    double step = 1; // 1, 2 or 5 times a power of ten
    int decimals = 0; // the digits after the point that the labels need
};

// The finest step that gives at most kMaxValueIntervals around [lo, hi]. A flat range
// opens around its value (by 5 % of it, at least 1); one with a value that is not finite gives
// the axis of no data, 0 to 1.
ValueTicks valueTicks(double lo, double hi);

struct TimeTicks {
    int64_t loMs = 0; // the first tick, at or before the start
    int64_t hiMs = 0; // the last tick, at or after the end
    int64_t stepMs = 0; // 1, 2, 5, 10, 15 or 30 s or min, or 1, 2, 3, 6, 12 or 24 h
    int count = 0; // ticks, both ends included
    bool seconds = false; // whether a label needs the seconds
};

// Ticks at whole multiples of the step counted from local midnight around [fromMs, toMs], the
// smallest step with at most kMaxTimeIntervals. `utcOffsetMs` is the local time minus UTC.
TimeTicks timeTicks(int64_t fromMs, int64_t toMs, int64_t utcOffsetMs);
