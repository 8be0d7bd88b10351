#include "exporter/Server.h"

#include "exporter/Fibers.h"
#include "exporter/RequestText.h"
#include "exporter/ServedRequest.h"
#include "service/WorkerPool.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connection attempts that may wait for the acceptor. Prometheus starts scrapes in bursts; past
// a full queue the kernel drops an attempt, and the client only tries again a second later.
constexpr int kListenBacklog = 1024;
// A connection with no request in this long is closed: long enough to keep Prometheus's
// connections between scrapes, short enough that a client cannot park them for ever.
constexpr int kIdleTimeoutSeconds = 90;
constexpr size_t kMaxRequestHeadBytes = 64 * 1024;
constexpr size_t kMaxRequestBodyBytes = 64 * 1024;
// Probes beyond the slots wait for one; in a burst of them the loop starts this many fibers a
// pass, at a priority below the connections', so that the exporter's own endpoints still answer.
constexpr size_t kQueuedStartsAPass = 32;
constexpr int kPriorities = 3;
constexpr int kQueuedPriority = 2;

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
    Impl(Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web)
        : exporter(exporter)
        , maxProbes(static_cast<size_t>(maxProbes))
        , web(std::move(web))
        , base(newEventBase())
        , workers(static_cast<size_t>(maxWorkers(maxProbes)))
    {
        if (!base)
            return;
        startQueued.reset(event_new(base.get(), -1, 0, &Impl::onStartQueued, this));
        if (startQueued)
            event_priority_set(startQueued.get(), kQueuedPriority);
        answersReady.reset(event_new(base.get(), -1, 0, &Impl::onAnswersReady, this));
        http.reset(evhttp_new(base.get()));
        if (http)
            setUpHttp();
        fibers = std::make_unique<LoopFibers>(base.get());
    }

    bool ready() const
    {
        return base && http && startQueued && answersReady && (!web->tls || sslCtx);
    }

    void setUpHttp()
    {
        // Every method reaches the exporter, which answers what is not GET or HEAD with 405.
        evhttp_set_allowed_methods(http.get(),
            EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE
                | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE | EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
        evhttp_set_timeout(http.get(), kIdleTimeoutSeconds);
        evhttp_set_max_headers_size(http.get(), kMaxRequestHeadBytes);
        evhttp_set_max_body_size(http.get(), kMaxRequestBodyBytes);
        evhttp_set_default_content_type(http.get(), nullptr);
        evhttp_set_gencb(http.get(), &Impl::onRequest, this);
        if (web->tls) {
            tls = std::make_unique<TlsSwitch>(web->tls);
            sslCtx.reset(SSL_CTX_new(TLS_server_method()));
            if (sslCtx)
                tls->install(*sslCtx);
            evhttp_set_bevcb(http.get(), &Impl::makeTlsConnection, this);
        }
    }

    std::shared_ptr<const WebSettings> currentWeb() const
    {
        std::lock_guard lock(webMutex);
        return web;
    }

    static void onRequest(evhttp_request* req, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        auto request
            = std::make_shared<const ServedRequest>(admit(incomingOf(req), self->currentWeb()));
        // A password not yet checked goes to a worker, as a bcrypt would hold the loop.
        if (request->auth == AuthCheck::NeedsBcrypt) {
            self->onWorker(req, std::move(request));
            return;
        }
        // The exporter's own endpoints answer at once, whatever the probes are doing.
        if (request->in.path != "/probe") {
            send(req, respond(self->exporter, *request));
            return;
        }
        // A probe waits for its device on a fiber of this loop, at once while the slots go
        // round; past them, after the probes queued before it.
        if (self->queued.empty() && self->fibers->running() <= self->maxProbes) {
            self->startProbe(req, std::move(request));
            return;
        }
        self->queued.emplace_back(req, std::move(request));
        event_active(self->startQueued.get(), EV_TIMEOUT, 0);
    }

    void startProbe(evhttp_request* req, std::shared_ptr<const ServedRequest> request)
    {
        if (!fibers->start([this, req, request] { send(req, respondOrFail(exporter, *request)); }))
            onWorker(req, std::move(request));
    }

    static void onStartQueued(evutil_socket_t, short, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        for (size_t i = 0; i < kQueuedStartsAPass && !self->queued.empty(); ++i) {
            auto [req, request] = std::move(self->queued.front());
            self->queued.pop_front();
            self->startProbe(req, std::move(request));
        }
        if (!self->queued.empty())
            event_active(self->startQueued.get(), EV_TIMEOUT, 0);
    }

    // The request waits on a worker, its answer handed back to the loop.
    void onWorker(evhttp_request* req, std::shared_ptr<const ServedRequest> request)
    {
        workers.enqueue([this, req, request = std::move(request)] {
            Outgoing out = respondOrFail(exporter, *request);
            {
                std::lock_guard lock(answersMutex);
                answers.push_back({ req, std::move(out) });
            }
            event_active(answersReady.get(), EV_TIMEOUT, 0);
        });
    }

    static void onAnswersReady(evutil_socket_t, short, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        std::deque<Answer> ready;
        {
            std::lock_guard lock(self->answersMutex);
            ready.swap(self->answers);
        }
        for (const Answer& answer : ready)
            send(answer.req, answer.out);
    }

    static bufferevent* makeTlsConnection(event_base* base, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        SSL* ssl = SSL_new(self->sslCtx.get());
        if (!ssl)
            return nullptr;
        bufferevent* bev = bufferevent_openssl_socket_new(
            base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (bev)
            bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
        return bev;
    }

    struct Answer {
        evhttp_request* req;
        Outgoing out;
    };

    // The members go in the reverse of this order: the fibers still waiting unwind and answer
    // before the connections go, and the workers end their running jobs while the loop, the
    // connections and the queue they hand their answers to are still there.
    Exporter& exporter;
    const size_t maxProbes;
    mutable std::mutex webMutex;
    std::shared_ptr<const WebSettings> web;
    std::unique_ptr<TlsSwitch> tls;
    SslContext sslCtx;
    EventBase base;
    Event startQueued;
    Event answersReady;
    std::mutex answersMutex;
    std::deque<Answer> answers; // from the workers, for the loop to send
    Http http;
    std::deque<std::pair<evhttp_request*, std::shared_ptr<const ServedRequest>>> queued;
    WorkerPool workers;
    std::unique_ptr<LoopFibers> fibers;
    int listenFd = -1;
};

ExporterServer::ExporterServer(
    Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web)
    : impl_(std::make_unique<Impl>(exporter, maxProbes,
        web ? std::move(web) : std::make_shared<const WebSettings>(std::vector<BasicAuthUser> {})))
{
}

ExporterServer::~ExporterServer() = default;

Result<int> ExporterServer::bind(const std::string& host, int port)
{
    if (!impl_->ready())
        return Failure { "the event loop cannot be set up" };
    const Result<int> fd = listeningSocket(host, port);
    if (!fd)
        return fd;
    const int boundTo = boundPort(*fd);
    if (evhttp_accept_socket(impl_->http.get(), *fd) != 0) {
        ::close(*fd);
        return Failure { "the event loop does not take the socket" };
    }
    impl_->listenFd = *fd;
    return boundTo;
}

bool ExporterServer::run()
{
    if (impl_->listenFd < 0)
        return false;
    return event_base_dispatch(impl_->base.get()) >= 0;
}

void ExporterServer::stop()
{
    event_base_loopbreak(impl_->base.get());
}

Result<> ExporterServer::reload(std::shared_ptr<const WebSettings> web)
{
    if (!web->tls != !impl_->tls)
        return Failure { web->tls
                ? "TLS cannot be switched on while serving plain HTTP: restart instead"
                : "TLS cannot be switched off while serving HTTPS: restart instead" };
    if (impl_->tls)
        impl_->tls->replace(web->tls);
    std::lock_guard lock(impl_->webMutex);
    impl_->web = std::move(web);
    return Done {};
}
