/*
 * Turns a device's reading into state messages, discovery configs, a key that tells when the
 * configs must be made again, and hints about sensors without a unit. std::visit picks the
 * writer's overload for the reading's kind, so a new kind does not compile until each writer
 * handles it. deviceStates has to run first for a reading: it marks the sensors that have an
 * entity, and the configs, the key and the hints read those marks.
 */
#include "mqtt/Discovery.h"

#include "mqtt/Diagnostics.h"
#include "mqtt/Json.h"
#include "mqtt/Topics.h"
#include "mqtt/UnitClasses.h"
#include "service/OneLine.h"
#include "text/Win1252.h"
#include "views/SensorHistory.h"

#include <algorithm>

namespace {

std::string number(std::string_view text)
{
    // Text that is no valid number, or a number without a short form, becomes the hub's unknown
    // instead of reaching a numeric sensor as text.
    const auto v = deviceNumberIfValid(text);
    const auto s = v ? shortestNumber(*v) : std::nullopt;
    return s ? *s : "None";
}

} // namespace

std::string sensorState(const SensorTexts& s)
{
    return number(s.value);
}

std::string sensorAttributes(const SensorTexts& s)
{
    auto low = deviceNumberIfValid(s.l), high = deviceNumberIfValid(s.h);
    // The smaller limit is the lower one, whichever tag it came in.
    if (low && high && *low > *high)
        std::swap(low, high);
    return JsonObject()
        .add("name", hubText(s.name))
        .add("type", hubText(s.type))
        .addNumber("min", deviceNumberIfValid(s.min))
        .addNumber("max", deviceNumberIfValid(s.max))
        .addNumber("low_limit", low)
        .addNumber("high_limit", high)
        .str();
}

std::string plugStatePayload(const PlugTexts& p)
{
    // The two words must match payload_on and payload_off in plugConfig.
    return plugOn(p.state) ? "ON" : "OFF";
}

std::string infoPayload(
    const std::string& firmware, const std::string& date, const std::string& time)
{
    // clockConfig's template reads `date` and `time` by these names.
    return JsonObject()
        .add("firmware", hubText(firmware))
        .add("date", hubText(date))
        .add("time", hubText(time))
        .str();
}

bool sensorHasEntity(const SensorTexts& s)
{
    // Judges this reading alone; that a sensor keeps its entity once it had one is StateWriter's
    // work.
    return !s.name.empty() || !s.value.empty();
}

std::string sensorConfig(const Naming& n, const DeviceConfig& d, int k, const SensorTexts& s,
    const std::string& firmware)
{
    // The IDs are built from the sensor's number and not its name, so a sensor renamed on the
    // device stays the same entity in the hub. `k` counts from 1 and must not pass kMeterSensors,
    // as it indexes the options.
    const std::string node = nodeId(n.baseTopic, d.id);
    const std::string object = "sensor" + std::to_string(k);
    const std::string name = hubText(s.name);
    const SensorOptions& o = d.sensors[static_cast<size_t>(k - 1)];
    // The classes are worked out from the options together with the device's name and type, which
    // is why the config key holds both texts.
    const SensorClasses classes = sensorClasses(o, name, hubText(s.type));
    JsonObject j;
    j.add("unique_id", node + "_" + object)
        .add("default_entity_id", "sensor." + entitySlug(node + "_" + object))
        .add("name", name.empty() ? "Sensor " + std::to_string(k) : name)
        .add("state_topic", stateTopic(n.baseTopic, { d.id, TopicEntity::Sensor, k }))
        .add("json_attributes_topic",
            stateTopic(n.baseTopic, { d.id, TopicEntity::SensorAttributes, k }))
        .addRaw("availability", availabilityList(n, d.id))
        .add("availability_mode", "all")
        .add("state_class", classes.stateClass);
    // The unit comes from the configuration alone. A key without a value is left out, not sent
    // empty.
    if (!o.unit.empty())
        j.add("unit_of_measurement", o.unit);
    if (!classes.deviceClass.empty())
        j.add("device_class", classes.deviceClass);
    // Tests whether a precision was given, so 0 decimals is still written.
    if (o.precision)
        j.addInt("suggested_display_precision", *o.precision);
    return j.addRaw("device", deviceBlock(n, d, firmware)).addRaw("origin", origin(n)).str();
}

std::string plugConfig(
    const Naming& n, const DeviceConfig& d, int k, const PlugTexts& p, const std::string& firmware)
{
    // As with sensors, the IDs follow the plug's number, and the name from the device is for
    // display, with "Plug 2" for a nameless second one.
    const std::string node = nodeId(n.baseTopic, d.id);
    const std::string object = "plug" + std::to_string(k);
    const std::string name = hubText(p.name);
    return JsonObject()
        .add("unique_id", node + "_" + object)
        .add("default_entity_id", "binary_sensor." + entitySlug(node + "_" + object))
        .add("name", name.empty() ? "Plug " + std::to_string(k) : name)
        .add("state_topic", stateTopic(n.baseTopic, { d.id, TopicEntity::Plug, k }))
        .add("payload_on", "ON")
        .add("payload_off", "OFF")
        .addRaw("availability", availabilityList(n, d.id))
        .add("availability_mode", "all")
        .addRaw("device", deviceBlock(n, d, firmware))
        .addRaw("origin", origin(n))
        .str();
}

std::string bridgeConfig(const Naming& n)
{
    // Returns the payload alone: the topic and the test for an empty discovery prefix are left to
    // the caller.
    const std::string node = nodeId(n.baseTopic, kBridgeId);
    const std::string device = JsonObject()
                                   .addRaw("identifiers", "[" + jsonString(node) + "]")
                                   .add("name", "Quorix4600 MQTT bridge (" + n.baseTopic + ")")
                                   .add("model", "MQTT bridge")
                                   .add("sw_version", n.version)
                                   .str();
    // No availability is given, as the connection is the state itself: `offline` has to show as
    // off, not make the entity unavailable.
    return JsonObject()
        .add("unique_id", node + "_connection")
        .add("default_entity_id", "binary_sensor." + entitySlug(node + "_connection"))
        .add("name", "Connection")
        .add("state_topic", bridgeStateTopic(n.baseTopic))
        .add("payload_on", "online")
        .add("payload_off", "offline")
        .add("device_class", "connectivity")
        .add("entity_category", "diagnostic")
        .addRaw("device", device)
        .addRaw("origin", origin(n))
        .str();
}

namespace {

// What each kind publishes: one overload a kind's reading, which std::visit asks for.
struct StateWriter {
    const Naming& n;
    const DeviceConfig& d;
    // The caller's own entities, changed through this reference: the marks set here outlast the
    // writer and count at the next poll.
    DeviceEntities& entities;
    std::vector<Message> out {};

    void state(TopicEntity e, int k, std::string payload)
    {
        out.push_back({ stateTopic(n.baseTopic, { d.id, e, k }), std::move(payload), 0, true });
    }

    void operator()(const SensorTableReading& r)
    {
        // Room for the most there can be: a value and its attributes for each sensor, and one info
        // message.
        out.reserve(2 * kMeterSensors + 1);
        for (int k = 1; k <= kMeterSensors; ++k) {
            const SensorTexts& s = r.sensors[static_cast<size_t>(k - 1)];
            // std::get throws if the entities are of another kind than the reading, so the caller
            // must have made them for this kind.
            bool& has = std::get<SensorEntities>(entities).has[static_cast<size_t>(k - 1)];
            // Set once and not cleared. A sensor that loses both name and value still gets its
            // state set, so its last value does not stay retained as if it were current.
            has = has || sensorHasEntity(s);
            if (!has)
                continue;
            state(TopicEntity::Sensor, k, sensorState(s));
            state(TopicEntity::SensorAttributes, k, sensorAttributes(s));
        }
        state(TopicEntity::Info, 0, infoPayload(r.firmware, r.date, r.time));
    }

    void operator()(const GatewayReading& g)
    {
        // Plugs have no such marks: each is published, named or not.
        out.reserve(kGatewayPlugs + 1);
        for (int k = 1; k <= kGatewayPlugs; ++k)
            state(TopicEntity::Plug, k, plugStatePayload(g.plugs[static_cast<size_t>(k - 1)]));
        state(TopicEntity::Info, 0, infoPayload(g.firmware, g.date, g.time));
    }
};

struct ConfigWriter {
    const Naming& n;
    const DeviceConfig& d;
    // Read only here: the marks must be up to date before the configs are made.
    const DeviceEntities& entities;
    std::vector<Message> out {};

    void config(TopicEntity e, int k, std::string payload)
    {
        // QoS 1 where the states take 0; a config is sent seldom, while a state comes again with
        // the next poll.
        out.push_back({ configTopic(n.discoveryPrefix, n.baseTopic, { d.id, e, k }),
            std::move(payload), 1, true });
    }

    void operator()(const SensorTableReading& r)
    {
        for (int k = 1; k <= kMeterSensors; ++k) {
            // A sensor that never had a name or a value gets no config, so the hub shows no empty
            // entity for it.
            if (hasSensorEntity(entities, k))
                config(TopicEntity::SensorConfig, k,
                    sensorConfig(n, d, k, r.sensors[static_cast<size_t>(k - 1)], r.firmware));
        }
    }

    void operator()(const GatewayReading& g)
    {
        for (int k = 1; k <= kGatewayPlugs; ++k)
            config(TopicEntity::PlugConfig, k,
                plugConfig(n, d, k, g.plugs[static_cast<size_t>(k - 1)], g.firmware));
    }
};

struct ConfigKeyWriter {
    const DeviceEntities& entities;
    // Holds what the configs take from a reading, and no values, limits or times, which would make
    // the configs again at nearly each poll. A further field used in a config must be added here
    // too, or the hub keeps the old text.
    std::string key {};

    void operator()(const SensorTableReading& r)
    {
        // A sensor named Oil that has an entity adds "+Oil" and a zero byte. The zero byte ends
        // the text, so the names "ab", "c" and "a", "bc" give different keys.
        for (size_t k = 0; k < r.sensors.size(); ++k)
            key.append(hasSensorEntity(entities, static_cast<int>(k) + 1) ? "+" : "-")
                .append(r.sensors[k].name)
                .push_back('\0');
        // The type can name what a unit measures.
        for (const SensorTexts& s : r.sensors)
            key.append(s.type).push_back('\0');
        // The firmware is in the device block of the configs, so an update on the device makes
        // them again.
        key += r.firmware;
    }

    void operator()(const GatewayReading& g)
    {
        // Whether a plug is on is left out: it is a state, not part of its config.
        for (const PlugTexts& p : g.plugs)
            key.append(p.name).push_back('\0');
        key += g.firmware;
    }
};

} // namespace

std::vector<Message> deviceStates(
    const Naming& n, const DeviceConfig& d, const DeviceReading& reading, DeviceEntities& entities)
{
    StateWriter w { n, d, entities };
    std::visit(w, reading);
    // A member is not moved by a plain return, so without std::move the whole vector would be
    // copied.
    return std::move(w.out);
}

std::vector<Message> deviceConfigs(const Naming& n, const DeviceConfig& d,
    const DeviceReading& reading, const DeviceEntities& entities)
{
    if (n.discoveryPrefix.empty())
        return {};
    ConfigWriter w { n, d, entities };
    std::visit(w, reading);
    // The diagnostic configs were set without a firmware when the device was introduced; made
    // again here, they go to the same topics and now carry it. The clock joins them only now, as
    // it needs a reading.
    for (auto* made : { diagnosticConfigs, clockConfig }) {
        for (Message& m : made(n, d, firmwareOf(reading)))
            w.out.push_back(std::move(m));
    }
    return std::move(w.out);
}

const std::string& firmwareOf(const DeviceReading& reading)
{
    // The lambda's return type is spelled out because `auto` would return a copy and leave the
    // caller a dangling reference. The result lives as long as the reading.
    return std::visit([](const auto& r) -> const std::string& { return r.firmware; }, reading);
}

std::vector<UnitHint> unitHints(
    const DeviceConfig& d, const DeviceReading& reading, const DeviceEntities& entities)
{
    // Null for a gateway, which ends the loop before it starts and gives no hints.
    const auto* r = std::get_if<SensorTableReading>(&reading);
    std::vector<UnitHint> out;
    for (int k = 1; r && k <= kMeterSensors; ++k) {
        const SensorOptions& o = d.sensors[static_cast<size_t>(k - 1)];
        // Either a unit or a device class in the options is enough to silence the hint.
        if (!hasSensorEntity(entities, k) || !o.unit.empty() || !o.deviceClass.empty())
            continue;
        const std::string key = "sensor" + std::to_string(k);
        const std::string section = "[" + std::string(deviceKindName(d.kind)) + ":" + d.id + "]";
        // The name comes from the device and goes into a log line, so it is brought to one line
        // first.
        const std::string name = oneLine(hubText(r->sensors[static_cast<size_t>(k - 1)].name));
        // In the words of the configuration in use: the App's options or the file's keys.
        const std::string advice = d.appName.empty()
            ? "add " + key + ".unit and " + key + ".device_class to " + section
            : "set " + d.appName + "." + key + "_unit and " + d.appName + "." + key
                + "_device_class in the App's options";
        out.push_back({ k,
            section + " sensor " + std::to_string(k) + (name.empty() ? "" : " (" + name + ")")
                + " has no unit: the hub shows it as a bare number; " + advice });
    }
    return out;
}

std::string configKey(const DeviceReading& reading, const DeviceEntities& entities)
{
    // Call it after deviceStates for the same reading, or a new sensor would still count as "-".
    // The key holds zero bytes, so compare it as a whole std::string, not as a C string.
    ConfigKeyWriter w { entities };
    std::visit(w, reading);
    return std::move(w.key);
}
