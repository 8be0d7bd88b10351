// The parameters of a probe request, checked before anything goes out.
#pragma once

#include "text/Result.h"
#include "views/DevicePoll.h"

#include <optional>
#include <string>

// A probe's device as its request named it. The host stays UTF-8 throughout the exporter, and
// becomes the window's Windows-1252 once, as the poll is made (pollTargetOf).
struct ProbeTarget {
    std::string host; // UTF-8
    uint16_t port = HttpClient::kDevicePort;
    DeviceKind device = DeviceKind::Meter;
};

// The poll's target: the host as the window's address field would hold it.
PollTarget pollTargetOf(const ProbeTarget& target);

// Why a request is refused with 400: one line naming the parameter.
struct BadProbeRequest {
    std::string reason;
};

inline constexpr size_t kMaxTargetSize = 253;

// `target` is HOST or HOST:PORT (UTF-8, as the query gave it), `device` a name of
// deviceKinds(); nullopt for a missing parameter.
Result<ProbeTarget, BadProbeRequest> parseProbeRequest(
    const std::optional<std::string>& target, const std::optional<std::string>& device);
