// The exporter's endpoints without the HTTP server: a request's method, path and parameters in,
// the status and body out. Safe to call from many threads at once.
#pragma once

#include "exporter/AllowList.h"
#include "exporter/ExporterMetrics.h"
#include "exporter/Probe.h"
#include "exporter/ProbeSlots.h"

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct ExporterConfig {
    AllowList allow = *AllowList::parse(AllowList::kDefault);
    int maxProbes = exporter_limits::kDefaultMaxProbes;
    // How long a probe request waits for a free slot before it is answered 503.
    int slotWaitMs = 1000;
    PollSettings probe;
    // The targets whose last logged failure is remembered; past this the oldest are forgotten.
    size_t failureLogTargets = 10000;
    // One line, without its line feed; stderr in the program.
    std::function<void(const std::string&)> log;
};

// Whether the client of a request still waits for its answer.
enum class Client { Waiting, Gone };

struct ExporterRequest {
    std::string method; // "GET" or "HEAD"; anything else is answered 405
    std::string path;
    std::function<std::optional<std::string>(const std::string&)> param;
    std::optional<std::string> scrapeTimeout; // X-Prometheus-Scrape-Timeout-Seconds
    // When the server took the request in: the time it waited since comes off its deadline, and
    // one that waited past its scrape time-out is dropped unprobed. None: it is just in.
    std::optional<std::chrono::steady_clock::time_point> arrived = {};
    // Asked once a probe holds its slot, before it reaches its device; empty: always waiting.
    std::function<Client()> client = {};
};

// Whether a reply goes to its client or its connection is closed without one.
enum class Delivery { Send, Close };

struct ExporterReply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Delivery delivery = Delivery::Send;
};

// Logs a target's failures at most once in this long.
inline constexpr std::chrono::seconds kFailureLogInterval { 60 };

class Exporter {
public:
    static constexpr int kMaxProbesLimit = ProbeSlots::kMaxSlots;

    explicit Exporter(ExporterConfig config);

    ExporterReply handle(const ExporterRequest& request);
    const ExporterMetrics& metrics() const { return metrics_; }
    ExporterMetrics& metrics() { return metrics_; }
    // Probes at once: the slots, and what the server runs before it queues.
    int maxProbes() const { return config_.maxProbes; }
    // The 503 of a probe that finds no slot, counted; for a server that refuses before a probe.
    ExporterReply busy();
    // A probe request closed without an answer, counted.
    ExporterReply dropped(Drop why);

private:
    ExporterReply probe(const ExporterRequest& request);
    void logFailure(const ProbeTarget& target, const PollFailure& failure);

    ExporterConfig config_;
    ExporterMetrics metrics_;
    ProbeSlots slots_;
    struct LoggedTarget {
        std::string key;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex logMutex_;
    std::list<LoggedTarget> logged_; // the one logged longest ago first
    std::unordered_map<std::string, std::list<LoggedTarget>::iterator> loggedByKey_;
};

// The landing page: what it is, a link to /metrics, a form that runs a probe.
std::string landingPage();
