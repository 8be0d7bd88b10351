/*
 * Answers the exporter's HTTP paths without touching a socket. handle() routes by method and path;
 * a probe is parsed, given a deadline, made to wait for a slot, run, counted and turned into an
 * exposition, and it can leave early as a 400, 403 or 503 or as a connection to close. The metrics
 * and the slots are shared by all requests, and a list with an index, under a mutex of its own,
 * limits how often a target's failures are logged.
 */
#include "exporter/Exporter.h"

#include "exporter/Exposition.h"
#include "exporter/ProbeMetrics.h"
#include "service/OneLine.h"
#include "text/Win1252.h"
#include "views/DeviceKinds.h"

#include <algorithm>
#include <variant>

namespace {

ExporterReply textReply(int status, std::string line)
{
    ExporterReply r;
    r.status = status;
    r.body = std::move(line) + "\n";
    return r;
}

} // namespace

// `slots_` reads `config_`, not the moved-from parameter, so `config_` must stay declared before
// it. An empty `log` becomes a function that does nothing, which lets logFailure call it
// unchecked.
Exporter::Exporter(ExporterConfig config)
    : config_(std::move(config))
    , slots_(config_.maxProbes)
{
    if (!config_.log)
        config_.log = [](const std::string&) {};
}

ExporterReply Exporter::handle(const ExporterRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD") {
        ExporterReply r = textReply(405, "method " + request.method + " is not allowed: use GET");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (request.path == "/probe")
        return probe(request);
    if (request.path == "/metrics") {
        ExporterReply r;
        r.contentType = kExpositionContentType;
        r.body = metrics_.exposition(slots_.inFlight());
        return r;
    }
    if (request.path == "/-/healthy")
        return textReply(200, "OK");
    if (request.path == "/") {
        ExporterReply r;
        r.contentType = "text/html; charset=utf-8";
        r.body = landingPage();
        return r;
    }
    return textReply(404,
        std::string("not found: try /probe?target=HOST[:PORT]&device=") + deviceKinds()[0].name
            + ", or /metrics");
}

ExporterReply Exporter::probe(const ExporterRequest& request)
{
    const Result<ProbeTarget, BadProbeRequest> parsed
        = parseProbeRequest(request.param("target"), request.param("device"));
    if (!parsed) {
        metrics_.rejected(Rejection::BadRequest);
        return textReply(400, parsed.failure().reason);
    }
    const ProbeTarget& target = parsed.value();

    // One deadline from when it came in: the waits in the queue and for a slot are inside it, as
    // Prometheus's time-out does not wait.
    const auto asked = std::chrono::steady_clock::now();
    // The smaller of the configured and the scrape's deadline, counted from arrival: with 10000
    // and 4500 ms, a request that already waited 2000 ms has 2500 ms left.
    const Deadline deadline = Deadline::at(request.arrived.value_or(asked)
        + std::chrono::milliseconds(
            std::min(config_.probe.deadlineMs, probeDeadlineMs(request.scrapeTimeout))));
    // Only a request that named a scrape time-out is dropped here; one without it goes on, late as
    // it is.
    if (request.scrapeTimeout && deadline.passed())
        return dropped(Drop::Expired);
    // Waits no longer than `slotWaitMs`, and no longer than the time left unless that is under the
    // least deadline: with 1000 ms configured and 2500 ms left it waits up to 1000.
    ProbeSlots::Held slot = slots_.tryAcquireFor(std::chrono::milliseconds(
        std::min(config_.slotWaitMs, std::max(kMinProbeDeadlineMs, deadline.remainingMs()))));
    if (!slot)
        return busy();
    // Asked after the wait for a slot, as the client may have left during it; the device is then
    // spared a fetch.
    if (request.client && request.client() == Client::Gone)
        return dropped(Drop::ClientGone);
    // Prometheus's blackbox exporter's convention for "why did this probe fail".
    const bool debug = request.param("debug") == "true";
    ProbeTrace trace;
    // A probe whose time ran out in the waits still tries, within the least deadline.
    const ProbeResult result = runProbe(target, config_.allow, config_.probe,
        deadline.passed() ? Deadline::after(kMinProbeDeadlineMs) : deadline,
        debug ? &trace : nullptr);
    // Given back as soon as the device is done with, so that logging and building the answer do
    // not keep the next probe waiting.
    slot.release();
    // A refused address counts as a rejection and not as a probe, so it returns before
    // probeFinished.
    if (const auto* forbidden = std::get_if<ForbiddenTarget>(&result)) {
        metrics_.rejected(Rejection::Forbidden);
        return textReply(403,
            "target address " + addressText(forbidden->address) + " is outside --allow "
                + config_.allow.text());
    }
    const PollOutcome& outcome = std::get<PollOutcome>(result);
    metrics_.probeFinished(target.device, outcome.succeeded(), outcome.durationSeconds);
    if (const PollFailure* failure = outcome.failure())
        logFailure(target, *failure);
    // The status stays 200 for a failed poll too: the request itself was served, and the
    // exposition is made from the outcome either way.
    ExporterReply r;
    r.contentType = kExpositionContentType;
    r.body = probeExposition(outcome);
    if (debug) {
        r.contentType = "text/plain; charset=utf-8";
        r.body = "Logs for the probe:\n" + trace.text()
            + "\nMetrics that would have been returned:\n" + r.body;
    }
    return r;
}

ExporterReply Exporter::busy()
{
    metrics_.rejected(Rejection::Busy);
    return textReply(503,
        "all " + std::to_string(config_.maxProbes)
            + " probe slots are busy (--max-probes): try again later");
}

// The reply carries only the order to close; its status and body are not meant for sending.
ExporterReply Exporter::dropped(Drop why)
{
    metrics_.dropped(why);
    ExporterReply r;
    r.delivery = Delivery::Close;
    return r;
}

void Exporter::logFailure(const ProbeTarget& target, const PollFailure& failure)
{
    // The device kind is part of the key, so a meter and a gateway probed at one address are
    // limited apart.
    const std::string key
        = target.host + ":" + std::to_string(target.port) + " " + deviceKindRow(target.device).name;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(logMutex_);
        if (auto it = loggedByKey_.find(key); it != loggedByKey_.end()) {
            // Returns without touching the time, so the interval runs from the last line logged: a
            // target failing every 15 s is logged at 0, 60 and 120 s.
            if (now - it->second->at < kFailureLogInterval)
                return;
            // Moving the node to the end keeps the list ordered by time. splice leaves iterators
            // valid, so the index needs no update.
            logged_.splice(logged_.end(), logged_, it->second);
            it->second->at = now;
        } else {
            // At least one entry is allowed, so a setting of 0 does not reach front() on an empty
            // list. The index entry goes first, as its key is read from the node that pop_front
            // destroys.
            if (loggedByKey_.size() >= std::max<size_t>(config_.failureLogTargets, 1)) {
                loggedByKey_.erase(logged_.front().key);
                logged_.pop_front();
            }
            logged_.push_back({ key, now });
            loggedByKey_.emplace(key, std::prev(logged_.end()));
        }
    }
    // Called after the mutex is released, so a slow log does not hold up other failures; in
    // return, `log` must bear calls from several threads at once.
    config_.log("probe of " + key + " failed: " + errorKindName(failure.kind) + ": "
        + oneLine(cp1252::toUtf8(failure.description())));
}

std::string landingPage()
{
    std::string options;
    // Name and title go into the markup unescaped, so a row of the table must hold no HTML special
    // characters. The name comes back as the `device` parameter when the form is sent.
    for (const DeviceKindRow& kind : deviceKinds())
        options.append("<option value=\"")
            .append(kind.name)
            .append("\">")
            .append(kind.title)
            .append("</option>");
    return R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Quorix 4600 exporter</title>
<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;line-height:1.4}
label{display:inline-block;min-width:5em}</style></head>
<body>
<h1>Quorix 4600 exporter</h1>
<p>Reads sensor meters and RF gateways for Prometheus. Each probe fetches one device's document
and answers with its values as metrics.</p>
<p><a href="/metrics">The exporter's own metrics</a></p>
<h2>Probe a device</h2>
<form action="/probe" method="get">
<p><label for="target">Target</label> <input id="target" name="target" placeholder="192.168.1.20"
required></p>
<p><label for="device">Device</label> <select id="device" name="device">
)" + options
        + R"(
</select></p>
<p><button type="submit">Probe</button></p>
</form>
</body>
</html>
)";
}
