#include "views/AxisTicks.h"

#include <algorithm>
#include <cmath>

namespace {

// How far a quotient may miss a whole number and still count as one: a tick value times its
// step is rarely exact in binary.
constexpr double kSlack = 1e-9;

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return -floorDiv(-a, b);
}

} // namespace

ValueTicks valueTicks(double lo, double hi)
{
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return { 0, 1, 0.2, 1 };
    if (hi < lo)
        std::swap(lo, hi);
    if (hi == lo) {
        const double pad = std::max(std::abs(lo) * 0.05, 1.0);
        lo -= pad;
        hi += pad;
    }
    const double span = hi - lo;
    int exponent = static_cast<int>(std::floor(std::log10(span / kMaxValueIntervals)));
    for (;; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (const int mantissa : { 1, 2, 5 }) {
            const double step = mantissa * power;
            const double first = std::floor(lo / step + kSlack);
            const double last = std::ceil(hi / step - kSlack);
            if (last - first > kMaxValueIntervals)
                continue;
            // A tick that is an integer multiple of the step, written with the step's digits.
            return { first * step, last * step, step, std::clamp(-exponent, 0, 15) };
        }
    }
}

TimeTicks timeTicks(int64_t fromMs, int64_t toMs, int64_t utcOffsetMs)
{
    constexpr int64_t s = 1000, min = 60 * s, h = 60 * min;
    constexpr int64_t steps[] = { s, 2 * s, 5 * s, 10 * s, 15 * s, 30 * s, min, 2 * min, 5 * min,
        10 * min, 15 * min, 30 * min, h, 2 * h, 3 * h, 6 * h, 12 * h, 24 * h };
    if (toMs <= fromMs)
        toMs = fromMs + 1;
    TimeTicks t;
    for (const int64_t step : steps) {
        const int64_t first = floorDiv(fromMs + utcOffsetMs, step);
        const int64_t last = ceilDiv(toMs + utcOffsetMs, step);
        t = { first * step - utcOffsetMs, last * step - utcOffsetMs, step,
            static_cast<int>(last - first + 1), step < min };
        if (last - first <= kMaxTimeIntervals)
            break;
    }
    return t;
}
