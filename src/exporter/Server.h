// The exporter's endpoints on cpp-httplib.
#pragma once

#include "exporter/Exporter.h"

#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

class ExporterServer {
public:
    // Workers are started as requests need them, up to this many; beyond that requests queue.
    // Sized so that probes waiting for a slot leave workers for /metrics and /-/healthy.
    static int maxWorkers(int maxProbes) { return 2 * maxProbes + 32; }

    ExporterServer(Exporter& exporter, int maxProbes);
    ~ExporterServer();

    // The port bound (the chosen one for port 0), or -1 with the reason in `error`.
    int bind(const std::string& host, int port, std::string& error);
    // Serves until stop(); false when it could not.
    bool run();
    // From any thread.
    void stop();

private:
    Exporter& exporter_;
    std::unique_ptr<httplib::Server> server_;
    int listenFd_ = -1;
};
