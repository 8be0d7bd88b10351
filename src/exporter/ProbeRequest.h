// The parameters of a probe request, checked before anything goes out.
#pragma once

#include "text/Result.h"
#include "views/DevicePoll.h"

#include <optional>
#include <string>

// The host as the window's address field would hold it (Windows-1252), its port, its kind.
using ProbeTarget = PollTarget;

// Why a request is refused with 400: one line naming the parameter.
struct BadProbeRequest {
    std::string reason;
};

inline constexpr size_t kMaxTargetSize = 253;

// `target` is HOST or HOST:PORT (UTF-8, as the query gave it), `device` a name of
// deviceKinds(); nullopt for a missing parameter.
Result<ProbeTarget, BadProbeRequest> parseProbeRequest(
    const std::optional<std::string>& target, const std::optional<std::string>& device);
