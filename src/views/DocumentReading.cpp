/*
 * Reads a device document by scanning it for a fixed list of tags and copying the texts out by
 * position. Each reader depends on the order of its tag function: a running index hands the values
 * to the fields, so a tag added or moved there needs the same change in the reader. The copies are
 * owned strings, so a reading can outlive its document.
 */
#include "views/DocumentReading.h"

#include "device/TagScan.h"

#include <vector>

namespace {

// The sensor columns in the order of SensorTexts.
constexpr std::array<const char*, 7> kSensorTags = { "n", "t", "min", "max", "h", "l", "s" };
constexpr std::array<const char*, 3> kClockTags = { "date", "time", "fw" };

} // namespace

std::vector<std::string> sensorTableTags()
{
    std::vector<std::string> names;
    for (int i = 0; i < kMeterSensors; ++i) {
        for (const char* prefix : kSensorTags)
            names.push_back(prefix + std::to_string(i));
    }
    // The clock tags follow the 8 * 7 sensor tags, at indexes 56 to 58.
    names.insert(names.end(), kClockTags.begin(), kClockTags.end());
    return names;
}

std::vector<std::string> gatewayTags()
{
    std::vector<std::string> names;
    for (int i = 0; i < kGatewayPlugs; ++i) {
        names.push_back("n" + std::to_string(i));
        names.push_back("t" + std::to_string(i));
    }
    names.insert(names.end(), kClockTags.begin(), kClockTags.end());
    return names;
}

SensorTableReading readSensorTable(std::string_view document)
{
    static const TagSet tags(sensorTableTags());
    const std::vector<std::string_view> v = scanTags(document, tags);
    SensorTableReading r;
    // Counts through the values in tag order: max2 is at 2 * 7 + 3 = 17, which is where sensor 2's
    // max field takes its text.
    size_t k = 0;
    for (SensorTexts& s : r.sensors) {
        for (std::string* field : { &s.name, &s.value, &s.min, &s.max, &s.h, &s.l, &s.type })
            field->assign(v[k++]);
    }
    r.date.assign(v[k++]);
    r.time.assign(v[k++]);
    r.firmware.assign(v[k++]);
    return r;
}

GatewayReading readGateway(std::string_view document)
{
    static const TagSet tags(gatewayTags());
    const std::vector<std::string_view> v = scanTags(document, tags);
    GatewayReading r;
    size_t k = 0;
    for (PlugTexts& p : r.plugs) {
        p.name.assign(v[k++]);
        p.state.assign(v[k++]);
    }
    r.date.assign(v[k++]);
    r.time.assign(v[k++]);
    r.firmware.assign(v[k++]);
    return r;
}
