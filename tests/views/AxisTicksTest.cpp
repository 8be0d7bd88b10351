// The trend chart's ticks: a table of data ranges and the axis each gives.
#include "views/AxisTicks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// Whether `step` is 1, 2 or 5 times a power of ten.
bool isRoundStep(double step)
{
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-12));
    const double mantissa = step / power;
    for (const double m : { 1.0, 2.0, 5.0 }) {
        if (std::abs(mantissa - m) < 1e-9)
            return true;
    }
    return false;
}

bool isMultiple(double value, double step)
{
    const double q = value / step;
    return std::abs(q - std::round(q)) < 1e-6;
}

} // namespace

TEST(ValueTicks, RoundStepsAndTheRangeWidenedToThem)
{
    struct Case {
        double lo, hi;
        double first, last, step;
        int decimals;
    } cases[] = {
        { 17.5, 27.6, 16, 28, 2, 0 }, // the room temperature and its two limits
        { 18, 24, 18, 24, 1, 0 }, // on ticks already: nothing added
        { 20.1, 20.9, 20.1, 20.9, 0.1, 1 },
        { 20.05, 20.95, 20, 21, 0.2, 1 },
        { 1013.125, 1013.125, 960, 1080, 20, 0 }, // flat: 5 % either side
        { 0.5, 0.5, -0.5, 1.5, 0.5, 1 }, // flat near zero: at least 1 either side
        { 0, 100, 0, 100, 20, 0 },
        { -40.5, 95.5, -60, 100, 20, 0 }, // the day with its spikes
        { -18.25, -3.25, -20, 0, 5, 0 },
        { 0.00012, 0.00031, 0.0001, 0.00035, 0.00005, 5 },
        { 123456.78, 987654.32, 0, 1e6, 200000, 0 },
        { 12345678, 12345679, 12345678, 12345679, 0.2, 1 },
        { 1e-3, 1e300, 0, 1e300, 2e299, 0 },
        { 30, 10, 10, 30, 5, 0 }, // the limits either way round
        { HUGE_VAL, 1, 0, 1, 0.2, 1 }, // a value that is not finite: the axis of no data
        { NAN, NAN, 0, 1, 0.2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
        const ValueTicks t = valueTicks(c.lo, c.hi);
        EXPECT_DOUBLE_EQ(t.lo, c.first);
        EXPECT_DOUBLE_EQ(t.hi, c.last);
        EXPECT_DOUBLE_EQ(t.step, c.step);
        EXPECT_EQ(t.decimals, c.decimals);
        EXPECT_TRUE(isRoundStep(t.step));
        EXPECT_TRUE(isMultiple(t.lo, t.step));
        EXPECT_TRUE(isMultiple(t.hi, t.step));
        EXPECT_LE(std::round((t.hi - t.lo) / t.step), kMaxValueIntervals);
        if (std::isfinite(c.lo) && std::isfinite(c.hi)) {
            EXPECT_LE(t.lo, std::min(c.lo, c.hi));
            EXPECT_GE(t.hi, std::max(c.lo, c.hi));
        }
    }
}

TEST(TimeTicks, RoundLocalTimesForEachRange)
{
    constexpr int64_t s = 1000, min = 60 * s, h = 60 * min;
    // 2023-11-14 22:13:20 UTC.
    constexpr int64_t t = 1'700'000'000'000;
    constexpr int64_t noonUtc = 1'699'963'200'000; // 2023-11-14 12:00:00 UTC
    struct Case {
        const char* what;
        int64_t from, to, offset;
        int64_t first, last, step;
        bool seconds;
    } cases[] = {
        { "5 minutes", t - 5 * min, t, 0, t - 5 * min - 20 * s, t + 40 * s, min, false },
        { "the hour from 12:00:04", noonUtc + 4 * s, noonUtc + h + 4 * s, 0, noonUtc,
            noonUtc + h + 10 * min, 10 * min, false },
        { "the hour on the hour", noonUtc, noonUtc + h, 0, noonUtc, noonUtc + h, 10 * min, false },
        { "the day", t - 24 * h, t, 0, t - 24 * h - (22 * h + 13 * min + 20 * s) + 21 * h,
            t + (24 * h - 22 * h - 13 * min - 20 * s), 3 * h, false },
        // Local midnight at UTC+1: the 3-hour ticks fall on 00:00, 03:00, ... local time.
        { "the day at UTC+1", t - 24 * h, t, h, noonUtc - 16 * h, noonUtc + 11 * h, 3 * h, false },
        // Local time half an hour off UTC: the ticks follow the local clock.
        { "the hour at UTC+5:30", noonUtc, noonUtc + h, 5 * h + 30 * min, noonUtc, noonUtc + h,
            10 * min, false },
        { "30 seconds", t - 30 * s, t, 0, t - 30 * s, t, 5 * s, true },
        { "one second", t, t + 1, 0, t, t + s, s, true },
        { "no time at all", t, t, 0, t, t + s, s, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimeTicks ticks = timeTicks(c.from, c.to, c.offset);
        EXPECT_EQ(ticks.loMs, c.first);
        EXPECT_EQ(ticks.hiMs, c.last);
        EXPECT_EQ(ticks.stepMs, c.step);
        EXPECT_EQ(ticks.seconds, c.seconds);
        EXPECT_EQ(ticks.count, (ticks.hiMs - ticks.loMs) / ticks.stepMs + 1);
        EXPECT_LE(ticks.count - 1, kMaxTimeIntervals);
        EXPECT_EQ((ticks.loMs + c.offset) % ticks.stepMs, 0);
        EXPECT_LE(ticks.loMs, c.from);
        EXPECT_GE(ticks.hiMs, c.to);
    }
}
