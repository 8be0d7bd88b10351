#include "views/LocalTime.h"

LocalTime localTimeOf(std::time_t t)
{
    LocalTime local {};
    ::localtime_s(&local.tm, &t);
    // The C runtime's tm has no offset: the local fields read as UTC, less the instant itself.
    std::tm asUtc = local.tm;
    local.offsetSeconds = static_cast<long>(::_mkgmtime(&asUtc) - t);
    return local;
}
