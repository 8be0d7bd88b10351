#include "mqtt/AppOptions.h"

#include "mqtt/JsonReader.h"
#include "mqtt/KindParts.h"
#include "service/HostPort.h"
#include "views/DeviceKinds.h"

#include <map>
#include <optional>

namespace {

constexpr const char* kOptionsName = "options.json";

// The options a device takes besides the sensors' units.
constexpr const char* kDeviceKeys[] = { "kind", "id", "address", "name" };
// The App's options with their INI keys in [mqtt]; each has a default in config.yaml.
constexpr const char* kIntegerOptions[] = { "interval", "heartbeat", "offline_after" };
constexpr const char* kTextOptions[] = { "base_topic", "discovery_prefix" };

std::string sensorUnitKey(int sensor)
{
    return "sensor" + std::to_string(sensor) + "_unit";
}

// The INI text the options make, and for each of its lines the option it came from, so that the
// configuration reader's checks are the App's too and its messages name the option.
class IniWriter {
public:
    void line(const std::string& text, std::string option)
    {
        text_ += text + "\n";
        options_.push_back(std::move(option));
    }
    const std::string& text() const { return text_; }
    // The option of line `no` (from 1), or "" for a line no option made.
    std::string optionOf(int no) const
    {
        return no >= 1 && static_cast<size_t>(no) <= options_.size() ? options_[no - 1] : "";
    }

private:
    std::string text_;
    std::vector<std::string> options_;
};

bool hasControl(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A text that goes into the INI text as a quoted value: it cannot hold a quote or a line end.
std::optional<std::string> quotable(std::string_view value)
{
    if (value.find('"') != std::string_view::npos)
        return "may not hold '\"'";
    if (hasControl(value))
        return "control characters in the value";
    return std::nullopt;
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

// "options.json:LINE: KEY: PROBLEM" from the configuration reader, as "OPTION: PROBLEM".
Failure translated(const Failure& e, const IniWriter& ini)
{
    const std::string prefix = std::string(kOptionsName) + ":";
    std::string_view m = e.message;
    if (m.rfind(prefix, 0) != 0)
        return e;
    m.remove_prefix(prefix.size());
    const size_t colon = m.find(": ");
    int line = 0;
    for (char c : m.substr(0, colon))
        line = c >= '0' && c <= '9' ? line * 10 + (c - '0') : -1;
    std::string_view problem = colon == std::string_view::npos ? m : m.substr(colon + 2);
    std::string option = ini.optionOf(line);
    // The reader puts the INI key before the problem; the option's name takes its place.
    const size_t keyEnd = problem.find(": ");
    if (!option.empty() && keyEnd != std::string_view::npos
        && problem.substr(0, keyEnd).find(' ') == std::string_view::npos)
        problem.remove_prefix(keyEnd + 2);
    if (option.empty())
        option = "devices";
    // "... on line N" names a line the user never saw: the option that made it instead.
    std::string text(problem);
    const size_t onLine = text.rfind(" on line ");
    if (onLine != std::string::npos) {
        int other = 0;
        for (char c : text.substr(onLine + 9))
            other = c >= '0' && c <= '9' && other >= 0 ? other * 10 + (c - '0') : -1;
        std::string by = ini.optionOf(other);
        if (const size_t dot = by.rfind('.'); dot != std::string::npos)
            by.resize(dot);
        if (other > 0 && !by.empty())
            text = text.substr(0, onLine) + " by " + by;
    }
    return Failure { option + ": " + text };
}

Result<JsonValue> parsed(std::string_view text, const char* what)
{
    auto json = parseJson(text);
    if (!json)
        return Failure { std::string(what) + ": not JSON: " + json.message() };
    return json;
}

constexpr const char* kService = "the Supervisor's mqtt service";

// The Supervisor's answer's `data`: the broker it names.
Result<const JsonValue*> brokerData(const JsonValue& service)
{
    const JsonValue* data = service.member("data");
    const JsonValue* result = service.member("result");
    if (!result || !result->string() || *result->string() != "ok" || !data || !data->object())
        return Failure { "the Supervisor names no MQTT broker: is the Mosquitto broker App "
                         "installed and started?" };
    return data;
}

// The port as a number; some Supervisors give it as a text.
std::optional<long long> portOf(const JsonValue* port)
{
    if (!port)
        return std::nullopt;
    if (port->string()) {
        try {
            return std::stoll(*port->string());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return port->integer();
}

Result<> writeBroker(const JsonValue& data, IniWriter& ini)
{
    const JsonValue* host = data.member("host");
    if (!host || !host->string() || host->string()->empty())
        return Failure { std::string(kService) + ": host: missing" };
    if (auto bad = quotable(*host->string()))
        return Failure { std::string(kService) + ": host: " + *bad };
    const std::optional<long long> port = portOf(data.member("port"));
    if (!port || *port < 1 || *port > 65535)
        return Failure { std::string(kService) + ": port: not a port number" };
    const JsonValue* ssl = data.member("ssl");
    const bool tls = ssl && ssl->boolean() && *ssl->boolean();
    ini.line(std::string("broker = \"") + (tls ? "mqtts://" : "mqtt://")
            + formatHostPort(*host->string(), static_cast<uint16_t>(*port)) + "\"",
        kService);
    if (const JsonValue* user = data.member("username"); user && user->string()) {
        if (auto bad = quotable(*user->string()))
            return Failure { std::string(kService) + ": username: " + *bad };
        if (!user->string()->empty())
            ini.line("username = \"" + *user->string() + "\"", kService);
    }
    return Done {};
}

// The [mqtt] keys the App's options set, each under its option's name.
Result<> writeMqttOptions(const JsonValue& options, IniWriter& ini)
{
    for (const char* name : kIntegerOptions) {
        const JsonValue* v = options.member(name);
        if (!v || v->isNull())
            continue;
        const auto n = v->integer();
        if (!n)
            return optionError(
                name, std::string("must be a whole number, not ") + jsonTypeName(*v));
        ini.line(std::string(name) + " = " + std::to_string(*n), name);
    }
    for (const char* name : kTextOptions) {
        const JsonValue* v = options.member(name);
        if (!v || v->isNull())
            continue;
        if (!v->string())
            return optionError(name, std::string("must be a text, not ") + jsonTypeName(*v));
        if (auto bad = quotable(*v->string()))
            return optionError(name, *bad);
        ini.line(std::string(name) + " = \"" + *v->string() + "\"", name);
    }
    return Done {};
}

bool knownDeviceKey(const std::string& key)
{
    for (const char* k : kDeviceKeys) {
        if (key == k)
            return true;
    }
    for (int s = 1; s <= mostSensorsOfAKind(); ++s) {
        if (key == sensorUnitKey(s))
            return true;
    }
    return false;
}

// A device's options as texts by name; `at` names the device in messages ("devices[2]").
Result<std::map<std::string, std::string>> deviceTexts(const JsonValue& d, const std::string& at)
{
    if (!d.object())
        return optionError(at, std::string("must be an object, not ") + jsonTypeName(d));
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : *d.object()) {
        if (!knownDeviceKey(key))
            return optionError(at + "." + printable(key),
                "unknown option (a device takes kind, id, address, name, sensor1_unit .. "
                "sensor8_unit)");
        if (value.isNull())
            continue;
        if (!value.string())
            return optionError(
                at + "." + key, std::string("must be a text, not ") + jsonTypeName(value));
        if (auto bad = quotable(*value.string()))
            return optionError(at + "." + key, *bad);
        texts[key] = *value.string();
    }
    return texts;
}

// One device's section.
Result<> writeDevice(const JsonValue& d, const std::string& at, IniWriter& ini)
{
    Result<std::map<std::string, std::string>> read = deviceTexts(d, at);
    if (!read)
        return read.failure();
    std::map<std::string, std::string>& texts = read.value();
    const std::string kind = texts["kind"];
    const DeviceKindRow* row = findDeviceKind(kind);
    if (!row)
        return optionError(
            at + ".kind", "'" + kind + "' is not " + joinDeviceKindNames("", "", ", ", " or "));
    if (texts["id"].empty())
        return optionError(at + ".id", "missing");
    if (texts["address"].empty())
        return optionError(at + ".address", "missing");
    ini.line("[" + kind + ":" + texts["id"] + "]", at + ".id");
    ini.line("address = \"" + texts["address"] + "\"", at + ".address");
    if (!texts["name"].empty())
        ini.line("name = \"" + texts["name"] + "\"", at + ".name");
    for (int s = 1; s <= mostSensorsOfAKind(); ++s) {
        const auto unit = texts.find(sensorUnitKey(s));
        if (unit == texts.end() || unit->second.empty())
            continue;
        if (const int sensors = bridgeKeysOf(row->kind).sensors; s > sensors)
            return optionError(at + "." + sensorUnitKey(s),
                "a " + std::string(row->name) + " has no sensor"
                    + (sensors == 0 ? std::string("s") : " " + std::to_string(s)));
        ini.line("sensor" + std::to_string(s) + ".unit = \"" + unit->second + "\"",
            at + "." + sensorUnitKey(s));
    }
    return Done {};
}

Result<> writeDevices(const JsonValue& options, IniWriter& ini)
{
    const JsonValue* devices = options.member("devices");
    if (!devices || !devices->array() || devices->array()->empty())
        return optionError("devices", "no device: add a meter or a gateway");
    for (size_t i = 0; i < devices->array()->size(); ++i) {
        if (Result<> written
            = writeDevice((*devices->array())[i], "devices[" + std::to_string(i + 1) + "]", ini);
            !written)
            return written;
    }
    return Done {};
}

} // namespace

AppConfigResult appConfig(std::string_view optionsJson, std::string_view mqttServiceJson)
{
    auto optionsParsed = parsed(optionsJson, kOptionsName);
    if (!optionsParsed)
        return optionsParsed.failure();
    const JsonValue options = std::move(optionsParsed).value();
    if (!options.object())
        return Failure { std::string(kOptionsName) + ": not a JSON object" };
    auto serviceParsed = parsed(mqttServiceJson, "the Supervisor's answer for mqtt");
    if (!serviceParsed)
        return serviceParsed.failure();
    const JsonValue service = std::move(serviceParsed).value();
    const Result<const JsonValue*> data = brokerData(service);
    if (!data)
        return data.failure();

    IniWriter ini;
    ini.line("[mqtt]", "");
    if (Result<> broker = writeBroker(*data.value(), ini); !broker)
        return broker.failure();
    if (Result<> mqtt = writeMqttOptions(options, ini); !mqtt)
        return mqtt.failure();
    if (Result<> devices = writeDevices(options, ini); !devices)
        return devices.failure();
    ConfigResult read = parseConfig(ini.text(), kOptionsName);
    if (!read)
        return translated(read.failure(), ini);
    AppConfig app;
    app.config = std::move(read).value();
    if (const JsonValue* pw = data.value()->member("password"); pw && pw->string())
        app.password = *pw->string();
    return app;
}
