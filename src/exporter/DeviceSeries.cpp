/*
 * Turns a fetched device document into Prometheus series. writeDeviceSeries picks the writer by
 * the type the reading holds; each writer puts out the firmware first and then its sensors or
 * plugs, numbered from 1. Device texts pass through labelText on their way into labels, and a
 * sensor number that does not parse leaves its sample out.
 */
#include "exporter/DeviceSeries.h"

#include "text/Win1252.h"
#include "views/SensorHistory.h"

#include <algorithm>
#include <optional>
#include <vector>

static_assert(kLabelTextCap == kHistoryTextCap);

namespace {

// The firmware is carried by the label; the value is a constant 1.
void writeDeviceInfo(ExpositionWriter& w, std::string_view firmware)
{
    w.family("quorix_device_info", "gauge", "The device's firmware (fw).");
    w.sample("quorix_device_info", { { "firmware", labelText(firmware) } }, 1);
}

} // namespace

std::string labelText(std::string_view text)
{
    // Cut before the conversion, while a character is one byte, so none is split. The result can
    // be longer than the cap: 256 euro signs become 768 bytes.
    return cp1252::toUtf8(text.substr(0, std::min(text.size(), kLabelTextCap)));
}

void writeMeterSeries(ExpositionWriter& w, const SensorTableReading& r)
{
    writeDeviceInfo(w, r.firmware);
    struct Row {
        std::string sensor, name, type;
        std::optional<double> value, min, max, low, high;
    };
    // Parsed once into rows, since the exposition format wants a family's samples together: the
    // loops below go family by family, not sensor by sensor.
    std::vector<Row> rows;
    for (size_t i = 0; i < r.sensors.size(); ++i) {
        const SensorTexts& s = r.sensors[i];
        // `low` starts as l<i> and `high` as h<i>. With l = 30 and h = 10 the swap below gives low
        // 10 and high 30; a limit that comes alone stays under its own tag.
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
    // Each family is announced even when no sensor has a number for it; only the samples are
    // skipped.
    for (const auto& f : kFamilies) {
        w.family(f.name, "gauge", f.help);
        for (const Row& row : rows) {
            if (const auto& v = row.*(f.field))
                w.sample(f.name, { { "sensor", row.sensor }, { "name", row.name } }, *v);
        }
    }
}

void writeGatewaySeries(ExpositionWriter& w, const GatewayReading& r)
{
    writeDeviceInfo(w, r.firmware);
    w.family("quorix_plug_on", "gauge", "Whether the plug is on (1) or off (0).");
    for (size_t i = 0; i < r.plugs.size(); ++i) {
        const PlugTexts& p = r.plugs[i];
        const bool on = plugOn(p.state);
        w.sample("quorix_plug_on",
            { { "plug", std::to_string(i + 1) }, { "name", labelText(p.name) } }, on ? 1 : 0);
    }
}

void writeDeviceSeries(ExpositionWriter& w, const DeviceReading& reading)
{
    // One overload for each type a reading can hold: std::visit does not compile when a type has
    // none that takes it.
    struct Writer {
        ExpositionWriter& w;
        void operator()(const SensorTableReading& r) const { writeMeterSeries(w, r); }
        void operator()(const GatewayReading& r) const { writeGatewaySeries(w, r); }
    };
    std::visit(Writer { w }, reading);
}
