// quorix4600-mqtt: sensor meters and RF gateways on an MQTT broker, found by the hub by itself.
#include "mqtt/Bridge.h"
#include "mqtt/Config.h"
#include "mqtt/Options.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex logMutex;

void logLine(const std::string& line)
{
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "quorix4600-mqtt: %s\n", line.c_str());
    std::fflush(stderr);
}

// Each poll thread would get a heap arena of its own, each keeping what its polls freed: two
// arenas keep the bridge's memory small at little cost, the polls spending their time waiting.
constexpr int kHeapArenas = 2;

// A stop publishes `offline` and ends within a second, whatever a poll or the broker does.
constexpr std::chrono::milliseconds kStopLimit { 900 };

[[noreturn]] void exitNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseOptions(argc, argv);
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::fputs(usageText(argv[0]).c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(parsed)) {
        std::printf("quorix4600-mqtt %s\n", QUORIX_VERSION);
        return 0;
    }
    if (const auto* e = std::get_if<UsageError>(&parsed)) {
        std::fprintf(
            stderr, "quorix4600-mqtt: %s\n%s", e->message.c_str(), usageText(argv[0]).c_str());
        return 2;
    }
    const auto& options = std::get<BridgeOptions>(parsed);
    ConfigResult loaded = loadConfig(options.configPath);
    if (!loaded) {
        logLine(loaded.message());
        return 2;
    }
    if (options.checkOnly) {
        std::printf("%s: configuration OK\n", options.configPath.c_str());
        return 0;
    }
    BridgeConfig config = std::move(loaded).value();
    std::string password;
    if (!config.passwordFile.empty()) {
        auto read = readPasswordFile(config.passwordFile);
        if (!read) {
            logLine(read.message());
            return 2;
        }
        password = std::move(read).value();
    }
    if (config.clientId.empty())
        config.clientId = "quorix4600-mqtt-" + hostName();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    ::mallopt(M_ARENA_MAX, kHeapArenas);

    const size_t devices = config.devices.size();
    const std::string broker = std::string(config.broker.tls ? "mqtts://" : "mqtt://")
        + config.broker.host + ":" + std::to_string(config.broker.port);
    const int interval = config.interval;
    try {
        Bridge bridge(std::move(config), std::move(password), QUORIX_VERSION, logLine);
        std::promise<void> finished;
        auto done = finished.get_future();
        std::thread([&bridge, &done, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            bridge.stop();
            done.wait_for(kStopLimit);
            exitNow(0);
        }).detach();
        logLine("polling " + std::to_string(devices) + " devices every " + std::to_string(interval)
            + " s for the broker " + broker);
        bridge.run();
        finished.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception& e) {
        logLine(e.what());
        exitNow(1);
    }
    exitNow(0);
}
