// The parts of the exporter's server that its files share: the server's state and one event
// loop's. Only the server's own files include this.
#pragma once

#include "exporter/AuthBrake.h"
#include "exporter/EventHttp.h"
#include "exporter/Fibers.h"
#include "exporter/LoopListeners.h"
#include "exporter/ProbeQueue.h"
#include "exporter/RateLimiter.h"
#include "exporter/Server.h"
#include "service/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <event2/bufferevent.h>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace server_tuning {

// Probes beyond the slots wait for one; in a burst of them the loop starts this many fibers a
// pass, at a priority below the connections', so that the exporter's own endpoints still answer.
inline constexpr size_t kQueuedStartsAPass = 32;
inline constexpr int kPriorities = 3;
inline constexpr int kQueuedPriority = 2;
// Above the connections' own, so that a new connection is looked at before anything it sends.
inline constexpr int kAdoptPriority = 0;
inline constexpr std::chrono::seconds kRefusalLogInterval { 60 };
// What a TLS connection's buffers reserve for each read, and keep while it idles: libevent's
// 16 KB would be held by every kept-alive connection, where a request takes a few hundred bytes.
inline constexpr ev_ssize_t kTlsReadBytes = 1024;

} // namespace server_tuning

struct ExporterServer::Impl {
    using Clock = std::chrono::steady_clock;

    Impl(Exporter& exporter, ServerSettings settings, std::shared_ptr<const WebSettings> web);
    ~Impl();

    bool ready() const;
    struct Served {
        std::shared_ptr<const WebSettings> web;
        std::shared_ptr<RateLimiter> limiter; // null: no rate_limit
    };
    Served current() const
    {
        std::lock_guard lock(webMutex);
        return { web, limiter };
    }
    void refuseConnection();

    // The members go in the reverse of this order: the workers end their running jobs while the
    // loops, their connections and the queues they hand their answers to are still there.
    Exporter& exporter;
    const ServerSettings settings;
    mutable std::mutex webMutex;
    std::shared_ptr<const WebSettings> web;
    std::shared_ptr<RateLimiter> limiter;
    AuthBrake brake;
    std::unique_ptr<TlsSwitch> tls;
    SslContext sslCtx;
    std::atomic<int> open { 0 }; // connections, every loop's
    std::mutex refusalMutex;
    uint64_t refusedSinceLog = 0;
    std::optional<Clock::time_point> refusalLogged;
    std::vector<int> listenFds; // one a loop, the same socket
    std::vector<std::unique_ptr<Loop>> loops;
    LoopListeners listeners; // the loops' listeners, switched by the first loop's load
    WorkerPool workers;
};

// One event loop: its thread's connections, their requests and the fibers of their probes.
struct ExporterServer::Loop {
    using Clock = std::chrono::steady_clock;

    explicit Loop(Impl& server);
    bool ready() const
    {
        return base && http && startQueued && answersReady && adoptNew && stopNow;
    }
    void setUpHttp();

    static void onRequest(evhttp_request* req, void* arg);
    void takeProbe(
        evhttp_request* req, std::shared_ptr<const ServedRequest> request, Clock::time_point at);
    void startProbe(evhttp_request* req, std::shared_ptr<const ServedRequest> request);
    static void onStartQueued(evutil_socket_t, short, void* arg);
    void onWorker(evhttp_request* req, std::shared_ptr<const ServedRequest> request);
    static void onAnswersReady(evutil_socket_t, short, void* arg);
    void answer(evhttp_request* req, Outgoing out, const ServedRequest& request);
    static void onDelayed(evutil_socket_t, short, void* arg);

    static bufferevent* makeConnection(event_base* base, void* arg);
    static void onAdopt(evutil_socket_t, short, void* arg);
    void adopt(bufferevent* bev);
    static void onClosed(evhttp_connection*, void* arg);
    static void onTlsClosed(evhttp_connection*, void* arg);
    static void onSilent(void* arg);
    static void onStop(evutil_socket_t, short, void* arg);

    struct Answer {
        evhttp_request* req;
        Outgoing out;
        std::shared_ptr<const ServedRequest> request;
    };
    struct Delayed {
        Loop* loop;
        evhttp_request* req;
        Outgoing out;
        Event timer;
        std::list<Delayed>::iterator at;
    };
    struct Queued {
        evhttp_request* req;
        std::shared_ptr<const ServedRequest> request;
    };

    // The members go in the reverse of this order: the fibers still waiting unwind and answer
    // before the connections go.
    Impl& server;
    EventBase base;
    Event startQueued;
    Event answersReady;
    Event adoptNew;
    Event stopNow;
    std::mutex answersMutex;
    std::deque<Answer> answers; // from the workers, for the loop to send
    Http http;
    std::vector<bufferevent*> accepted; // made for new connections, not yet adopted
    ProbeQueue<Queued> queued;
    std::list<Delayed> delayed; // 401s waiting for their time, freed unsent with the loop
    std::unique_ptr<LoopFibers> fibers;
};
