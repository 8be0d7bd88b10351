// One probe: the device's address checked against the allow list, its document fetched by the
// window's own client, its values read. Nothing is shared between probes.
#pragma once

#include "device/Connection.h"
#include "device/HttpClient.h"
#include "device/Resolver.h"
#include "exporter/AllowList.h"
#include "exporter/ProbeRequest.h"
#include "views/DevicePoll.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <variant>

struct ProbeSettings {
    int deadlineMs = HttpClient::kPollDeadlineMs;
    int connectTimeoutMs = HttpClient::kConnectTimeoutMs;
    NameResolver* resolver = &SystemResolver::instance();
    Connector* connector = &TcpConnector::instance();
};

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

ProbeResult runProbe(
    const ProbeTarget& target, const AllowList& allow, const ProbeSettings& settings);

// "192.168.1.20".
std::string addressText(in_addr address);
