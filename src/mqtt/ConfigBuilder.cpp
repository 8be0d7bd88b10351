/*
 * Builds the configuration from single values, each with the place it came from, whether they come
 * as text or already typed. A value that can be judged alone is checked on arrival; what depends
 * on several values waits for finish, which must come last. The first fault is kept and the calls
 * after it change nothing. Device keys and sensor options go to the device added last, so device
 * has to come before them. The places of keys are remembered so that finish can point at the right
 * one.
 */
#include "mqtt/ConfigBuilder.h"

#include "mqtt/HomeAssistant.h"
#include "mqtt/KindParts.h"
#include "service/HostPort.h"
#include "text/Utf8.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr int kMaxPrecision = 15;
constexpr int kMaxOfflineAfter = 1000;
// 604800 seconds, one week.
constexpr int kMaxHeartbeat = 7 * 24 * 3600;

bool hasControl(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The whole text has to be the number: from_chars skips no blanks and takes no '+', and a rest as
// in '5s' leaves r.ptr short of the end. A number too big for int sets r.ec, so it is refused, not
// wrapped.
std::optional<int> integerIn(std::string_view text, int lo, int hi)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// With '.' and '/' ruled out, an ID stays one topic level and cannot blur the 'ID.sensorK.option'
// keys of sensorPlaces_.
bool validId(std::string_view id)
{
    if (id.empty() || id.size() > kMaxDeviceIdLength)
        return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// Blanks are refused along with control and non-ASCII characters. An empty text passes, so a
// caller that needs a host tests for that itself.
bool asciiPrintable(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    }
    return true;
}

// A host as the files may give it: the parse's host, without a URL's or a user's parts.
bool plainHost(const std::string& host)
{
    // A ':' is allowed because an IPv6 host is held without its brackets; the brackets themselves
    // are refused.
    return asciiPrintable(host) && host.find_first_of("/?#@[]") == std::string::npos;
}

// A topic level text for MQTT publishing: no wildcards, no empty level, no NUL.
bool validTopicPrefix(std::string_view t)
{
    if (t.empty() || t.front() == '/' || t.back() == '/' || t.find("//") != std::string_view::npos)
        return false;
    // '$' is refused at any position, though MQTT gives it a meaning only at the start of a topic.
    return t.find_first_of("+#$") == std::string_view::npos && !hasControl(t);
}

// Ties a key to its field and its range, both ends allowed, so that the text and the typed path
// share one check and one place to store.
struct NumberKey {
    const char* key;
    int BridgeConfig::*field;
    int lo, hi;
};
// A new number key needs a row here and a mention in the list of known keys that mqttKey prints.
constexpr NumberKey kNumbers[] = {
    { "interval", &BridgeConfig::interval, kMinInterval, kMaxInterval },
    { "heartbeat", &BridgeConfig::heartbeat, 1, kMaxHeartbeat },
    { "offline_after", &BridgeConfig::offlineAfter, 1, kMaxOfflineAfter },
};

// Points into the constant table, so the result stays valid; nullptr tells that the key is no
// number's.
const NumberKey* numberKey(std::string_view key)
{
    for (const NumberKey& n : kNumbers) {
        if (key == n.key)
            return &n;
    }
    return nullptr;
}

std::string numberProblem(const NumberKey& n, std::string_view written)
{
    return "'" + std::string(written) + "' is not a whole number from " + std::to_string(n.lo)
        + " to " + std::to_string(n.hi);
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], a '/' after it allowed.
std::optional<BrokerUrl> brokerUrlOf(const std::string& value)
{
    BrokerUrl b;
    std::string_view rest;
    // rfind with position 0 only tests the start of the text; 7 and 8 are the lengths of the two
    // schemes.
    if (value.rfind("mqtt://", 0) == 0) {
        b.tls = false;
        rest = std::string_view(value).substr(7);
    } else if (value.rfind("mqtts://", 0) == 0) {
        b.tls = true;
        rest = std::string_view(value).substr(8);
    } else {
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // The scheme chooses the port rule: 8883 for mqtts, 1883 for mqtt.
    const Result<HostPort> at = parseHostPort(rest, PortRule { b.tls ? kMqttsPort : kMqttPort, 1 });
    if (!at || !plainHost(at->host))
        return std::nullopt;
    b.host = at->host;
    b.port = at->port;
    return b;
}

} // namespace

void ConfigBuilder::fail(
    int place, std::string key, std::string problem, std::optional<int> related, std::string rest)
{
    // A later fault is dropped, so the one reported is the first that was met.
    if (!fault_)
        fault_
            = ConfigFault { place, std::move(key), std::move(problem), related, std::move(rest) };
}

void ConfigBuilder::device(
    int place, DeviceKind kind, const std::string& id, const std::string& section)
{
    if (fault_)
        return;
    if (!validId(id))
        return fail(place, section, "the ID '" + id + "' must be 1 to 32 of a-z, 0-9, '_' and '-'");
    if (id == kBridgeId)
        return fail(place, section, std::string("the ID '") + kBridgeId + "' is the bridge's own");
    // IDs are unique across the kinds: [gateway:a] clashes with [meter:a]. The earlier device's
    // line goes along as the related place.
    for (const DeviceConfig& d : config_.devices) {
        if (d.id == id)
            return fail(place, section, "the ID '" + id + "' is already taken", d.line);
    }
    DeviceConfig d;
    // The kind has to be set from the start, since deviceKey looks up the allowed sensor keys by
    // it.
    d.kind = kind;
    d.id = id;
    d.line = place;
    config_.devices.push_back(std::move(d));
}

// Marks the device added last, so it belongs right after device; with no device yet it does
// nothing.
void ConfigBuilder::appDevice(const std::string& at)
{
    if (!fault_ && !config_.devices.empty())
        config_.devices.back().appName = at;
}

void ConfigBuilder::broker(int place, const BrokerUrl& broker)
{
    if (fault_)
        return;
    // Repeats the host check because a caller may pass a BrokerUrl that never went through
    // brokerUrlOf.
    if (broker.host.empty() || !plainHost(broker.host) || broker.port == 0)
        return fail(place, "broker",
            "'" + std::string(broker.tls ? "mqtts://" : "mqtt://")
                + formatHostPort(broker.host, broker.port)
                + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    brokerPlace_ = place;
    config_.broker = broker;
}

void ConfigBuilder::mqttNumber(int place, const std::string& key, long long value)
{
    if (fault_)
        return;
    const NumberKey* n = numberKey(key);
    if (!n)
        return fail(place, key, "not a number's key");
    // Compared as long long before the cast: 4294967297 cut down to a 32-bit int would be 1 and
    // pass as an interval.
    if (value < n->lo || value > n->hi)
        return fail(place, key, numberProblem(*n, std::to_string(value)));
    config_.*(n->field) = static_cast<int>(value);
    keyPlaces_[key] = place;
}

void ConfigBuilder::mqttKey(int no, const std::string& key, const std::string& value)
{
    if (fault_)
        return;
    if (key == "broker") {
        const std::optional<BrokerUrl> url = brokerUrlOf(value);
        if (!url)
            return fail(
                no, "broker", "'" + value + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
        return broker(no, *url);
    }
    // Both return true when the key is theirs, even if they refused its value, so a bad topic is
    // not reported as an unknown key as well.
    if (mqttText(no, key, value) || mqttTopic(no, key, value))
        return;
    if (const NumberKey* n = numberKey(key)) {
        const auto v = integerIn(value, n->lo, n->hi);
        if (!v)
            return fail(no, key, numberProblem(*n, value));
        config_.*(n->field) = *v;
        keyPlaces_[key] = no;
        return;
    }
    fail(no, key,
        "unknown key in [mqtt] (known: broker, username, password_file, ca_file, cert_file, "
        "key_file, client_id, base_topic, discovery_prefix, interval, heartbeat, "
        "offline_after)");
}

// Whether `key` is one of the keys that take any text.
bool ConfigBuilder::mqttText(int no, const std::string& key, const std::string& value)
{
    const struct {
        const char* key;
        std::string BridgeConfig::*field;
    } kTexts[] = {
        { "username", &BridgeConfig::username },
        { "password_file", &BridgeConfig::passwordFile },
        { "ca_file", &BridgeConfig::caFile },
        { "cert_file", &BridgeConfig::certFile },
        { "key_file", &BridgeConfig::keyFile },
        { "client_id", &BridgeConfig::clientId },
    };
    // The texts are stored unchecked; finish judges those that depend on others and takes an empty
    // one as not given.
    for (const auto& t : kTexts) {
        if (key == t.key) {
            config_.*(t.field) = value;
            keyPlaces_[key] = no;
            return true;
        }
    }
    return false;
}

// Whether `key` is one of the topics.
bool ConfigBuilder::mqttTopic(int no, const std::string& key, const std::string& value)
{
    if (key == "base_topic") {
        if (!validTopicPrefix(value))
            fail(no, key,
                "must be a topic without '+', '#', '$', empty levels or a '/' at either end");
        else
            config_.baseTopic = value;
        return true;
    }
    if (key == "discovery_prefix") {
        // Unlike base_topic, this one may be empty.
        if (!value.empty() && !validTopicPrefix(value))
            fail(no, key,
                "must be empty or a topic without '+', '#', '$', empty levels or a '/' at "
                "either end");
        else
            config_.discoveryPrefix = value;
        return true;
    }
    return false;
}

void ConfigBuilder::deviceKey(int no, const std::string& key, const std::string& value)
{
    if (fault_)
        return;
    // back() needs a device in the list. A refused one has set fault_, so the test above returns
    // before this line.
    DeviceConfig& d = config_.devices.back();
    if (key == "address") {
        const Result<HostPort> at = parseDeviceAddress(value);
        if (!at)
            return fail(no, key, "'" + value + "' is not HOST[:PORT]: it " + at.message());
        if (!plainHost(at->host))
            return fail(no, key, "'" + value + "' is not HOST[:PORT]");
        d.host = at->host;
        d.port = at->port;
        return;
    }
    if (key == "name") {
        d.name = value;
        return;
    }
    if (const std::optional<SensorKey> sensorKey = sensorKeyOf(d.kind, key))
        return sensorOption(no, sensorKey->k, sensorKey->option, value);
    fail(no, key,
        "unknown key in a [" + std::string(deviceKindName(d.kind))
            + ":ID] section (known: " + bridgeKeysOf(d.kind).known + ")");
}

// Numbers sensors from 1 as the keys do, while the array starts at 0: sensor3 is sensors[2]. The
// caller must keep k within 1 to kMeterSensors, as it is not tested here.
void ConfigBuilder::sensorOption(int no, int k, const std::string& option, const std::string& value)
{
    if (fault_)
        return;
    DeviceConfig& d = config_.devices.back();
    const std::string key = "sensor" + std::to_string(k) + "." + option;
    SensorOptions& s = d.sensors[static_cast<size_t>(k - 1)];
    // Unit and device class are only stored: whether they suit each other is known once both are
    // in, and they may come in either order.
    if (option == "unit") {
        s.unit = value;
    } else if (option == "device_class") {
        s.deviceClass = value;
    } else if (option == "state_class") {
        if (!isKnownStateClass(value))
            return fail(
                no, key, "'" + value + "' is not one of measurement, total, total_increasing");
        s.stateClass = value;
    } else if (option == "precision") {
        const auto p = integerIn(value, 0, kMaxPrecision);
        if (!p)
            return fail(no, key,
                "'" + value + "' is not a whole number from 0 to " + std::to_string(kMaxPrecision));
        // The optional tells a given 0 from no precision at all.
        s.precision = *p;
    } else {
        return fail(
            no, key, "unknown key (a sensor takes unit, device_class, state_class, precision)");
    }
    // Reached only by accepted options. finish puts together the same key, as in 'a.sensor3.unit',
    // so the two spellings must change together.
    sensorPlaces_[d.id + "." + key] = no;
}

// Fills in the defaults that depend on other values and makes the checks across keys: the devices
// in their order first, then the broker and login, then the times. It returns at the first fault,
// so one run reports one mistake.
void ConfigBuilder::finish(int lastLine)
{
    if (fault_)
        return;
    BridgeConfig& c = config_;
    // A device section ends at the next header or the end of the file; its checks run then.
    for (DeviceConfig& d : c.devices) {
        // A missing address has no line of its own, so the fault points at the section's header.
        if (d.host.empty())
            return fail(d.line, "address",
                std::string("missing in [") + deviceKindName(d.kind) + ":" + d.id + "]");
        if (d.name.empty())
            d.name = d.id;
        for (size_t k = 0; k < d.sensors.size(); ++k) {
            const SensorOptions& s = d.sensors[k];
            // The 'measurement' is for this check alone; the stored state class stays empty, so it
            // can still be told from one that was given.
            const auto check = checkSensorOptions(
                s.deviceClass, s.unit, s.stateClass.empty() ? "measurement" : s.stateClass);
            if (!check) {
                const SensorFault& fault = check.failure();
                // The line of the key at fault, or of the device class it does not suit.
                const std::string prefix = d.id + ".sensor" + std::to_string(k + 1) + ".";
                const auto at = sensorPlaces_.find(prefix + fault.key);
                const int line = at != sensorPlaces_.end() ? at->second
                                                           : sensorPlaces_[prefix + "device_class"];
                return fail(
                    line, "sensor" + std::to_string(k + 1) + "." + fault.key, fault.problem);
            }
        }
    }
    if (c.devices.empty())
        return fail(std::max(lastLine, 1), "",
            "no device: add a " + joinDeviceKindNames("[", ":ID]", ", ", " or ") + " section");
    if (!c.broker.tls) {
        for (const char* key : { "ca_file", "cert_file", "key_file" }) {
            const std::string& v = key[0] == 'c' && key[1] == 'a' ? c.caFile
                : key[1] == 'e'                                   ? c.certFile
                                                                  : c.keyFile;
            if (!v.empty())
                return fail(keyPlaces_[key], key, "needs a TLS broker (mqtts://), the broker",
                    brokerPlace_, " is mqtt://");
        }
    }
    // True when just one of the two is given; the fault then points at the one that is there,
    // since the other has no line.
    if (c.certFile.empty() != c.keyFile.empty())
        return fail(keyPlaces_[c.certFile.empty() ? "key_file" : "cert_file"],
            c.certFile.empty() ? "key_file" : "cert_file", "cert_file and key_file go together");
    if (!c.passwordFile.empty() && c.username.empty())
        return fail(keyPlaces_["password_file"], "password_file", "needs a username");
    // Without the key, the lookup adds an entry of 0, which stands for no line.
    c.passwordFileLine = keyPlaces_["password_file"];
    // Equal values pass. An interval of 1000 with the default heartbeat of 900 fails though no
    // heartbeat was written, so the fault then points at the interval's line. The two defaults,
    // 900 and 5, pass, so at least one of the keys has a place here.
    if (c.heartbeat < c.interval)
        return fail(
            keyPlaces_.count("heartbeat") ? keyPlaces_["heartbeat"] : keyPlaces_["interval"],
            "heartbeat", "shorter than the interval (" + std::to_string(c.interval) + " s)");
}
