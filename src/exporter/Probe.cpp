#include "exporter/Probe.h"

#include "device/DeadlineResolver.h"
#include "exporter/DeviceKinds.h"
#include "text/Errors.h"
#include "text/Win1252.h"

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

ProbeTrace::ProbeTrace()
    : start_(std::chrono::steady_clock::now())
{
}

void ProbeTrace::add(const std::string& line)
{
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[32];
    const auto r = std::to_chars(stamp, stamp + sizeof stamp, seconds, std::chars_format::fixed, 6);
    text_.append(stamp, r.ptr).append(" s  ");
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        text_ += line[i];
    }
    text_ += '\n';
}

ProbeResult runProbe(const ProbeTarget& target, const AllowList& allow,
    const ProbeSettings& settings, ProbeTrace* trace)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto note = [trace](const std::string& line) {
        if (trace)
            trace->add(line);
    };
    note("probe of " + cp1252::toUtf8(target.host) + ":" + std::to_string(target.port) + " as "
        + deviceKindRow(target.device).name + ", deadline " + std::to_string(settings.deadlineMs)
        + " ms");
    PollOutcome outcome;
    try {
        DeadlineResolver timed(
            *settings.resolver, start + std::chrono::milliseconds(settings.deadlineMs));
        const in_addr address = resolveDeviceAddress(target.host, timed);
        if (!allow.allows(address)) {
            note("address " + addressText(address) + " is outside the allow list");
            return ForbiddenTarget { address };
        }
        note("address " + addressText(address));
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
    if (const PolledDocument* d = outcome.document()) {
        note("fetched " + std::to_string(d->document.size()) + " bytes");
    } else if (const PollFailure* f = outcome.failure()) {
        note(std::string("failed (") + errorKindName(f->kind) + "): " + cp1252::toUtf8(f->message));
    }
    return outcome;
}
