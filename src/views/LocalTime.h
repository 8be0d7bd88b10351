// The local time of an instant and its offset from UTC, as the system's time zone has them.
#pragma once

#include <ctime>

struct LocalTime {
    std::tm tm;
    long offsetSeconds; // east of UTC positive
};

LocalTime localTimeOf(std::time_t t);
