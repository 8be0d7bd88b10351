#include "exporter/ProbeMetrics.h"

#include "exporter/DeviceKinds.h"
#include "exporter/Exposition.h"
#include "text/Win1252.h"

namespace {

// A meter's exposition with ordinary names takes about 3.2 KB.
constexpr size_t kProbeTextReserve = 4096;

// An error text keeps its line break, as the format writes one in a label.
std::string errorText(const std::string& message)
{
    std::string utf8 = cp1252::toUtf8(message);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue;
        out += utf8[i];
    }
    return out;
}

} // namespace

std::string probeExposition(DeviceKind device, const PollOutcome& outcome)
{
    ExpositionWriter w(kProbeTextReserve);
    w.family("quorix_probe_success", "gauge",
        "Whether the device's document was fetched (1) or not (0).");
    w.sample("quorix_probe_success", outcome.succeeded() ? 1 : 0);
    w.family("quorix_probe_duration_seconds", "gauge",
        "How long the probe of the device took, in seconds.");
    w.sample("quorix_probe_duration_seconds", outcome.durationSeconds);
    if (const PollFailure* failure = outcome.failure()) {
        w.family("quorix_probe_error_info", "gauge", "Why the fetch failed.");
        w.sample("quorix_probe_error_info", { { "message", errorText(failure->message) } }, 1);
        return w.take();
    }
    deviceKindRow(device).writeSeries(w, outcome.document()->reading);
    return w.take();
}
