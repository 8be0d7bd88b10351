// The exporter's endpoints on cpp-httplib.
#pragma once

#include "exporter/Exporter.h"
#include "exporter/WebSettings.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}

class ExporterServer {
public:
    // Workers are started as requests need them, up to this many; beyond that requests queue.
    // Sized so that probes waiting for a slot leave workers for /metrics and /-/healthy.
    static int maxWorkers(int maxProbes) { return 2 * maxProbes + 32; }

    // `web` null: plain HTTP, no users. With its TLS settings every endpoint is HTTPS only.
    ExporterServer(Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web = {});
    ~ExporterServer();

    // The next connections and requests use `web`; "" when done, else why not (TLS cannot be
    // switched on or off while serving).
    std::string reload(std::shared_ptr<const WebSettings> web);

    // The port bound (the chosen one for port 0), or -1 with the reason in `error`.
    int bind(const std::string& host, int port, std::string& error);
    // Serves until stop(); false when it could not.
    bool run();
    // From any thread.
    void stop();

private:
    void answer(const httplib::Request& req, httplib::Response& res);
    std::shared_ptr<const WebSettings> web() const;

    Exporter& exporter_;
    mutable std::mutex webMutex_;
    std::shared_ptr<const WebSettings> web_;
    std::unique_ptr<TlsSwitch> tls_;
    std::unique_ptr<httplib::Server> server_;
    int listenFd_ = -1;
};
