#include "exporter/Exporter.h"

#include "exporter/Exposition.h"
#include "text/Win1252.h"

#include <variant>

namespace {

// The targets whose last logged failure is remembered; past this the oldest are forgotten.
constexpr size_t kFailureLogTargets = 10000;

ExporterReply textReply(int status, std::string line)
{
    ExporterReply r;
    r.status = status;
    r.body = std::move(line) + "\n";
    return r;
}

std::string oneLine(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            text.erase(i, 1);
        if (text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';
    }
    return text;
}

} // namespace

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
        r.body = metrics_.exposition();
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
    return textReply(404, "not found: try /probe?target=HOST[:PORT]&device=meter, or /metrics");
}

ExporterReply Exporter::probe(const ExporterRequest& request)
{
    auto parsed = parseProbeRequest(request.param("target"), request.param("device"));
    if (auto* bad = std::get_if<BadProbeRequest>(&parsed)) {
        metrics_.rejected(Rejection::BadRequest);
        return textReply(400, bad->reason);
    }
    const ProbeTarget& target = std::get<ProbeTarget>(parsed);

    if (!slots_.try_acquire_for(std::chrono::milliseconds(config_.slotWaitMs))) {
        metrics_.rejected(Rejection::Busy);
        return textReply(503,
            "all " + std::to_string(config_.maxProbes)
                + " probe slots are busy (--max-probes): try again later");
    }
    ProbeSettings settings = config_.probe;
    settings.deadlineMs = std::min(settings.deadlineMs, probeDeadlineMs(request.scrapeTimeout));
    metrics_.probeStarted();
    ProbeResult result = runProbe(target, config_.allow, settings);
    slots_.release();
    if (result.forbidden) {
        metrics_.probeAbandoned();
        metrics_.rejected(Rejection::Forbidden);
        return textReply(403,
            "target address " + addressText(*result.forbidden) + " is outside --allow "
                + config_.allow.text());
    }
    const bool success = result.outcome.document.has_value();
    metrics_.probeFinished(target.device, success, result.outcome.durationSeconds);
    if (!success)
        logFailure(target, result.outcome.error);
    ExporterReply r;
    r.contentType = kExpositionContentType;
    r.body = probeExposition(result.outcome);
    return r;
}

void Exporter::logFailure(const ProbeTarget& target, const std::string& message)
{
    const std::string key = cp1252::toUtf8(target.host) + ":" + std::to_string(target.port) + " "
        + deviceKindName(target.device);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(logMutex_);
        auto it = lastLogged_.find(key);
        if (it != lastLogged_.end() && now - it->second < kFailureLogInterval)
            return;
        if (it == lastLogged_.end() && lastLogged_.size() >= kFailureLogTargets) {
            std::erase_if(lastLogged_,
                [&](const auto& entry) { return now - entry.second >= kFailureLogInterval; });
            if (lastLogged_.size() >= kFailureLogTargets)
                lastLogged_.erase(lastLogged_.begin());
        }
        lastLogged_[key] = now;
    }
    config_.log("probe of " + key + " failed: " + oneLine(cp1252::toUtf8(message)));
}

std::string landingPage()
{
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
<option value="meter">sensor meter</option><option value="gateway">RF gateway</option>
</select></p>
<p><button type="submit">Probe</button></p>
</form>
</body>
</html>
)";
}
