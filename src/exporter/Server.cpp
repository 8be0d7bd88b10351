#include "exporter/Server.h"

#include "exporter/AuthBrake.h"
#include "exporter/Fibers.h"
#include "exporter/FirstBytes.h"
#include "exporter/LoopListeners.h"
#include "exporter/ProbeQueue.h"
#include "exporter/RateLimiter.h"
#include "exporter/RequestText.h"
#include "exporter/ServedRequest.h"
#include "service/WorkerPool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace exporter_limits;

// Probes beyond the slots wait for one; in a burst of them the loop starts this many fibers a
// pass, at a priority below the connections', so that the exporter's own endpoints still answer.
constexpr size_t kQueuedStartsAPass = 32;
constexpr int kPriorities = 3;
constexpr int kQueuedPriority = 2;
// Above the connections' own, so that a new connection is looked at before anything it sends.
constexpr int kAdoptPriority = 0;
constexpr std::chrono::seconds kRefusalLogInterval { 60 };
// What a TLS connection's buffers reserve for each read, and keep while it idles: libevent's
// 16 KB would be held by every kept-alive connection, where a request takes a few hundred bytes.
constexpr ev_ssize_t kTlsReadBytes = 1024;

using Clock = std::chrono::steady_clock;

// libevent's and OpenSSL's objects, each freed by its own function.
template <auto Free> struct FreedBy {
    template <typename T> void operator()(T* object) const { Free(object); }
};
using EventBase = std::unique_ptr<event_base, FreedBy<event_base_free>>;
using Event = std::unique_ptr<event, FreedBy<event_free>>;
using Http = std::unique_ptr<evhttp, FreedBy<evhttp_free>>;
using SslContext = std::unique_ptr<SSL_CTX, FreedBy<SSL_CTX_free>>;

const char* methodName(evhttp_cmd_type command)
{
    switch (command) {
    case EVHTTP_REQ_GET:
        return "GET";
    case EVHTTP_REQ_POST:
        return "POST";
    case EVHTTP_REQ_HEAD:
        return "HEAD";
    case EVHTTP_REQ_PUT:
        return "PUT";
    case EVHTTP_REQ_DELETE:
        return "DELETE";
    case EVHTTP_REQ_OPTIONS:
        return "OPTIONS";
    case EVHTTP_REQ_TRACE:
        return "TRACE";
    case EVHTTP_REQ_CONNECT:
        return "CONNECT";
    case EVHTTP_REQ_PATCH:
        return "PATCH";
    }
    return "?";
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    }
    return "Internal Server Error";
}

std::optional<std::string_view> header(evkeyvalq* headers, const char* name)
{
    if (const char* v = evhttp_find_header(headers, name))
        return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string_view> present(const char* text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(text);
}

IncomingRequest incomingOf(evhttp_request* req)
{
    const evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
    evkeyvalq* headers = evhttp_request_get_input_headers(req);
    RequestHead head;
    head.method = methodName(evhttp_request_get_command(req));
    head.path = present(uri ? evhttp_uri_get_path(uri) : nullptr);
    head.query = present(uri ? evhttp_uri_get_query(uri) : nullptr);
    head.authorization = header(headers, kAuthorizationHeader);
    head.acceptEncoding = header(headers, kAcceptEncodingHeader);
    head.scrapeTimeout = header(headers, kScrapeTimeoutHeader);
    return readIncoming(head);
}

EventBase newEventBase()
{
    static const bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    event_config* config = event_config_new();
    if (!config)
        return nullptr;
    // The changelist folds the event changes of one loop pass into one epoll_ctl each: libevent
    // disables and enables a connection's events around every request.
    event_config_set_flag(config, EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
    // One start of queued probes a pass: the loop looks at the connections in between.
    event_config_set_max_dispatch_interval(config, nullptr, 1, kQueuedPriority);
    EventBase base(event_base_new_with_config(config));
    event_config_free(config);
    if (base)
        event_base_priority_init(base.get(), kPriorities);
    return base;
}

// On the loop's thread.
void send(evhttp_request* req, const Outgoing& out)
{
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    evhttp_add_header(headers, "Content-Type", out.reply.contentType.c_str());
    if (out.gzip)
        evhttp_add_header(headers, "Content-Encoding", "gzip");
    for (const auto& [name, value] : out.reply.headers)
        evhttp_add_header(headers, name.c_str(), value.c_str());
    evbuffer* body = evbuffer_new();
    // A HEAD answer says how long the body would be, and sends none.
    if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD)
        evhttp_add_header(headers, "Content-Length", std::to_string(out.reply.body.size()).c_str());
    else
        evbuffer_add(body, out.reply.body.data(), out.reply.body.size());
    evhttp_send_reply(req, out.reply.status, reasonPhrase(out.reply.status), body);
    evbuffer_free(body);
}

// Whether the peer has shut its side: Prometheus does so when its scrape times out, and nobody
// would read an answer.
bool peerClosed(int fd)
{
    if (fd < 0)
        return true;
    pollfd p { fd, POLLRDHUP, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// On the loop's thread, as the request's connection is the loop's.
Client clientOf(evhttp_request* req)
{
    evhttp_connection* connection = evhttp_request_get_connection(req);
    bufferevent* bev = connection ? evhttp_connection_get_bufferevent(connection) : nullptr;
    return bev && !peerClosed(bufferevent_getfd(bev)) ? Client::Waiting : Client::Gone;
}

// The request's connection closed without an answer, the request freed with it.
void closeWithoutAnswer(evhttp_request* req)
{
    if (evhttp_connection* connection = evhttp_request_get_connection(req)) {
        evhttp_connection_free(connection);
        return;
    }
    // Its connection already gone: libevent frees a request answered without one.
    evhttp_send_reply(req, 503, reasonPhrase(503), nullptr);
}

void deliver(evhttp_request* req, const Outgoing& out)
{
    if (out.reply.delivery == Delivery::Close)
        closeWithoutAnswer(req);
    else
        send(req, out);
}

// The client's address, for the brake on wrong passwords.
std::string peerOf(evhttp_request* req)
{
    evhttp_connection* connection = evhttp_request_get_connection(req);
    char* address = nullptr;
    ev_uint16_t port = 0;
    if (connection)
        evhttp_connection_get_peer(connection, &address, &port);
    return address ? address : "";
}

ExporterReply tooManyRequests()
{
    ExporterReply r;
    r.status = 429;
    r.body = "Too Many Requests\n";
    return r;
}

std::shared_ptr<RateLimiter> limiterFor(const RateLimitConfig& config)
{
    if (config.interval.count() <= 0)
        return nullptr;
    return std::make_shared<RateLimiter>(config);
}

// A socket listening on HOST:PORT, or the system's reason why not.
Result<int> listeningSocket(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return Failure { ::gai_strerror(rc) };
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        return Failure { std::strerror(error) };
    }
    // SO_REUSEADDR alone, so that a restart finds its port free at once; SO_REUSEPORT would let
    // a second exporter bind the same port and take half the connections instead of failing.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Inherited by every accepted connection. A TLS answer leaves as more than one record, and
    // Nagle's algorithm would hold the last one back until the client's delayed ACK, 40 ms.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const bool ok
        = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0;
    const int error = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        ::close(fd);
        return Failure { std::strerror(error) };
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

} // namespace

struct ExporterServer::Impl {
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

ExporterServer::Impl::Impl(
    Exporter& exporter, ServerSettings settings, std::shared_ptr<const WebSettings> web)
    : exporter(exporter)
    , settings(std::move(settings))
    , web(std::move(web))
    , limiter(limiterFor(this->web->rateLimit))
    , workers(static_cast<size_t>(maxWorkers(this->settings.maxProbes)))
{
    if (this->web->tls) {
        tls = std::make_unique<TlsSwitch>(this->web->tls);
        sslCtx.reset(SSL_CTX_new(TLS_server_method()));
        if (sslCtx)
            tls->install(*sslCtx);
    }
    for (int i = 0; i < std::max(1, this->settings.threads); ++i)
        loops.push_back(std::make_unique<Loop>(*this));
}

ExporterServer::Impl::~Impl()
{
    // Every loop's fibers answer before any connection goes.
    for (const auto& loop : loops)
        loop->fibers.reset();
}

bool ExporterServer::Impl::ready() const
{
    if (web->tls && !sslCtx)
        return false;
    return std::all_of(loops.begin(), loops.end(), [](const auto& l) { return l->ready(); });
}

void ExporterServer::Impl::refuseConnection()
{
    exporter.metrics().connectionRefused();
    std::lock_guard lock(refusalMutex);
    ++refusedSinceLog;
    const auto now = Clock::now();
    if (refusalLogged && now - *refusalLogged < kRefusalLogInterval)
        return;
    if (settings.log)
        settings.log("closed " + std::to_string(refusedSinceLog)
            + " new connection(s) at once: --max-connections "
            + std::to_string(settings.maxConnections) + " are open");
    refusedSinceLog = 0;
    refusalLogged = now;
}

ExporterServer::Loop::Loop(Impl& server)
    : server(server)
    , base(newEventBase())
    , queued({ static_cast<size_t>(server.settings.maxProbes), kMaxQueuedProbes, kMaxQueueWait })
{
    if (!base)
        return;
    startQueued.reset(event_new(base.get(), -1, 0, &Loop::onStartQueued, this));
    if (startQueued)
        event_priority_set(startQueued.get(), kQueuedPriority);
    answersReady.reset(event_new(base.get(), -1, 0, &Loop::onAnswersReady, this));
    adoptNew.reset(event_new(base.get(), -1, 0, &Loop::onAdopt, this));
    if (adoptNew)
        event_priority_set(adoptNew.get(), kAdoptPriority);
    stopNow.reset(event_new(base.get(), -1, 0, &Loop::onStop, this));
    http.reset(evhttp_new(base.get()));
    if (http)
        setUpHttp();
    fibers = std::make_unique<LoopFibers>(base.get());
}

void ExporterServer::Loop::setUpHttp()
{
    // Every method reaches the exporter, which answers what is not GET or HEAD with 405.
    evhttp_set_allowed_methods(http.get(),
        EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE
            | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE | EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
    evhttp_set_timeout(http.get(), kIdleTimeoutSeconds);
    evhttp_set_max_headers_size(http.get(), kMaxRequestHeadBytes);
    evhttp_set_max_body_size(http.get(), kMaxRequestBodyBytes);
    evhttp_set_default_content_type(http.get(), nullptr);
    evhttp_set_gencb(http.get(), &Loop::onRequest, this);
    evhttp_set_bevcb(http.get(), &Loop::makeConnection, this);
}

void ExporterServer::Loop::onRequest(evhttp_request* req, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    const auto arrived = Clock::now();
    Impl::Served now = self->server.current();
    ServedRequest served = admit(incomingOf(req), std::move(now.web));
    served.arrived = arrived;
    if (now.limiter && now.limiter->take(arrived) == Admission::Refused) {
        self->server.exporter.metrics().rateLimited();
        send(req, outgoing(tooManyRequests(), served));
        return;
    }
    if (served.web->auth.required())
        served.peer = peerOf(req);
    // A password not yet checked goes to a worker, as a bcrypt would hold the loop.
    if (served.auth == AuthCheck::NeedsBcrypt) {
        self->onWorker(req, std::make_shared<const ServedRequest>(std::move(served)));
        return;
    }
    // The exporter's own endpoints answer at once, whatever the probes are doing.
    if (served.in.path != "/probe") {
        Outgoing out = respond(self->server.exporter, served);
        self->answer(req, std::move(out), served);
        return;
    }
    served.client = [req] { return clientOf(req); };
    self->takeProbe(req, std::make_shared<const ServedRequest>(std::move(served)), arrived);
}

// A probe waits for its device on a fiber of this loop, at once while the slots go round; past
// them, after the probes queued before it; past the queue's bound, it is refused.
void ExporterServer::Loop::takeProbe(
    evhttp_request* req, std::shared_ptr<const ServedRequest> request, Clock::time_point at)
{
    switch (queued.admit(at, fibers->running())) {
    case ProbeAdmission::Start:
        startProbe(req, std::move(request));
        return;
    case ProbeAdmission::Refuse:
        send(req, outgoing(server.exporter.busy(), *request));
        return;
    case ProbeAdmission::Queue:
        queued.push({ req, std::move(request) }, at);
        event_active(startQueued.get(), EV_TIMEOUT, 0);
        return;
    }
}

void ExporterServer::Loop::startProbe(
    evhttp_request* req, std::shared_ptr<const ServedRequest> request)
{
    if (fibers->start([this, req, request] {
            answer(req, respondOrFail(server.exporter, *request), *request);
        }))
        return;
    // A worker may not look at the loop's connections.
    auto onItsOwn = std::make_shared<ServedRequest>(*request);
    onItsOwn->client = nullptr;
    onWorker(req, std::move(onItsOwn));
}

void ExporterServer::Loop::onStartQueued(evutil_socket_t, short, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    size_t started = 0;
    while (started < kQueuedStartsAPass && !self->queued.empty()) {
        Queued next = std::move(*self->queued.pop());
        if (clientOf(next.req) == Client::Gone) {
            self->server.exporter.dropped(Drop::ClientGone);
            closeWithoutAnswer(next.req);
        } else {
            self->startProbe(next.req, std::move(next.request));
            ++started;
        }
    }
    if (!self->queued.empty())
        event_active(self->startQueued.get(), EV_TIMEOUT, 0);
}

// The request waits on a worker, its answer handed back to this loop.
void ExporterServer::Loop::onWorker(
    evhttp_request* req, std::shared_ptr<const ServedRequest> request)
{
    server.workers.enqueue([this, req, request = std::move(request)] {
        Outgoing out = respondOrFail(server.exporter, *request);
        {
            std::lock_guard lock(answersMutex);
            answers.push_back({ req, std::move(out), request });
        }
        event_active(answersReady.get(), EV_TIMEOUT, 0);
    });
}

void ExporterServer::Loop::onAnswersReady(evutil_socket_t, short, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    std::deque<Answer> ready;
    {
        std::lock_guard lock(self->answersMutex);
        ready.swap(self->answers);
    }
    for (Answer& done : ready)
        self->answer(done.req, std::move(done.out), *done.request);
}

// A wrong password's 401 waits the longer the more of them its address sent in a row.
void ExporterServer::Loop::answer(evhttp_request* req, Outgoing out, const ServedRequest& request)
{
    if (!request.in.authorization || !request.web->auth.required()) {
        deliver(req, out);
        return;
    }
    if (out.reply.status != 401) {
        server.brake.passed(request.peer);
        deliver(req, out);
        return;
    }
    const std::chrono::milliseconds delay = server.brake.failed(request.peer);
    const timeval tv { static_cast<time_t>(delay.count() / 1000),
        static_cast<suseconds_t>((delay.count() % 1000) * 1000) };
    Delayed& waiting = delayed.emplace_back(Delayed { this, req, std::move(out), nullptr, {} });
    waiting.at = std::prev(delayed.end());
    waiting.timer.reset(evtimer_new(base.get(), &Loop::onDelayed, &waiting));
    if (!waiting.timer || evtimer_add(waiting.timer.get(), &tv) != 0)
        onDelayed(-1, EV_TIMEOUT, &waiting);
}

void ExporterServer::Loop::onDelayed(evutil_socket_t, short, void* arg)
{
    auto* waiting = static_cast<Delayed*>(arg);
    deliver(waiting->req, waiting->out);
    waiting->loop->delayed.erase(waiting->at);
}

// Each new connection's buffers, adopted once libevent has given them the socket.
bufferevent* ExporterServer::Loop::makeConnection(event_base* base, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    bufferevent* bev = nullptr;
    if (self->server.sslCtx) {
        SSL* ssl = SSL_new(self->server.sslCtx.get());
        if (!ssl)
            return nullptr;
        bev = bufferevent_openssl_socket_new(
            base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (bev) {
            bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
            bufferevent_set_max_single_read(bev, kTlsReadBytes);
        }
    } else {
        bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    }
    if (bev) {
        self->accepted.push_back(bev);
        event_active(self->adoptNew.get(), EV_TIMEOUT, 0);
    }
    return bev;
}

// Before the connection's first read: its events become active only after the next poll, and
// this callback's priority comes first.
void ExporterServer::Loop::onAdopt(evutil_socket_t, short, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    for (bufferevent* bev : std::exchange(self->accepted, {}))
        self->adopt(bev);
}

void ExporterServer::Loop::adopt(bufferevent* bev)
{
    bufferevent_data_cb readCb = nullptr;
    bufferevent_data_cb writeCb = nullptr;
    bufferevent_event_cb eventCb = nullptr;
    void* owner = nullptr;
    bufferevent_getcb(bev, &readCb, &writeCb, &eventCb, &owner);
    auto* connection = static_cast<evhttp_connection*>(owner);
    if (!connection)
        return;
    if (server.open.fetch_add(1) >= server.settings.maxConnections) {
        --server.open;
        server.refuseConnection();
        evhttp_connection_free(connection);
        return;
    }
    // Gone while it waited to be accepted: no handshake, no request.
    if (peerClosed(bufferevent_getfd(bev))) {
        --server.open;
        evhttp_connection_free(connection);
        return;
    }
    server.exporter.metrics().connectionOpened();
    FirstBytes* watch = server.sslCtx
        ? FirstBytes::watch(base.get(), connection, bufferevent_getfd(bev),
            server.settings.firstByteTimeout, &onSilent, this)
        : nullptr;
    if (watch)
        evhttp_connection_set_closecb(connection, &Loop::onTlsClosed, watch);
    else
        evhttp_connection_set_closecb(connection, &Loop::onClosed, this);
}

void ExporterServer::Loop::onClosed(evhttp_connection*, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    --self->server.open;
    self->server.exporter.metrics().connectionClosed();
}

void ExporterServer::Loop::onTlsClosed(evhttp_connection* connection, void* arg)
{
    auto* watch = static_cast<FirstBytes*>(arg);
    void* loop = watch->owner();
    FirstBytes::end(watch);
    onClosed(connection, loop);
}

void ExporterServer::Loop::onSilent(void* arg)
{
    static_cast<Loop*>(arg)->server.exporter.metrics().connectionSilent();
}

void ExporterServer::Loop::onStop(evutil_socket_t, short, void* arg)
{
    event_base_loopbreak(static_cast<Loop*>(arg)->base.get());
}

ExporterServer::ExporterServer(
    Exporter& exporter, ServerSettings settings, std::shared_ptr<const WebSettings> web)
    : impl_(std::make_unique<Impl>(exporter, std::move(settings),
        web ? std::move(web) : std::make_shared<const WebSettings>(std::vector<BasicAuthUser> {})))
{
}

ExporterServer::~ExporterServer() = default;

// One socket, bound without SO_REUSEPORT, that every loop accepts from: a second exporter on the
// port still fails to bind, and whichever listening loop is idle takes the next connection. A new
// connection wakes every idle listening loop, a few system calls each, so the first loop listens
// alone until it is busy (LoopListeners); a kept-alive one costs nothing of the kind. One queue for
// all the loops keeps a loop that is busy with a handshake from holding connections another could
// take: with a socket a loop (SO_REUSEPORT) the kernel's hash gave each loop a queue of its own,
// and four loops took 1.9 times the handshakes of one, not 3.
Result<int> ExporterServer::bind(const std::string& host, int port)
{
    if (!impl_->ready())
        return Failure { "the event loop cannot be set up" };
    const Result<int> fd = listeningSocket(host, port);
    if (!fd)
        return fd;
    const int boundTo = boundPort(*fd);
    for (const auto& loop : impl_->loops) {
        const int own = impl_->listenFds.empty() ? *fd : ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
        evhttp_bound_socket* bound
            = own < 0 ? nullptr : evhttp_accept_socket_with_handle(loop->http.get(), own);
        if (!bound) {
            if (own >= 0)
                ::close(own);
            return Failure { "the event loop does not take the socket" };
        }
        impl_->listenFds.push_back(own);
        if (!impl_->listeners.add(loop->base.get(), evhttp_bound_socket_get_listener(bound)))
            return Failure { "the event loop cannot be set up" };
    }
    return boundTo;
}

Result<> ExporterServer::run()
{
    if (impl_->listenFds.empty())
        return Failure { "nothing to serve: the socket is not bound" };
    std::atomic<bool> failed { false };
    std::vector<std::thread> others;
    for (size_t i = 1; i < impl_->loops.size(); ++i)
        others.emplace_back([this, i, &failed] {
            impl_->listeners.running(i);
            if (event_base_dispatch(impl_->loops[i]->base.get()) < 0)
                failed = true;
        });
    impl_->listeners.running(0);
    const bool ok = event_base_dispatch(impl_->loops.front()->base.get()) >= 0;
    // One loop ending ends them all.
    stop();
    for (std::thread& t : others)
        t.join();
    if (!ok || failed)
        return Failure { "an event loop failed" };
    return Done {};
}

void ExporterServer::stop()
{
    // An event rather than a loop break: a break before the loop runs would be forgotten.
    for (const auto& loop : impl_->loops)
        event_active(loop->stopNow.get(), EV_TIMEOUT, 0);
}

Result<> ExporterServer::reload(std::shared_ptr<const WebSettings> web)
{
    if (!web->tls != !impl_->tls)
        return Failure { web->tls
                ? "TLS cannot be switched on while serving plain HTTP: restart instead"
                : "TLS cannot be switched off while serving HTTPS: restart instead" };
    // Every loop's next ClientHello reads the one switch.
    if (impl_->tls)
        impl_->tls->replace(web->tls);
    std::lock_guard lock(impl_->webMutex);
    // An unchanged rate_limit keeps its bucket: a new one would hand out a fresh burst.
    const RateLimitConfig unlimited;
    if (web->rateLimit != (impl_->limiter ? impl_->limiter->config() : unlimited))
        impl_->limiter = limiterFor(web->rateLimit);
    impl_->web = std::move(web);
    return Done {};
}
