// The exporter's endpoints on libevent's HTTP server: one event loop holds every connection,
// idle kept-alive ones included, and runs the probes as fibers, so that neither an open
// connection nor a probe costs a thread and a slow device holds only its own probe. A password
// not yet checked is checked on a pool of workers, with the request it came with.
#pragma once

#include "exporter/Exporter.h"
#include "exporter/WebSettings.h"
#include "service/Result.h"

#include <memory>
#include <string>

class ExporterServer {
public:
    // Workers are started as requests with new passwords need them, up to this many; beyond that
    // such requests queue. Sized so that probes waiting for a slot leave workers for the ones
    // that hold one.
    static int maxWorkers(int maxProbes) { return 2 * maxProbes + 32; }

    // `web` null: plain HTTP, no users. With its TLS settings every endpoint is HTTPS only.
    ExporterServer(Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web = {});
    // Waits for the requests its workers are answering; the ones queued for a worker go unanswered.
    ~ExporterServer();

    // The port bound (the chosen one for port 0), or why not.
    Result<int> bind(const std::string& host, int port);
    // Serves until stop(); false when it could not.
    bool run();
    // From any thread.
    void stop();
    // The next connections and requests use `web`; a request already in keeps the settings it
    // came in with. Fails when TLS would be switched on or off while serving.
    Result<> reload(std::shared_ptr<const WebSettings> web);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
