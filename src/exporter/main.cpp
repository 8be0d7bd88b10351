// quorix4600-exporter: sensor meters and RF gateways as Prometheus metrics, one device a scrape.
#include "exporter/Exporter.h"
#include "exporter/Options.h"
#include "exporter/Server.h"
#include "exporter/WebSettings.h"

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex logMutex;

void logLine(const std::string& line)
{
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "quorix4600-exporter: %s\n", line.c_str());
    std::fflush(stderr);
}

// Blocks of a few hundred kilobytes (a TLS connection's buffers, say) are kept in the heap for
// the next one rather than mapped, or given back, and faulted in again each time.
constexpr int kHeapMmapThreshold = 1 << 20;
constexpr int kHeapTrimThreshold = 16 << 20;

// Running probes may hold their device up to the deadline; a stop does not wait for them.
constexpr int kStopGraceMs = 500;

[[noreturn]] void exitNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// A bad file keeps the settings being served, and says why.
void reloadWebConfig(ExporterServer& server, const std::string& path)
{
    if (path.empty()) {
        logLine("SIGHUP: no --web.config.file to read again");
        return;
    }
    auto loaded = loadWebSettings(path);
    if (!loaded) {
        logLine("SIGHUP: keeping the settings being served: " + loaded.message());
        return;
    }
    const Result<> reloaded = server.reload(std::move(loaded).value());
    if (!reloaded)
        logLine("SIGHUP: keeping the settings being served: " + reloaded.message());
    else
        logLine("SIGHUP: read " + path + " again");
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
        std::printf("quorix4600-exporter %s\n", QUORIX_VERSION);
        return 0;
    }
    if (const auto* e = std::get_if<UsageError>(&parsed)) {
        std::fprintf(
            stderr, "quorix4600-exporter: %s\n%s", e->message.c_str(), usageText(argv[0]).c_str());
        return 2;
    }
    const auto& options = std::get<ExporterOptions>(parsed);
    // Each connection Prometheus keeps open is a descriptor: the soft limit of 1024 is the
    // system's default, not what the exporter needs.
    if (rlimit files {};
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);

    // The signals go to one thread that stops the server or reads the web configuration again;
    // every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<const WebSettings> web;
    if (!options.webConfigFile.empty()) {
        auto loaded = loadWebSettings(options.webConfigFile);
        if (!loaded) {
            logLine(loaded.message());
            return 1;
        }
        web = std::move(loaded).value();
    }

    ExporterConfig config;
    config.allow = options.allow;
    config.maxProbes = options.maxProbes;
    config.log = logLine;
    Exporter exporter(config);
    ExporterServer server(exporter, options.maxProbes, web);

    const Result<int> port = server.bind(options.listenHost, options.listenPort);
    if (!port) {
        logLine("cannot listen on " + options.listenHost + ":" + std::to_string(options.listenPort)
            + ": " + port.message());
        return 1;
    }
    const bool v6 = options.listenHost.find(':') != std::string::npos;
    const bool tls = web && web->tls;
    logLine(std::string("listening on ") + (tls ? "https://" : "http://")
        + (v6 ? "[" + options.listenHost + "]" : options.listenHost) + ":" + std::to_string(*port)
        + " (probes may reach " + options.allow.text() + ")"
        + (web && web->auth.required() ? ", basic authentication required" : ""));

    std::thread([&server, &options, signals] {
        while (true) {
            int signal = 0;
            sigwait(&signals, &signal);
            if (signal == SIGHUP) {
                reloadWebConfig(server, options.webConfigFile);
                continue;
            }
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopGraceMs));
            exitNow(0);
        }
    }).detach();

    const bool served = server.run();
    exitNow(served ? 0 : 1);
}
