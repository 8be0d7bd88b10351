// The answer to the hub's birth message: everything goes to the broker again after a random
// wait, so that the bridges of a site do not all answer at once; births closer together than a
// gap are answered once.
#pragma once

#include <chrono>
#include <optional>
#include <random>

class HubBirth {
public:
    using Clock = std::chrono::steady_clock;

    HubBirth(std::chrono::milliseconds maxDelay, std::chrono::milliseconds minGap);

    // A birth came (a live one: a retained birth is an old message, not a restart).
    void heard(Clock::time_point now);
    // When the answer is due, while one is.
    std::optional<Clock::time_point> dueAt() const { return answerAt_; }
    // Whether the answer is due by `now`; true once a birth.
    bool takeDue(Clock::time_point now);

private:
    const std::chrono::milliseconds maxDelay_, minGap_;
    std::optional<Clock::time_point> answerAt_, lastBirth_;
    std::mt19937 random_ { std::random_device {}() };
};
