// The bridge run as a Home Assistant App: its configuration from the App's options
// (/data/options.json, which the Supervisor writes from the user's form) and the broker the
// Supervisor names (GET /services/mqtt). Pure functions over the two JSON texts.
#pragma once

#include "mqtt/Config.h"

#include <string>
#include <string_view>

struct AppConfig {
    BridgeConfig config;
    std::string password; // the broker's, from the Supervisor; never logged
};

using AppConfigResult = Result<AppConfig>;

// The configuration from the options and the Supervisor's answer to GET /services/mqtt
// ({"result": "ok", "data": {"host", "port", "ssl", "username", "password", ...}}). A mistake is
// reported with the option's name ("devices[2].address: ..."), one in the answer with the
// Supervisor's name for it.
AppConfigResult appConfig(std::string_view optionsJson, std::string_view mqttServiceJson);
