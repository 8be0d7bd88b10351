#include "views/LocalTime.h"

#include <cstdint>

namespace {

// The UTC calendar fields of t, for any t: the C runtime's own conversions refuse the instants
// before 1970. Days to civil date after Howard Hinnant's algorithm.
std::tm utcFields(std::time_t t)
{
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::tm tm {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs / 60 % 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    return tm;
}

} // namespace

LocalTime localTimeOf(std::time_t t)
{
    LocalTime local {};
    if (::localtime_s(&local.tm, &t) != 0) {
        // Outside what the C runtime converts: the instant in UTC, said so by its offset.
        local.tm = utcFields(t);
        local.offsetSeconds = 0;
        return local;
    }
    // The C runtime's tm has no offset: the local fields read as UTC, less the instant itself.
    std::tm asUtc = local.tm;
    local.offsetSeconds = static_cast<long>(::_mkgmtime(&asUtc) - t);
    return local;
}
