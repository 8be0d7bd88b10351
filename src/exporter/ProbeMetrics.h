// One probe's answer: what the device's document says, as metrics.
#pragma once

#include "views/DevicePoll.h"

#include <optional>
#include <string>

struct ProbeOutcome {
    DeviceKind device = DeviceKind::Meter;
    double durationSeconds = 0;
    std::optional<std::string> document; // the body, when the fetch succeeded
    std::string error; // Windows-1252, the program's own text, when it failed
};

// Label values are cut at this many bytes of the device's text, as the history cuts names.
inline constexpr size_t kLabelTextCap = 256;

// The exposition text of one probe: success, duration and, after a failure, the error; after a
// fetch the device's series (sensors of a meter, plugs of a gateway).
std::string probeExposition(const ProbeOutcome& outcome);
