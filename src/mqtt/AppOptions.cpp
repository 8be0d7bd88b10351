/*
 * Turns two JSON texts, the App's options and the Supervisor's answer about its mqtt service, into
 * one checked configuration and the broker's password. appConfig parses both, then hands the
 * broker, the [mqtt] options and the devices, in that order, to one ConfigBuilder, and stops at
 * the first value of a wrong type or form. Each value goes in with a number from Options::place,
 * so that a fault the builder reports can be told under the option's name. The helpers pass
 * pointers into the parsed documents, which must therefore outlive the reading.
 */
#include "mqtt/AppOptions.h"

#include "mqtt/ConfigBuilder.h"
#include "mqtt/KindParts.h"
#include "views/DeviceKinds.h"

#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kOptionsName = "options.json";
// Also the place name of the broker and its username, as these come from the Supervisor and not
// from an option.
constexpr const char* kService = "the Supervisor's mqtt service";

// The options a device takes besides the sensors' units.
constexpr const char* kDeviceKeys[] = { "kind", "id", "address", "name" };
// The App's options that are [mqtt] keys of the same name; each has a default in config.yaml.
constexpr const char* kIntegerOptions[] = { "interval", "heartbeat", "offline_after" };
constexpr const char* kTextOptions[] = { "base_topic", "discovery_prefix" };

// The options of a sensor: the App's sensorK_OPTION for the file's sensorK.OPTION.
constexpr const char* kSensorOptions[] = { "unit", "device_class" };

// Sensor 3 and "unit" give "sensor3_unit". The check for known keys and the reading of a device
// both build their names here, so the two cannot drift apart.
std::string sensorOptionKey(int sensor, std::string_view option)
{
    return "sensor" + std::to_string(sensor) + "_" + std::string(option);
}

bool hasControl(std::string_view s)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter such as "ü" would be
    // negative there, hence below 0x20, and count as control characters.
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A member name as the log can show it on one line.
std::string printable(std::string_view name)
{
    std::string out(name);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

Failure optionError(const std::string& option, const std::string& problem)
{
    return Failure { option + ": " + problem };
}

// What a value is, for messages.
const char* typeName(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "true or false";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

// A whole number that fits; a fraction, an exponent's float or one too large is none.
std::optional<long long> wholeNumber(const Json& v)
{
    // This test comes first because the library's is_number_integer is true for unsigned values as
    // well. 9223372036854775808, one past LLONG_MAX, would otherwise come out of the conversion as
    // a negative number; here it is none.
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(LLONG_MAX))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer())
        return v.get<long long>();
    return std::nullopt;
}

Result<Json> parsed(std::string_view text, const std::string& what)
{
    // A reported byte of 1 is told as byte 0. The count is unsigned, so a 0 is kept as it is
    // rather than wrapping around to a huge number.
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The library counts from 1, the byte after the last one it took.
        return Failure { what + ": not JSON: at byte "
            + std::to_string(e.byte > 0 ? e.byte - 1 : 0) };
    } catch (const Json::out_of_range&) {
        // What the reader raises for a number past a double's range (1e400).
        return Failure { what + ": not JSON: a number out of range" };
    }
}

// Points into `object`, so the result holds only as long as that document does. Null stands for a
// missing member and for an `object` that is none, which spares callers a check of their own; a
// member whose value is JSON null is still found.
const Json* member(const Json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The places of the values given to the configuration's rules: each is an option's name.
class Options {
public:
    // Numbers start at 1: the first option given gets place 1 and sits at index 0, and nameOf
    // takes the 1 off again. Names are only added, so a place handed out keeps its meaning.
    int place(std::string option)
    {
        names_.push_back(std::move(option));
        return static_cast<int>(names_.size());
    }
    // The fault in the App's words: the option at fault, and the one it points at by its device.
    Failure worded(const ConfigFault& f) const
    {
        std::string text = f.problem;
        if (f.related) {
            // The other option is named by its device alone: "devices[1].id" is cut at its last
            // dot to "devices[1]". A name without a dot is used whole.
            std::string by = nameOf(*f.related);
            if (const size_t dot = by.rfind('.'); dot != std::string::npos)
                by.resize(dot);
            text += " by " + by;
        }
        return optionError(nameOf(f.place), text + f.rest);
    }

private:
    std::string nameOf(int place) const
    {
        // A place that was not handed out, such as the 0 given to finish(), is told as the device
        // list as a whole.
        if (place < 1 || static_cast<size_t>(place) > names_.size())
            return "devices";
        return names_[static_cast<size_t>(place) - 1];
    }

    std::vector<std::string> names_;
};

// The Supervisor's answer's `data`: the broker it names.
Result<const Json*> brokerData(const Json& service)
{
    // Both parts are required: a result of "ok" and an object as data. An answer lacking either
    // gets the one message, since the user's remedy is the same.
    const Json* data = member(service, "data");
    const Json* result = member(service, "result");
    if (!result || !result->is_string() || result->get<std::string>() != "ok" || !data
        || !data->is_object())
        return Failure { "the Supervisor names no MQTT broker: is the Mosquitto broker App "
                         "installed and started?" };
    return data;
}

// The port as a number; some Supervisors give it as a text.
std::optional<long long> portOf(const Json* port)
{
    if (!port)
        return std::nullopt;
    // "1883" as a text becomes 1883. A text that does not start with a number, or holds one too
    // large for long long, makes stoll throw and counts as no port.
    if (port->is_string()) {
        try {
            return std::stoll(port->get<std::string>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return wholeNumber(*port);
}

Result<> giveBroker(const Json& data, ConfigBuilder& config, Options& places)
{
    const Json* host = member(data, "host");
    if (!host || !host->is_string() || host->get<std::string>().empty())
        return Failure { std::string(kService) + ": host: missing" };
    if (hasControl(host->get<std::string>()))
        return Failure { std::string(kService) + ": host: control characters in the value" };
    const std::optional<long long> port = portOf(member(data, "port"));
    // The range check is also what lets the cast to uint16_t below keep the value: 65537 would
    // turn into 1 there.
    if (!port || *port < 1 || *port > 65535)
        return Failure { std::string(kService) + ": port: not a port number" };
    const Json* ssl = member(data, "ssl");
    // Without an ssl member, or with one that is not a boolean, the broker is taken as one without
    // TLS.
    const bool tls = ssl && ssl->is_boolean() && ssl->get<bool>();
    config.broker(places.place(kService),
        BrokerUrl { tls, host->get<std::string>(), static_cast<uint16_t>(*port) });
    if (const Json* user = member(data, "username"); user && user->is_string()) {
        const std::string name = user->get<std::string>();
        if (hasControl(name))
            return Failure { std::string(kService)
                + ": username: control characters in the value" };
        // An empty username is the same as none: no key is set for it.
        if (!name.empty())
            config.mqttKey(places.place(kService), "username", name);
    }
    return Done {};
}

// The [mqtt] keys the App's options set, each under its option's name.
Result<> giveMqttOptions(const Json& options, ConfigBuilder& config, Options& places)
{
    for (const char* name : kIntegerOptions) {
        const Json* v = member(options, name);
        // An option left out or set to null is not handed on, so the builder sees no such key at
        // all.
        if (!v || v->is_null())
            continue;
        const auto n = wholeNumber(*v);
        if (!n)
            return optionError(name, std::string("must be a whole number, not ") + typeName(*v));
        config.mqttNumber(places.place(name), name, *n);
    }
    for (const char* name : kTextOptions) {
        const Json* v = member(options, name);
        if (!v || v->is_null())
            continue;
        if (!v->is_string())
            return optionError(name, std::string("must be a text, not ") + typeName(*v));
        if (hasControl(v->get<std::string>()))
            return optionError(name, "control characters in the value");
        config.mqttKey(places.place(name), name, v->get<std::string>());
    }
    return Done {};
}

bool knownDeviceKey(const std::string& key)
{
    for (const char* k : kDeviceKeys) {
        if (key == k)
            return true;
    }
    // Goes up to the largest sensor count of any kind, since this device's kind is not looked at
    // yet. giveDevice refuses the sensors its kind lacks.
    for (int s = 1; s <= mostSensorsOfAKind(); ++s) {
        for (const char* option : kSensorOptions) {
            if (key == sensorOptionKey(s, option))
                return true;
        }
    }
    return false;
}

// A device's options as texts by name, null ones left out; `at` names the device ("devices[2]").
Result<std::vector<std::pair<std::string, std::string>>> deviceTexts(
    const Json& d, const std::string& at)
{
    if (!d.is_object())
        return optionError(at, std::string("must be an object, not ") + typeName(d));
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [key, value] : d.items()) {
        // Only an unknown key goes through printable: one that passed this test equals a fixed
        // name and can hold no control character.
        if (!knownDeviceKey(key))
            return optionError(at + "." + printable(key),
                "unknown option (a device takes kind, id, address, name, sensor1_unit .. "
                "sensor8_unit, sensor1_device_class .. sensor8_device_class)");
        if (value.is_null())
            continue;
        if (!value.is_string())
            return optionError(
                at + "." + key, std::string("must be a text, not ") + typeName(value));
        if (hasControl(value.get<std::string>()))
            return optionError(at + "." + key, "control characters in the value");
        texts.emplace_back(key, value.get<std::string>());
    }
    return texts;
}

// An option left out, one set to null and an empty one all come back as "", so giveDevice treats
// the three alike: missing for id and address, not set for the others.
std::string textOf(const std::vector<std::pair<std::string, std::string>>& texts, const char* key)
{
    for (const auto& [k, v] : texts) {
        if (k == key)
            return v;
    }
    return "";
}

// One device's options.
Result<> giveDevice(const Json& d, const std::string& at, ConfigBuilder& config, Options& places)
{
    auto read = deviceTexts(d, at);
    if (!read)
        return read.failure();
    const auto& texts = read.value();
    const std::string kind = textOf(texts, "kind");
    const DeviceKindRow* row = findDeviceKind(kind);
    if (!row)
        return optionError(
            at + ".kind", "'" + kind + "' is not " + joinDeviceKindNames("", "", ", ", " or "));
    const std::string id = textOf(texts, "id"), address = textOf(texts, "address");
    if (id.empty())
        return optionError(at + ".id", "missing");
    if (address.empty())
        return optionError(at + ".address", "missing");
    // The kind goes in as the table's row has it, not as the text given. deviceKey and
    // sensorOption below name no device, so they have to follow this call for the same one.
    config.device(places.place(at + ".id"), row->kind, id, at);
    config.deviceKey(places.place(at + ".address"), "address", address);
    if (const std::string name = textOf(texts, "name"); !name.empty())
        config.deviceKey(places.place(at + ".name"), "name", name);
    config.appDevice(at);
    // Runs past the sensors of this kind on purpose, so that a value for one it lacks is reported
    // instead of dropped.
    for (int s = 1; s <= mostSensorsOfAKind(); ++s) {
        for (const char* option : kSensorOptions) {
            const std::string key = sensorOptionKey(s, option);
            const std::string value = textOf(texts, key.c_str());
            if (value.empty())
                continue;
            // For a kind with two sensors, sensor3_unit gives "has no sensor 3"; for one with
            // none, the message ends in "has no sensors".
            if (const int sensors = bridgeKeysOf(row->kind).sensors; s > sensors)
                return optionError(at + "." + key,
                    "a " + std::string(row->name) + " has no sensor"
                        + (sensors == 0 ? std::string("s") : " " + std::to_string(s)));
            config.sensorOption(places.place(at + "." + key), s, option, value);
        }
    }
    return Done {};
}

Result<> giveDevices(const Json& options, ConfigBuilder& config, Options& places)
{
    const Json* devices = member(options, "devices");
    // A missing list, a value of another type and an empty list get the same message, as each
    // leaves nothing to read.
    if (!devices || !devices->is_array() || devices->empty())
        return optionError("devices", "no device: add a meter or a gateway");
    // Devices are counted from 1 in messages: index 0 is told as "devices[1]". The first device
    // with a mistake ends the loop.
    for (size_t i = 0; i < devices->size(); ++i) {
        if (Result<> given
            = giveDevice((*devices)[i], "devices[" + std::to_string(i + 1) + "]", config, places);
            !given)
            return given;
    }
    return Done {};
}

} // namespace

AppConfigResult appConfig(std::string_view optionsJson, std::string_view mqttServiceJson)
{
    auto optionsParsed = parsed(optionsJson, kOptionsName);
    if (!optionsParsed)
        return optionsParsed.failure();
    const Json options = std::move(optionsParsed).value();
    if (!options.is_object())
        return Failure { std::string(kOptionsName) + ": not a JSON object" };
    auto serviceParsed = parsed(mqttServiceJson, "the Supervisor's answer for mqtt");
    if (!serviceParsed)
        return serviceParsed.failure();
    const Json service = std::move(serviceParsed).value();
    // The pointer leads into `service`, which has to stay in place until the password is read from
    // it at the end.
    const Result<const Json*> data = brokerData(service);
    if (!data)
        return data.failure();

    ConfigBuilder config;
    Options places;
    // A mistake of the options' own shape is told before one of the configuration's rules, as
    // the rules see the values only once every option was read.
    if (Result<> given = giveBroker(*data.value(), config, places); !given)
        return given.failure();
    if (Result<> given = giveMqttOptions(options, config, places); !given)
        return given.failure();
    if (Result<> given = giveDevices(options, config, places); !given)
        return given.failure();
    // Comes after the last option and before fault() is asked, so that the rules judge the
    // complete set of values.
    config.finish(0);
    if (config.fault())
        return places.worded(*config.fault());
    AppConfig app;
    app.config = std::move(config).config();
    // The password travels beside the configuration and is not given to the builder. One that is
    // absent or not a string leaves app.password as it was made, and is no failure.
    if (const Json* pw = member(*data.value(), "password"); pw && pw->is_string())
        app.password = pw->get<std::string>();
    return app;
}
