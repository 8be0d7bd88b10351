/*
 * Builds the JSON fragments and names that the configs have in common from the naming and a
 * device's configuration. The blocks come back as finished JSON, to be put into an object with
 * addRaw(); add() would quote them as strings.
 */
#include "mqtt/HubMessage.h"

#include "mqtt/Json.h"
#include "mqtt/Topics.h"
#include "text/Win1252.h"
#include "views/SensorHistory.h"

#include <algorithm>

namespace {

constexpr const char* kProgram = "quorix4600-mqtt";

std::string configurationUrl(const DeviceConfig& d)
{
    // A colon marks an IPv6 address, which a URL needs in brackets to tell its colons from the
    // port's. Port 80 is the default of http and is left out.
    const bool v6 = d.host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + d.host + "]" : d.host);
    if (d.port != 80)
        url += ":" + std::to_string(d.port);
    return url + "/";
}

// The kind's title as a hub shows a model: "Sensor meter", "RF gateway".
std::string modelOf(DeviceKind kind)
{
    std::string title = deviceKindRow(kind).title;
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
}

} // namespace

std::string availabilityList(const Naming& n, const std::string& id)
{
    return "[{\"topic\":" + jsonString(bridgeStateTopic(n.baseTopic)) + "},{\"topic\":"
        + jsonString(stateTopic(n.baseTopic, { id, TopicEntity::Availability, 0 })) + "}]";
}

std::string origin(const Naming& n)
{
    return JsonObject().add("name", kProgram).add("sw_version", n.version).str();
}

std::string bridgeAvailability(const Naming& n)
{
    return "[{\"topic\":" + jsonString(bridgeStateTopic(n.baseTopic)) + "}]";
}

std::string deviceBlock(const Naming& n, const DeviceConfig& d, const std::string& firmware)
{
    JsonObject o;
    o.addRaw("identifiers", "[" + jsonString(nodeId(n.baseTopic, d.id)) + "]")
        .add("name", d.name)
        .add("model", modelOf(d.kind));
    // The key is left out when the firmware is unknown, rather than sent empty.
    if (!firmware.empty())
        o.add("sw_version", hubText(firmware));
    o.add("configuration_url", configurationUrl(d))
        .add("via_device", nodeId(n.baseTopic, kBridgeId));
    return o.str();
}

// Home Assistant's entity IDs are lower case letters, digits and '_'.
std::string entitySlug(std::string_view text)
{
    // Works byte by byte, so a letter of two bytes in UTF-8 becomes two underscores: "Büro 2"
    // gives "b__ro_2".
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            c = '_';
    }
    return out;
}

Naming namingOf(const BridgeConfig& config, std::string version)
{
    return { config.baseTopic, config.discoveryPrefix, std::move(version) };
}

std::string hubText(std::string_view deviceText)
{
    // The cut comes before the conversion: with one byte to a character it cannot split one, as it
    // could in UTF-8.
    return cp1252::toUtf8(deviceText.substr(0, std::min(deviceText.size(), kHistoryTextCap)));
}
