#include "exporter/ProbeMetrics.h"

#include "exporter/DeviceSeries.h"
#include "exporter/Exposition.h"
#include "text/Errors.h"

namespace {

// A meter's exposition with ordinary names takes about 3.2 KB.
constexpr size_t kProbeTextReserve = 4096;

} // namespace

std::string probeExposition(const PollOutcome& outcome)
{
    ExpositionWriter w(kProbeTextReserve);
    w.family("quorix_probe_success", "gauge",
        "Whether the device's document was fetched (1) or not (0).");
    w.sample("quorix_probe_success", outcome.succeeded() ? 1 : 0);
    w.family("quorix_probe_duration_seconds", "gauge",
        "How long the probe of the device took, in seconds.");
    w.sample("quorix_probe_duration_seconds", outcome.durationSeconds);
    if (const PollFailure* failure = outcome.failure()) {
        // A word of a fixed set, never the device's own text: a label is a series, and a device
        // that changes its status line would make a new one each time.
        w.family("quorix_probe_failure_info", "gauge",
            "Why the fetch failed (refused, timeout, dns, http_status, ...); the exporter's log "
            "and the probe with debug=true give the whole message.");
        w.sample("quorix_probe_failure_info", { { "reason", errorKindName(failure->kind) } }, 1);
        w.family("quorix_probe_http_status_code", "gauge",
            "The device's HTTP status code after a failed fetch, 0 when it sent none.");
        w.sample("quorix_probe_http_status_code", failure->httpStatus);
        return w.take();
    }
    writeDeviceSeries(w, outcome.document()->reading);
    return w.take();
}
