/*
 * Splits a time into local calendar fields and its UTC offset, using localtime_r, which fills the
 * caller's own struct.
 */
#include "views/LocalTime.h"

LocalTime localTimeOf(std::time_t t)
{
    LocalTime local {};
    ::localtime_r(&t, &local.tm);
    local.offsetSeconds = local.tm.tm_gmtoff;
    return local;
}
