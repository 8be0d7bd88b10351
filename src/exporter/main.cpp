// quorix4600-exporter: sensor meters and RF gateways as Prometheus metrics, one device a scrape.
#include "exporter/Exporter.h"
#include "exporter/Options.h"
#include "exporter/Server.h"
#include "exporter/WebSettings.h"
#include "service/HostPort.h"
#include "service/ServiceRun.h"

#include <chrono>
#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>

namespace {

const ProgramInfo kProgram { "quorix4600-exporter", QUORIX_VERSION, &usageText };
const ServiceLog logLine { kProgram.name };

// Blocks of a few hundred kilobytes (a TLS connection's buffers, say) are kept in the heap for
// the next one rather than mapped, or given back, and faulted in again each time.
constexpr int kHeapMmapThreshold = 1 << 20;
constexpr int kHeapTrimThreshold = 16 << 20;
// Each thread (a loop, a bcrypt worker) would get a heap arena of its own, each keeping up to the
// trim threshold of what it freed: two arenas serve them all.
constexpr int kHeapArenas = 2;

// Running probes may hold their device up to the deadline; a stop does not wait for them.
constexpr int kStopGraceMs = 500;

// Each connection Prometheus keeps open is a descriptor: the soft limit of 1024 is the system's
// default, not what the exporter needs.
void raiseDescriptorLimit()
{
    if (rlimit files {};
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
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

std::string listeningLine(const ExporterOptions& options, int port, const WebSettings* web)
{
    const bool tls = web && web->tls;
    return std::string("listening on ") + (tls ? "https://" : "http://")
        + formatHostPort(options.listenHost, static_cast<uint16_t>(port)) + " (probes may reach "
        + options.allow.text() + ")"
        + (web && web->auth.required() ? ", basic authentication required" : "");
}

ExitCode serve(const ExporterOptions& options)
{
    raiseDescriptorLimit();
    ::mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    ::mallopt(M_ARENA_MAX, kHeapArenas);
    SignalThread signals { SIGTERM, SIGINT, SIGHUP };

    std::shared_ptr<const WebSettings> web;
    if (!options.webConfigFile.empty()) {
        auto loaded = loadWebSettings(options.webConfigFile);
        if (!loaded) {
            logLine(loaded.message());
            return ExitCode::BadInput;
        }
        web = std::move(loaded).value();
    }

    ExporterConfig config;
    config.allow = options.allow;
    config.maxProbes = options.maxProbes;
    config.log = logLine;
    Exporter exporter(config);
    ServerSettings settings;
    settings.threads = options.threads > 0 ? options.threads : usableCores();
    settings.maxConnections = options.maxConnections;
    settings.log = logLine;
    ExporterServer server(exporter, settings, web);

    const Result<int> port = server.bind(options.listenHost, options.listenPort);
    if (!port) {
        logLine("cannot listen on "
            + formatHostPort(options.listenHost, static_cast<uint16_t>(options.listenPort)) + ": "
            + port.message());
        return ExitCode::Failed;
    }
    logLine(listeningLine(options, *port, web.get()));

    signals.start([&server, &options](int signal) {
        if (signal == SIGHUP)
            return reloadWebConfig(server, options.webConfigFile);
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopGraceMs));
        exitNow(ExitCode::Ok);
    });
    const Result<> served = server.run();
    if (!served)
        logLine("stopped serving: " + served.message());
    exitNow(served ? ExitCode::Ok : ExitCode::Failed);
}

} // namespace

int main(int argc, char** argv)
{
    return runService(kProgram, argc, argv, &parseOptions, &serve);
}
