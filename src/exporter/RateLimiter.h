// The web configuration's rate_limit: one bucket for every request the server takes, a token
// added each interval up to burst tokens, a request without one answered 429.
#pragma once

#include "exporter/WebConfig.h"

#include <chrono>
#include <mutex>

enum class Admission { Pass, Refused };

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Starts full, as the toolkit's does.
    explicit RateLimiter(RateLimitConfig config, Clock::time_point now = Clock::now());

    // From any thread.
    Admission take(Clock::time_point now = Clock::now());
    const RateLimitConfig& config() const { return config_; }

private:
    const RateLimitConfig config_;
    std::mutex mutex_;
    double tokens_;
    Clock::time_point at_;
};
