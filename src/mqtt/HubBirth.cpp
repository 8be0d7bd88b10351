/*
 * Keeps the time of one pending answer: heard() sets it and takeDue() hands it out once.
 */
#include "mqtt/HubBirth.h"

#include <algorithm>

HubBirth::HubBirth(std::chrono::milliseconds maxDelay, std::chrono::milliseconds minGap)
    : maxDelay_(maxDelay)
    , minGap_(minGap)
{
}

void HubBirth::heard(Clock::time_point now)
{
    // An ignored birth leaves lastBirth_ alone, so steady births cannot put off the next answer
    // for good.
    if (lastBirth_ && now - *lastBirth_ < minGap_)
        return;
    lastBirth_ = now;
    std::uniform_int_distribution<long long> delay(0, std::max<long long>(0, maxDelay_.count()));
    answerAt_ = now + std::chrono::milliseconds(delay(random_));
}

bool HubBirth::takeDue(Clock::time_point now)
{
    if (!answerAt_ || now < *answerAt_)
        return false;
    answerAt_.reset();
    return true;
}
