// One probe's answer: what the device's document says, as metrics.
#pragma once

#include "views/DevicePoll.h"

#include <string>

// The exposition text of one probe: success, duration and, after a failure, its
// reason and status code; after a fetch the device's series (sensors of a meter, plugs of a
// gateway).
std::string probeExposition(const PollOutcome& outcome);
