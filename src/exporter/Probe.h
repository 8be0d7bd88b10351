// One probe: the device's address checked against the allow list, its document fetched by the
// window's own client, its values read. Nothing is shared between probes.
#pragma once

#include "device/Connection.h"
#include "device/HttpClient.h"
#include "device/Resolver.h"
#include "exporter/AllowList.h"
#include "exporter/ProbeRequest.h"
#include "views/DevicePoll.h"

#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <variant>

// Prometheus says how long it waits for a scrape; the probe ends this long before that, so that
// a failed fetch is still reported as one.
inline constexpr int kScrapeTimeoutMarginMs = 250;
inline constexpr int kMinProbeDeadlineMs = 1;

// min(the window's poll deadline, the header's seconds less the margin), at least 1 ms; the
// window's deadline when the header is missing or not a positive number.
int probeDeadlineMs(const std::optional<std::string>& scrapeTimeoutHeader);

// The probe went nowhere: the target's address is outside the allow list.
struct ForbiddenTarget {
    in_addr address;
};

// The poll's outcome, its duration counting the name's look-up; or the address refused.
using ProbeResult = std::variant<PollOutcome, ForbiddenTarget>;

// What one probe did, a line a step with the time since it started, for debug=true.
class ProbeTrace {
public:
    ProbeTrace();
    // UTF-8; line breaks in it are kept.
    void add(const std::string& line);
    const std::string& text() const { return text_; }

private:
    std::chrono::steady_clock::time_point start_;
    std::string text_;
};

// The deadline covers every wait, the name's look-up included: settings.deadlineMs from now, or
// `deadline` as the caller made it where the probe began. `trace` may be null.
ProbeResult runProbe(const ProbeTarget& target, const AllowList& allow,
    const PollSettings& settings, ProbeTrace* trace = nullptr);
ProbeResult runProbe(const ProbeTarget& target, const AllowList& allow,
    const PollSettings& settings, Deadline deadline, ProbeTrace* trace = nullptr);

// "192.168.1.20".
std::string addressText(in_addr address);
