// The bridge's configuration file: an INI file in UTF-8, read into plain values. Every mistake
// is reported with the file, the line and the key, and an unknown section or key is one.
#pragma once

#include "service/Result.h"
#include "views/DevicePoll.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The configuration of this install's prefix: /etc for /usr, as the package installs it.
#ifndef QUORIX_CONFIG_PATH
#define QUORIX_CONFIG_PATH "/etc/quorix4600-mqtt.conf"
#endif
inline constexpr const char* kDefaultConfigPath = QUORIX_CONFIG_PATH;
inline constexpr uint16_t kMqttPort = 1883, kMqttsPort = 8883;
inline constexpr int kMinInterval = 1, kMaxInterval = 3600;
inline constexpr size_t kMaxDeviceIdLength = 32;
// An ID that the bridge's own device takes in the hub and in the topics.
inline constexpr const char* kBridgeId = "bridge";

struct SensorOptions {
    std::string unit; // empty: none
    std::string deviceClass; // empty: none
    std::string stateClass; // empty: the unit's (UnitClasses.h), or measurement
    std::optional<int> precision;
};

struct DeviceConfig {
    DeviceKind kind = DeviceKind::Meter;
    std::string id; // [a-z0-9_-]{1,32}
    std::string host; // ASCII, an IPv6 address without its brackets
    uint16_t port = 80;
    std::string name; // UTF-8; the ID when not given
    std::array<SensorOptions, kMeterSensors> sensors {};
    int line = 0; // of its section header
    std::string appName; // "devices[2]" when the App's options gave it; empty: the file
};

struct BrokerUrl {
    bool tls = false;
    std::string host;
    uint16_t port = 1883;
};

struct BridgeConfig {
    BrokerUrl broker { false, "127.0.0.1", 1883 };
    std::string username;
    std::string passwordFile; // a path, or a bare name: the credential of that name (systemd)
    int passwordFileLine = 0;
    std::string caFile, certFile, keyFile;
    std::string clientId; // empty: defaultClientId(host name, base topic)
    std::string baseTopic = "quorix4600";
    std::string discoveryPrefix = "homeassistant";
    int interval = 5;
    int heartbeat = 900;
    int offlineAfter = 3;
    std::vector<DeviceConfig> devices;
};

// What is wrong, where: the place of the value at fault (0: none), its key as the file writes
// it, and the problem. A problem that points at another value reads
// `problem` + the words for `related` + `rest` ("... already taken" + " on line 4" + "").
struct ConfigFault {
    int place = 0;
    std::string key;
    std::string problem;
    std::optional<int> related;
    std::string rest;
};

// The configuration, or what is wrong with it: "FILE:LINE: key: what is wrong".
using ConfigResult = Result<BridgeConfig>;

// The text of a configuration file read line by line: the configuration, or the fault with its
// line as its place.
Result<BridgeConfig, ConfigFault> readConfigLines(std::string_view text);

// Reads the text of a configuration file; `fileName` only names it in messages. Touches nothing
// else: the password file is checked by loadConfig.
ConfigResult parseConfig(std::string_view text, const std::string& fileName);

// Reads the file, then checks that the password file can be read and is not readable by others.
ConfigResult loadConfig(const std::string& path);

// Where the password is read from: `passwordFile` itself when it holds a '/'; else the
// credential of that name in $CREDENTIALS_DIRECTORY, as systemd's LoadCredential= passes it;
// outside systemd, /etc/credstore's (where systemd reads it from) when there is one, else the
// file of that name in the working folder.
std::string credentialPath(const std::string& passwordFile);

// The password: the file's first line without its line end; "PATH: why not" when it cannot be
// read.
Result<std::string> readPasswordFile(const std::string& path);
