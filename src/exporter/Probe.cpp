/*
 * Runs one probe from name to outcome: it looks up the host, checks the address against the allow
 * list, fetches from that same address, and notes each step in the trace when there is one. A
 * refused address comes back as ForbiddenTarget, while a failed look-up takes the form of a failed
 * poll. One deadline spans the look-up and the fetch.
 */
#include "exporter/Probe.h"

#include "text/Errors.h"
#include "text/Win1252.h"
#include "views/DeviceKinds.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <cmath>

int probeDeadlineMs(const std::optional<std::string>& scrapeTimeoutHeader)
{
    if (!scrapeTimeoutHeader)
        return HttpClient::kPollDeadlineMs;
    double seconds = 0;
    const char* begin = scrapeTimeoutHeader->data();
    const char* end = begin + scrapeTimeoutHeader->size();
    const auto r = std::from_chars(begin, end, seconds);
    // from_chars reads 'inf' and 'nan' too; `!(seconds > 0)` also catches a NaN, which `seconds <=
    // 0` would let through.
    if (r.ec != std::errc() || r.ptr != end || !(seconds > 0) || !std::isfinite(seconds))
        return HttpClient::kPollDeadlineMs;
    const double ms = seconds * 1000 - kScrapeTimeoutMarginMs;
    // Compared as a double before the cast, since converting a value beyond int's range is
    // undefined. A header of '0.1' gives 100 - 250 = -150, which is raised to 1 ms.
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
        // Drops the '\r' of a CRLF pair and keeps a lone one.
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        text_ += line[i];
    }
    text_ += '\n';
}

ProbeResult runProbe(const ProbeTarget& target, const AllowList& allow,
    const PollSettings& settings, ProbeTrace* trace)
{
    return runProbe(target, allow, settings, Deadline::after(settings.deadlineMs), trace);
}

ProbeResult runProbe(const ProbeTarget& target, const AllowList& allow,
    const PollSettings& settings, Deadline deadline, ProbeTrace* trace)
{
    const auto note = [trace](const std::string& line) {
        if (trace)
            trace->add(line);
    };
    note("probe of " + target.host + ":" + std::to_string(target.port) + " as "
        + deviceKindRow(target.device).name + ", deadline " + std::to_string(deadline.remainingMs())
        + " ms");
    DevicePoll poll(pollTargetOf(target), settings, deadline);
    Result<in_addr, PollFailure> resolved = poll.resolve();
    PollOutcome outcome;
    if (!resolved) {
        outcome = poll.failed(std::move(resolved).failure());
    } else {
        const in_addr address = *resolved;
        if (!allow.allows(address)) {
            note("address " + addressText(address) + " is outside the allow list");
            return ForbiddenTarget { address };
        }
        note("address " + addressText(address));
        // Handing on the checked address rather than the name keeps the allow list's verdict tied
        // to what is fetched.
        outcome = poll.fetch(address);
    }
    if (const PolledDocument* d = outcome.document()) {
        note("fetched " + std::to_string(d->document.size()) + " bytes");
    } else if (const PollFailure* f = outcome.failure()) {
        // The description is in Windows-1252, the trace in UTF-8.
        note(std::string("failed (") + errorKindName(f->kind)
            + "): " + cp1252::toUtf8(f->description()));
    }
    return outcome;
}
