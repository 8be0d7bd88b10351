// The wait before the next attempt to reach the broker: 1 s, doubling to at most 60 s, and back
// to 1 s once the broker accepts a connection.
#pragma once

#include <algorithm>

class Backoff {
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kMaxMs = 60000;

    explicit Backoff(int firstMs = kFirstMs, int maxMs = kMaxMs)
        : first_(firstMs)
        , max_(maxMs)
        , next_(firstMs)
    {
    }
    // The wait now due; the one after it is twice as long.
    int next()
    {
        const int wait = next_;
        next_ = std::min(max_, next_ * 2);
        return wait;
    }
    void reset() { next_ = first_; }

private:
    int first_, max_, next_;
};
