/*
 * Works out the tokens added since the last call rather than running a timer: with an interval of
 * 2 s, 3 s add 1.5, capped at the burst.
 */
#include "exporter/RateLimiter.h"

#include <algorithm>

RateLimiter::RateLimiter(RateLimitConfig config, Clock::time_point now)
    : config_(config)
    , tokens_(config.burst)
    , at_(now)
{
}

Admission RateLimiter::take(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Callers read the clock before taking the lock, so `now` may be behind `at_`; it then adds
    // nothing.
    if (now > at_) {
        const double intervals = std::chrono::duration<double>(now - at_).count()
            / std::chrono::duration<double>(config_.interval).count();
        tokens_ = std::min<double>(config_.burst, tokens_ + intervals);
        at_ = now;
    }
    if (tokens_ < 1)
        return Admission::Refused;
    tokens_ -= 1;
    return Admission::Pass;
}
