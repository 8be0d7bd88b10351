#include "mqtt/Config.h"

#include "mqtt/HomeAssistant.h"
#include "mqtt/KindParts.h"
#include "service/CappedFile.h"
#include "service/HostPort.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A configuration file is a few kilobytes; anything far past that is not one.
constexpr size_t kMaxConfigBytes = 4 << 20;
constexpr size_t kMaxPasswordBytes = 4096;
// Where systemd's LoadCredential= reads a credential from.
constexpr const char* kCredentialStore = "/etc/credstore";
constexpr int kMaxPrecision = 15;
constexpr int kMaxOfflineAfter = 1000;
constexpr int kMaxHeartbeat = 7 * 24 * 3600;

struct LineFault {
    int line;
    std::string key;
    std::string problem;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool hasControl(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A value: a double-quoted text taken as it stands, or the text up to a ';' or '#' that follows
// a blank (so "Meter #2" needs quotes). nullopt when a quote is not closed or text follows it.
std::optional<std::string> valueOf(std::string_view raw)
{
    raw = trimmed(raw);
    if (!raw.empty() && raw.front() == '"') {
        const size_t close = raw.find('"', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = trimmed(raw.substr(close + 1));
        if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
            return std::nullopt;
        return std::string(raw.substr(1, close - 1));
    }
    if (!raw.empty() && (raw.front() == ';' || raw.front() == '#'))
        return std::string();
    for (size_t i = 1; i < raw.size(); ++i) {
        if ((raw[i] == ';' || raw[i] == '#') && isBlank(raw[i - 1]))
            return std::string(trimmed(raw.substr(0, i)));
    }
    return std::string(raw);
}

std::optional<int> integerIn(std::string_view text, int lo, int hi)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < lo || v > hi)
        return std::nullopt;
    return v;
}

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
    return asciiPrintable(host) && host.find_first_of("/?#@[]") == std::string::npos;
}

// "[mqtt], [meter:ID], [gateway:ID]" with `last` before the last one.
std::string sectionList(std::string_view last)
{
    return "[mqtt], " + joinDeviceKindNames("[", ":ID]", ", ", last);
}

// A topic level text for MQTT publishing: no wildcards, no empty level, no NUL.
bool validTopicPrefix(std::string_view t)
{
    if (t.empty() || t.front() == '/' || t.back() == '/' || t.find("//") != std::string_view::npos)
        return false;
    return t.find_first_of("+#$") == std::string_view::npos && !hasControl(t);
}

class Reader {
public:
    explicit Reader(std::string fileName)
        : file_(std::move(fileName))
    {
    }

    ConfigResult read(std::string_view text)
    {
        if (text.size() > kMaxConfigBytes)
            return Failure { file_ + ": larger than " + std::to_string(kMaxConfigBytes >> 20)
                + " MiB: not a configuration file" };
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        int lineNo = 0;
        size_t from = 0;
        while (from < text.size() && !failure_) {
            size_t to = text.find('\n', from);
            if (to == std::string_view::npos)
                to = text.size();
            std::string_view line = text.substr(from, to - from);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++lineNo;
            readLine(lineNo, line);
            from = to + 1;
        }
        if (!failure_)
            finish(lineNo);
        if (failure_)
            return Failure { file_ + ":" + std::to_string(failure_->line) + ": "
                + (failure_->key.empty() ? "" : failure_->key + ": ") + failure_->problem };
        return config_;
    }

private:
    enum class Section { None, Mqtt, Device };

    void fail(int line, std::string key, std::string problem)
    {
        if (!failure_)
            failure_ = LineFault { line, std::move(key), std::move(problem) };
    }

    void readLine(int no, std::string_view line)
    {
        if (!validUtf8(line))
            return fail(no, "", "not UTF-8 text");
        const std::string_view t = trimmed(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            return;
        if (t.front() == '[')
            return readSection(no, t);
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos)
            return fail(no, std::string(trimmed(t.substr(0, 40))), "not a 'key = value' line");
        const std::string key(trimmed(t.substr(0, eq)));
        if (key.empty())
            return fail(no, "", "a value without a key");
        const auto value = valueOf(t.substr(eq + 1));
        if (!value)
            return fail(no, key, "a quoted value must end with '\"' and only a comment may follow");
        if (hasControl(*value))
            return fail(no, key, "control characters in the value");
        if (section_ == Section::None)
            return fail(no, key, "a key before the first section (" + sectionList(" or ") + ")");
        const std::string scope = sectionName_ + "." + key;
        if (!seenKeys_.insert(scope).second)
            return fail(no, key, "given twice in [" + sectionName_ + "]");
        if (section_ == Section::Mqtt)
            readMqttKey(no, key, *value);
        else
            readDeviceKey(no, key, *value);
    }

    void readSection(int no, std::string_view t)
    {
        size_t close = t.find(']');
        if (close == std::string_view::npos)
            return fail(no, "", "a section header must end with ']'");
        const std::string_view rest = trimmed(t.substr(close + 1));
        if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
            return fail(no, "", "text after the section header");
        const std::string name(trimmed(t.substr(1, close - 1)));
        if (!seenSections_.insert(name).second)
            return fail(no, "[" + name + "]", "section given twice");
        sectionName_ = name;
        if (name == "mqtt") {
            section_ = Section::Mqtt;
            return;
        }
        const size_t colon = name.find(':');
        const std::string kind = name.substr(0, colon);
        const DeviceKindRow* row = findDeviceKind(kind);
        if (!row || colon == std::string::npos)
            return fail(no, "[" + name + "]", "unknown section (known: " + sectionList(", ") + ")");
        const std::string id = name.substr(colon + 1);
        if (!validId(id))
            return fail(no, "[" + name + "]",
                "the ID '" + id + "' must be 1 to 32 of a-z, 0-9, '_' and '-'");
        if (id == kBridgeId)
            return fail(no, "[" + name + "]",
                std::string("the ID '") + kBridgeId + "' is the bridge's own");
        for (const DeviceConfig& d : config_.devices) {
            if (d.id == id)
                return fail(no, "[" + name + "]",
                    "the ID '" + id + "' is already taken on line " + std::to_string(d.line));
        }
        DeviceConfig d;
        d.kind = row->kind;
        d.id = id;
        d.line = no;
        config_.devices.push_back(std::move(d));
        section_ = Section::Device;
    }

    void readMqttKey(int no, const std::string& key, const std::string& value)
    {
        if (key == "broker") {
            brokerLine_ = no;
            return readBroker(no, value);
        }
        if (readMqttText(no, key, value) || readMqttTopic(no, key, value)
            || readMqttNumber(no, key, value))
            return;
        fail(no, key,
            "unknown key in [mqtt] (known: broker, username, password_file, ca_file, cert_file, "
            "key_file, client_id, base_topic, discovery_prefix, interval, heartbeat, "
            "offline_after)");
    }

    // Whether `key` is one of the keys that take any text.
    bool readMqttText(int no, const std::string& key, const std::string& value)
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
        for (const auto& t : kTexts) {
            if (key == t.key) {
                config_.*(t.field) = value;
                keyLines_[key] = no;
                return true;
            }
        }
        return false;
    }

    // Whether `key` is one of the topics.
    bool readMqttTopic(int no, const std::string& key, const std::string& value)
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

    // Whether `key` is one of the numbers.
    bool readMqttNumber(int no, const std::string& key, const std::string& value)
    {
        const struct {
            const char* key;
            int BridgeConfig::*field;
            int lo, hi;
        } kNumbers[] = {
            { "interval", &BridgeConfig::interval, kMinInterval, kMaxInterval },
            { "heartbeat", &BridgeConfig::heartbeat, 1, kMaxHeartbeat },
            { "offline_after", &BridgeConfig::offlineAfter, 1, kMaxOfflineAfter },
        };
        for (const auto& n : kNumbers) {
            if (key != n.key)
                continue;
            const auto v = integerIn(value, n.lo, n.hi);
            if (!v) {
                fail(no, key,
                    "'" + value + "' is not a whole number from " + std::to_string(n.lo) + " to "
                        + std::to_string(n.hi));
            } else {
                config_.*(n.field) = *v;
                keyLines_[key] = no;
            }
            return true;
        }
        return false;
    }

    void readBroker(int no, const std::string& value)
    {
        BrokerUrl& b = config_.broker;
        std::string_view rest;
        if (value.rfind("mqtt://", 0) == 0) {
            b.tls = false;
            rest = std::string_view(value).substr(7);
        } else if (value.rfind("mqtts://", 0) == 0) {
            b.tls = true;
            rest = std::string_view(value).substr(8);
        } else {
            return fail(
                no, "broker", "'" + value + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
        }
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        const Result<HostPort> at
            = parseHostPort(rest, PortRule { b.tls ? kMqttsPort : kMqttPort, 1 });
        if (!at || !plainHost(at->host))
            return fail(
                no, "broker", "'" + value + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
        b.host = at->host;
        b.port = at->port;
    }

    void readDeviceKey(int no, const std::string& key, const std::string& value)
    {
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
        if (const std::optional<SensorKey> sensorKey = sensorKeyOf(d.kind, key)) {
            SensorOptions& s = d.sensors[static_cast<size_t>(sensorKey->k - 1)];
            const std::string& option = sensorKey->option;
            if (option == "unit") {
                s.unit = value;
            } else if (option == "device_class") {
                s.deviceClass = value;
            } else if (option == "state_class") {
                if (!isKnownStateClass(value))
                    return fail(no, key,
                        "'" + value + "' is not one of measurement, total, total_increasing");
                s.stateClass = value;
            } else if (option == "precision") {
                const auto p = integerIn(value, 0, kMaxPrecision);
                if (!p)
                    return fail(no, key,
                        "'" + value + "' is not a whole number from 0 to "
                            + std::to_string(kMaxPrecision));
                s.precision = *p;
            } else {
                return fail(no, key,
                    "unknown key (a sensor takes unit, device_class, state_class, precision)");
            }
            sensorLines_[d.id + "." + key] = no;
            return;
        }
        fail(no, key,
            "unknown key in a [" + std::string(deviceKindName(d.kind))
                + ":ID] section (known: " + bridgeKeysOf(d.kind).known + ")");
    }

    void finish(int lastLine)
    {
        BridgeConfig& c = config_;
        // A device section ends at the next header or the end of the file; its checks run then.
        for (DeviceConfig& d : c.devices) {
            if (d.host.empty())
                return fail(d.line, "address",
                    std::string("missing in [") + deviceKindName(d.kind) + ":" + d.id + "]");
            if (d.name.empty())
                d.name = d.id;
            for (size_t k = 0; k < d.sensors.size(); ++k) {
                const SensorOptions& s = d.sensors[k];
                const auto check = checkSensorOptions(s.deviceClass, s.unit, s.stateClass);
                if (!check) {
                    const SensorFault& fault = check.failure();
                    // The line of the key at fault, or of the device class it does not suit.
                    const std::string prefix = d.id + ".sensor" + std::to_string(k + 1) + ".";
                    const auto at = sensorLines_.find(prefix + fault.key);
                    const int line = at != sensorLines_.end()
                        ? at->second
                        : sensorLines_[prefix + "device_class"];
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
                    return fail(keyLines_[key], key,
                        "needs a TLS broker (mqtts://), the broker on line "
                            + std::to_string(brokerLine_) + " is mqtt://");
            }
        }
        if (c.certFile.empty() != c.keyFile.empty())
            return fail(keyLines_[c.certFile.empty() ? "key_file" : "cert_file"],
                c.certFile.empty() ? "key_file" : "cert_file",
                "cert_file and key_file go together");
        if (!c.passwordFile.empty() && c.username.empty())
            return fail(keyLines_["password_file"], "password_file", "needs a username");
        c.passwordFileLine = keyLines_["password_file"];
        if (c.heartbeat < c.interval)
            return fail(
                keyLines_.count("heartbeat") ? keyLines_["heartbeat"] : keyLines_["interval"],
                "heartbeat", "shorter than the interval (" + std::to_string(c.interval) + " s)");
    }

    std::string file_;
    BridgeConfig config_;
    std::optional<LineFault> failure_;
    Section section_ = Section::None;
    std::string sectionName_;
    std::set<std::string> seenSections_, seenKeys_;
    std::map<std::string, int> keyLines_, sensorLines_;
    int brokerLine_ = 0;
};

} // namespace

ConfigResult parseConfig(std::string_view text, const std::string& fileName)
{
    return Reader(fileName).read(text);
}

std::string credentialPath(const std::string& passwordFile)
{
    if (passwordFile.find('/') != std::string::npos)
        return passwordFile;
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir)
        return std::string(dir) + "/" + passwordFile;
    // Outside the service: the credential systemd would hand it (a --check from a shell), or
    // else a file of that name in the working folder, as any other program reads a path.
    const std::string stored = std::string(kCredentialStore) + "/" + passwordFile;
    struct stat st { };
    return ::stat(stored.c_str(), &st) == 0 ? stored : passwordFile;
}

Result<std::string> readPasswordFile(const std::string& configured)
{
    const std::string path = credentialPath(configured);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Failure { path + ": cannot read the password file: " + std::strerror(errno) };
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure { path + ": the password file is not a regular file" };
    }
    if (st.st_mode & S_IROTH) {
        ::close(fd);
        return Failure { path
            + ": the password file is readable by others: refusing to start (chmod o-r " + path
            + ")" };
    }
    std::string text(kMaxPasswordBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > kMaxPasswordBytes)
        return Failure { path + ": the password file is longer than "
            + std::to_string(kMaxPasswordBytes) + " bytes" };
    text.resize(got);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

ConfigResult loadConfig(const std::string& path)
{
    const Result<std::string> text = readCappedFile(path, kMaxConfigBytes);
    if (!text)
        return Failure { path + ": cannot read the configuration: " + text.message() };
    ConfigResult result = parseConfig(text.value(), path);
    if (result && !result->passwordFile.empty()) {
        const Result<std::string> password = readPasswordFile(result->passwordFile);
        if (!password)
            return Failure { path + ":" + std::to_string(result->passwordFileLine)
                + ": password_file: " + password.message() };
    }
    return result;
}
