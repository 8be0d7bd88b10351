// What the bridge asks Home Assistant's Supervisor when it runs as an App: the MQTT broker and its
// credentials, over the Supervisor's HTTP API with the App's token.
#pragma once

#include "mqtt/AppOptions.h"
#include "mqtt/Config.h"

#include <string>
#include <string_view>

inline constexpr const char* kAppOptionsPath = "/data/options.json";
inline constexpr const char* kSupervisorAddress = "supervisor:80";
// Tests point these at files and a fake Supervisor on loopback.
inline constexpr const char* kAppOptionsEnv = "QUORIX4600_APP_OPTIONS";
inline constexpr const char* kSupervisorEnv = "QUORIX4600_SUPERVISOR";
inline constexpr int kSupervisorTimeoutMs = 10000;
inline constexpr size_t kMaxSupervisorAnswer = 1 << 20;

// Whether the bridge runs as an App: the Supervisor gave it a token and wrote its options.
bool runsAsApp();

// The App's options as the Supervisor wrote them: root's, mode 0600.
Result<std::string> readAppOptions();

// The App's configuration: its options and the broker the Supervisor names, with the broker's
// password; neither it nor the token is in any message.
AppConfigResult loadAppConfig(const std::string& options);

// The body of a whole HTTP/1.x answer (read to the connection's end) when its status is 200, else
// an error text naming the status.
Result<std::string> supervisorAnswerBody(std::string_view raw);

// The request for `path`: HTTP/1.0, so that the answer ends with the connection and is not chunked.
std::string supervisorRequest(
    const std::string& host, const std::string& path, const std::string& token);
