#include "exporter/ProbeMetrics.h"

#include "exporter/Exposition.h"
#include "text/Win1252.h"
#include "views/DocumentReading.h"
#include "views/SensorHistory.h"

#include <algorithm>
#include <vector>

static_assert(kLabelTextCap == kHistoryTextCap);

namespace {

// A meter's exposition with ordinary names takes about 3.2 KB.
constexpr size_t kProbeTextReserve = 4096;

// A device text (Windows-1252) as a label value: cut, then UTF-8.
std::string labelText(std::string_view text)
{
    return cp1252::toUtf8(text.substr(0, std::min(text.size(), kLabelTextCap)));
}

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

void writeMeter(ExpositionWriter& w, const SensorTableReading& r)
{
    struct Row {
        std::string sensor, name, type;
        std::optional<double> value, min, max, low, high;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < r.sensors.size(); ++i) {
        const SensorTexts& s = r.sensors[i];
        Row row { std::to_string(i + 1), labelText(s.name), labelText(s.type),
            deviceNumberIfValid(s.value), deviceNumberIfValid(s.min), deviceNumberIfValid(s.max),
            deviceNumberIfValid(s.l), deviceNumberIfValid(s.h) };
        // The smaller limit is the lower one, whichever tag it came in, as the trends draw them.
        if (row.low && row.high && *row.low > *row.high)
            std::swap(row.low, row.high);
        rows.push_back(std::move(row));
    }

    w.family("quorix_sensor_value", "gauge", "The sensor's value (t<i>), where it is a number.");
    for (const Row& row : rows) {
        if (row.value)
            w.sample("quorix_sensor_value",
                { { "sensor", row.sensor }, { "name", row.name }, { "type", row.type } },
                *row.value);
    }
    const struct {
        const char* name;
        const char* help;
        std::optional<double> Row::*field;
    } kFamilies[] = {
        { "quorix_sensor_min", "The sensor's minimum (min<i>).", &Row::min },
        { "quorix_sensor_max", "The sensor's maximum (max<i>).", &Row::max },
        { "quorix_sensor_low_limit", "The smaller of the sensor's two limits (h<i>, l<i>).",
            &Row::low },
        { "quorix_sensor_high_limit", "The larger of the sensor's two limits (h<i>, l<i>).",
            &Row::high },
    };
    for (const auto& f : kFamilies) {
        w.family(f.name, "gauge", f.help);
        for (const Row& row : rows) {
            if (const auto& v = row.*(f.field))
                w.sample(f.name, { { "sensor", row.sensor }, { "name", row.name } }, *v);
        }
    }
}

void writeGateway(ExpositionWriter& w, const GatewayReading& r)
{
    w.family("quorix_plug_on", "gauge", "Whether the plug is on (1) or off (0).");
    for (size_t i = 0; i < r.plugs.size(); ++i) {
        const PlugTexts& p = r.plugs[i];
        const bool on = std::string_view(plugState(p.state)) == "On";
        w.sample("quorix_plug_on",
            { { "plug", std::to_string(i + 1) }, { "name", labelText(p.name) } }, on ? 1 : 0);
    }
}

} // namespace

std::string probeExposition(const ProbeOutcome& outcome)
{
    ExpositionWriter w(kProbeTextReserve);
    w.family("quorix_probe_success", "gauge",
        "Whether the device's document was fetched (1) or not (0).");
    w.sample("quorix_probe_success", outcome.document ? 1 : 0);
    w.family("quorix_probe_duration_seconds", "gauge",
        "How long the probe of the device took, in seconds.");
    w.sample("quorix_probe_duration_seconds", outcome.durationSeconds);
    if (!outcome.document) {
        w.family("quorix_probe_error_info", "gauge", "Why the fetch failed.");
        w.sample("quorix_probe_error_info", { { "message", errorText(outcome.error) } }, 1);
        return w.take();
    }

    std::string firmware;
    if (outcome.device == DeviceKind::Meter) {
        SensorTableReading r = readSensorTable(*outcome.document);
        firmware = labelText(r.firmware);
        w.family("quorix_device_info", "gauge", "The device's firmware (fw).");
        w.sample("quorix_device_info", { { "firmware", firmware } }, 1);
        writeMeter(w, r);
    } else {
        GatewayReading r = readGateway(*outcome.document);
        firmware = labelText(r.firmware);
        w.family("quorix_device_info", "gauge", "The device's firmware (fw).");
        w.sample("quorix_device_info", { { "firmware", firmware } }, 1);
        writeGateway(w, r);
    }
    return w.take();
}
