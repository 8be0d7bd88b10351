#include "exporter/Probe.h"

#include "text/Errors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <cmath>

namespace {

// Hands the client the address that was checked, so that a second look-up of the name cannot
// lead it elsewhere.
class PinnedResolver : public NameResolver {
public:
    explicit PinnedResolver(in_addr address)
        : address_(address)
    {
    }
    std::optional<in_addr> lookup(const std::string&) override { return address_; }

private:
    in_addr address_;
};

} // namespace

int probeDeadlineMs(const std::optional<std::string>& scrapeTimeoutHeader)
{
    if (!scrapeTimeoutHeader)
        return HttpClient::kPollDeadlineMs;
    double seconds = 0;
    const char* begin = scrapeTimeoutHeader->data();
    const char* end = begin + scrapeTimeoutHeader->size();
    const auto r = std::from_chars(begin, end, seconds);
    if (r.ec != std::errc() || r.ptr != end || !(seconds > 0) || !std::isfinite(seconds))
        return HttpClient::kPollDeadlineMs;
    const double ms = seconds * 1000 - kScrapeTimeoutMarginMs;
    if (ms >= HttpClient::kPollDeadlineMs)
        return HttpClient::kPollDeadlineMs;
    return std::max(kMinProbeDeadlineMs, static_cast<int>(ms));
}

std::string addressText(in_addr address)
{
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, buf, sizeof buf);
    return buf;
}

ProbeResult runProbe(
    const ProbeTarget& target, const AllowList& allow, const ProbeSettings& settings)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    PollOutcome outcome;
    try {
        const in_addr address = resolveDeviceAddress(target.host, *settings.resolver);
        if (!allow.allows(address))
            return ForbiddenTarget { address };
        // The look-up counts against the deadline too.
        const auto spent
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int left = settings.deadlineMs - static_cast<int>(spent);
        if (left <= 0)
            throw ReadTimeoutError();
        PinnedResolver pinned(address);
        PollSettings poll;
        poll.deadlineMs = left;
        poll.connectTimeoutMs = settings.connectTimeoutMs;
        poll.resolver = &pinned;
        poll.connector = settings.connector;
        outcome = pollDevice(target, poll);
    } catch (const Error& e) {
        outcome.result = pollFailureOf(e);
    } catch (const std::exception& e) {
        outcome.result = PollFailure { ErrorKind::Other, e.what(), 0 };
    }
    outcome.durationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}
