// quorix4600-mqtt: sensor meters and RF gateways on an MQTT broker, found by the hub by itself.
#include "mqtt/Bridge.h"
#include "mqtt/BrokerSettings.h"
#include "mqtt/Config.h"
#include "mqtt/MosquittoClient.h"
#include "mqtt/Options.h"
#include "mqtt/Purge.h"
#include "mqtt/Supervisor.h"
#include "mqtt/Topics.h"
#include "service/Privileges.h"
#include "service/ServiceRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace {

const ProgramInfo kProgram { "quorix4600-mqtt", QUORIX_VERSION, &usageText };
const ServiceLog logLine { kProgram.name };

// Each poll thread would get a heap arena of its own, each keeping what its polls freed: two
// arenas keep the bridge's memory small at little cost, the polls spending their time waiting.
constexpr int kHeapArenas = 2;

// A stop publishes `offline` and ends within a second, whatever a poll or the broker does.
constexpr std::chrono::milliseconds kStopLimit { 900 };

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

// As a Home Assistant App: the App's options, read before root is left, and the broker the
// Supervisor names.
AppConfigResult appConfiguration()
{
    auto options = readAppOptions();
    if (!options)
        return options.failure();
    if (auto left = becomeUserFromEnvironment(); !left)
        return left.failure();
    return loadAppConfig(*options);
}

// The configuration with its password: the App's, or the file's and its password file's.
AppConfigResult loadedConfiguration(const BridgeOptions& options)
{
    if (runsAsApp())
        return appConfiguration();
    ConfigResult loaded = loadConfig(options.configPath);
    if (!loaded)
        return loaded.failure();
    AppConfig out { std::move(loaded).value(), "" };
    if (!out.config.passwordFile.empty()) {
        Result<std::string> read = readPasswordFile(out.config.passwordFile);
        if (!read)
            return read.failure();
        out.password = std::move(read).value();
    }
    return out;
}

// The configuration with its password, or the reason it cannot be had. A user the environment
// names is taken once what only root may read has been read.
AppConfigResult configuration(const BridgeOptions& options)
{
    AppConfigResult loaded = loadedConfiguration(options);
    if (!loaded)
        return loaded;
    // An App has left root already, before asking the Supervisor.
    if (auto left = runsAsApp() ? Result<>(Done {}) : becomeUserFromEnvironment(); !left)
        return left.failure();
    BridgeConfig& config = loaded->config;
    if (config.clientId.empty())
        config.clientId = defaultClientId(hostName(), config.baseTopic);
    return loaded;
}

std::string pollingLine(const BridgeConfig& config)
{
    return "polling " + std::to_string(config.devices.size()) + " devices every "
        + std::to_string(config.interval) + " s for the broker " + brokerNameOf(config.broker);
}

ExitCode purge(const BridgeConfig& config, const std::string& password)
{
    const std::string broker = brokerNameOf(config.broker);
    const Result<size_t> purged = purgeBaseTopic(config, password, makeMosquittoClient);
    if (!purged) {
        logLine("cannot purge the base topic " + config.baseTopic + " on the broker " + broker
            + ": " + purged.message());
        return ExitCode::Failed;
    }
    logLine("cleared " + std::to_string(*purged) + " retained topics of the base topic "
        + config.baseTopic + " on the broker " + broker);
    return ExitCode::Ok;
}

ExitCode serve(const BridgeOptions& options)
{
    auto loaded = configuration(options);
    if (!loaded) {
        logLine(loaded.message());
        return ExitCode::BadInput;
    }
    if (options.action == BridgeAction::Check) {
        std::printf("%s: configuration OK\n", options.configPath.c_str());
        return ExitCode::Ok;
    }
    auto [config, password] = std::move(loaded).value();
    if (options.action == BridgeAction::Purge)
        return purge(config, password);
    SignalThread signals { SIGTERM, SIGINT };
    ::mallopt(M_ARENA_MAX, kHeapArenas);

    const std::string polling = pollingLine(config);
    // What the system raises when the signal thread cannot start; the bridge itself says why it
    // cannot run in its result.
    try {
        Bridge bridge(
            std::move(config), std::move(password), QUORIX_VERSION, logLine, makeMosquittoClient);
        std::promise<void> finished;
        // The signal thread's own copy: it may still wait when this scope ends.
        std::shared_future<void> done = finished.get_future().share();
        signals.start([&bridge, done](int) {
            bridge.stop();
            done.wait_for(kStopLimit);
            exitNow(ExitCode::Ok);
        });
        logLine(polling);
        const Result<> ran = bridge.run();
        finished.set_value();
        if (!ran) {
            logLine(ran.message());
            exitNow(ExitCode::Failed);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception& e) {
        logLine(e.what());
        exitNow(ExitCode::Failed);
    }
    exitNow(ExitCode::Ok);
}

} // namespace

int main(int argc, char** argv)
{
    return runService(kProgram, argc, argv, &parseOptions, &serve);
}
