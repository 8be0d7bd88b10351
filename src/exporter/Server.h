// The exporter's endpoints on libevent's HTTP server: event loops, one a thread, share the
// listening socket, and each holds its connections, idle kept-alive ones included, and runs their
// probes as fibers, so that neither an open connection nor a probe costs a thread and a slow
// device holds only its own probe. A password not yet checked is checked on a pool of workers,
// with the request it came with.
#pragma once

#include "exporter/Exporter.h"
#include "exporter/Limits.h"
#include "exporter/WebSettings.h"
#include "service/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct ServerSettings {
    static constexpr int kDefaultMaxConnections = exporter_limits::kDefaultMaxConnections;
    static constexpr std::chrono::milliseconds kDefaultFirstByteTimeout
        = exporter_limits::kFirstByteTimeout;

    int threads = 1; // event loops
    int maxConnections = kDefaultMaxConnections;
    std::chrono::milliseconds firstByteTimeout = kDefaultFirstByteTimeout; // TLS only
    // One line, without its line feed; none when empty.
    std::function<void(const std::string&)> log;
};

class ExporterServer {
public:
    // Workers are started as requests with new passwords need them, up to this many; beyond that
    // such requests queue. Sized so that probes waiting for a slot leave workers for the ones
    // that hold one.
    static int maxWorkers(int maxProbes) { return 2 * maxProbes + 32; }

    // `web` null: plain HTTP, no users. With its TLS settings every endpoint is HTTPS only. The
    // probes at once are the exporter's own (ExporterConfig::maxProbes).
    ExporterServer(Exporter& exporter, ServerSettings settings = {},
        std::shared_ptr<const WebSettings> web = {});
    // Waits for the requests its workers are answering; the ones queued for a worker go unanswered.
    ~ExporterServer();

    // The port bound (the chosen one for port 0), or why not.
    Result<int> bind(const std::string& host, int port);
    // Serves on every loop until stop(); the failure when it could not.
    Result<> run();
    // From any thread.
    void stop();
    // The next connections and requests on every loop use `web`; a request already in keeps the
    // settings it came in with. Fails when TLS would be switched on or off while serving.
    Result<> reload(std::shared_ptr<const WebSettings> web);

private:
    struct Impl;
    struct Loop;
    std::unique_ptr<Impl> impl_;
};
