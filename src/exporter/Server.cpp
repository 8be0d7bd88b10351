#include "exporter/Server.h"

#include "exporter/Compressor.h"
#include "exporter/Fibers.h"
#include "exporter/RequestText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <functional>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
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

// A pool that grows to the work at hand up to a bound, so that idle workers cost nothing and a
// burst of slow probes queues instead of starting a thread each.
class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads)
        : state_(std::make_shared<State>())
        , maxThreads_(maxThreads)
    {
    }

    void enqueue(std::function<void()> fn)
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(fn));
        if (state_->jobs.size() > state_->idle && threads_ < maxThreads_) {
            ++threads_;
            std::thread([state = state_] { work(*state); }).detach();
        } else {
            state_->ready.notify_one();
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        size_t idle = 0;
    };

    static void work(State& s)
    {
        std::unique_lock lock(s.mutex);
        while (true) {
            ++s.idle;
            s.ready.wait(lock, [&s] { return !s.jobs.empty(); });
            --s.idle;
            auto fn = std::move(s.jobs.front());
            s.jobs.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    const size_t maxThreads_;
    size_t threads_ = 0;
};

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

// What goes back: the exporter's reply and the headers of the web configuration.
struct Outgoing {
    ExporterReply reply;
    bool gzip = false;
};

bool compressible(const std::string& contentType)
{
    return contentType.rfind("text/", 0) == 0;
}

} // namespace

struct ExporterServer::Impl {
    Impl(Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web)
        : exporter(exporter)
        , maxProbes(static_cast<size_t>(maxProbes))
        , web(std::move(web))
        , workers(static_cast<size_t>(maxWorkers(maxProbes)))
    {
    }

    ~Impl()
    {
        // The fibers still waiting unwind and answer before the connections go.
        fibers.reset();
        if (startQueued)
            event_free(startQueued);
        if (http)
            evhttp_free(http);
        if (base)
            event_base_free(base);
        if (sslCtx)
            SSL_CTX_free(sslCtx);
    }

    std::shared_ptr<const WebSettings> currentWeb() const
    {
        std::lock_guard lock(webMutex);
        return web;
    }

    // On any thread: the exporter's answer, or 401 before it.
    Outgoing respond(const IncomingRequest& in) const
    {
        const std::shared_ptr<const WebSettings> settings = currentWeb();
        Outgoing out;
        out.gzip = in.gzip;
        if (settings->auth.required() && !settings->auth.allows(in.authorization)) {
            out.reply.status = 401;
            out.reply.body = "Unauthorized\n";
            out.reply.headers.emplace_back("WWW-Authenticate", "Basic");
        } else {
            ExporterRequest r;
            r.method = in.method;
            r.path = in.path;
            r.param = [&in](const std::string& name) -> std::optional<std::string> {
                auto it = in.params.find(name);
                if (it == in.params.end())
                    return std::nullopt;
                return it->second;
            };
            r.scrapeTimeout = in.scrapeTimeout;
            out.reply = exporter.handle(r);
        }
        for (const auto& h : settings->headers)
            out.reply.headers.push_back(h);
        if (out.gzip && !out.reply.body.empty() && compressible(out.reply.contentType))
            out.reply.body = gzipCompress(out.reply.body);
        else
            out.gzip = false;
        return out;
    }

    // On the loop's thread.
    static void send(evhttp_request* req, const Outgoing& out)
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
            evhttp_add_header(
                headers, "Content-Length", std::to_string(out.reply.body.size()).c_str());
        else
            evbuffer_add(body, out.reply.body.data(), out.reply.body.size());
        evhttp_send_reply(req, out.reply.status, reasonPhrase(out.reply.status), body);
        evbuffer_free(body);
    }

    struct Finished {
        evhttp_request* req;
        Outgoing out;
    };

    static void sendFinished(evutil_socket_t, short, void* arg)
    {
        std::unique_ptr<Finished> f(static_cast<Finished*>(arg));
        send(f->req, f->out);
    }

    static void onRequest(evhttp_request* req, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        auto in = std::make_shared<const IncomingRequest>(incomingOf(req));
        // A password not yet checked goes to a worker, as a bcrypt would hold the loop.
        if (!self->currentWeb()->auth.answersAtOnce(in->authorization)) {
            self->onWorker(req, in);
            return;
        }
        // The exporter's own endpoints answer at once, whatever the probes are doing.
        if (in->path != "/probe") {
            Outgoing out = self->respond(*in);
            send(req, out);
            return;
        }
        // A probe waits for its device on a fiber of this loop, at once while the slots go
        // round; past them, after the probes queued before it.
        if (self->queued.empty() && self->fibers->running() <= self->maxProbes) {
            self->startProbe(req, std::move(in));
            return;
        }
        self->queued.emplace_back(req, std::move(in));
        event_active(self->startQueued, EV_TIMEOUT, 0);
    }

    void startProbe(evhttp_request* req, std::shared_ptr<const IncomingRequest> in)
    {
        if (!fibers->start([this, req, in] { send(req, respondOrFail(*in)); }))
            onWorker(req, std::move(in));
    }

    static void onStartQueued(evutil_socket_t, short, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        for (size_t i = 0; i < kQueuedStartsAPass && !self->queued.empty(); ++i) {
            auto [req, in] = std::move(self->queued.front());
            self->queued.pop_front();
            self->startProbe(req, std::move(in));
        }
        if (!self->queued.empty())
            event_active(self->startQueued, EV_TIMEOUT, 0);
    }

    // What a worker or a fiber answers; a failure of the exporter's own is a 500, not silence.
    Outgoing respondOrFail(const IncomingRequest& in) const
    {
        try {
            return respond(in);
        } catch (const std::exception& e) {
            Outgoing out;
            out.reply.status = 500;
            out.reply.body = std::string("the exporter failed: ") + e.what() + "\n";
            return out;
        }
    }

    // The request waits on a worker, its answer handed back to the loop.
    void onWorker(evhttp_request* req, std::shared_ptr<const IncomingRequest> in)
    {
        workers.enqueue([this, req, in = std::move(in)] {
            auto finished = std::make_unique<Finished>(Finished { req, respondOrFail(*in) });
            if (event_base_once(base, -1, EV_TIMEOUT, &Impl::sendFinished, finished.get(), nullptr)
                == 0)
                finished.release();
        });
    }

    static bufferevent* makeTlsConnection(event_base* base, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        SSL* ssl = SSL_new(self->sslCtx);
        if (!ssl)
            return nullptr;
        bufferevent* bev = bufferevent_openssl_socket_new(
            base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (bev)
            bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
        return bev;
    }

    Exporter& exporter;
    const size_t maxProbes;
    mutable std::mutex webMutex;
    std::shared_ptr<const WebSettings> web;
    std::unique_ptr<TlsSwitch> tls;
    SSL_CTX* sslCtx = nullptr;
    WorkerPool workers;
    event_base* base = nullptr;
    std::unique_ptr<LoopFibers> fibers;
    std::deque<std::pair<evhttp_request*, std::shared_ptr<const IncomingRequest>>> queued;
    event* startQueued = nullptr;
    evhttp* http = nullptr;
    int listenFd = -1;
};

ExporterServer::ExporterServer(
    Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web)
    : impl_(std::make_unique<Impl>(exporter, maxProbes,
        web ? std::move(web) : std::make_shared<const WebSettings>(std::vector<BasicAuthUser> {})))
{
    static const bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    // The changelist folds the event changes of one loop pass into one epoll_ctl each: libevent
    // disables and enables a connection's events around every request.
    if (event_config* config = event_config_new()) {
        event_config_set_flag(config, EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
        // One start of queued probes a pass: the loop looks at the connections in between.
        event_config_set_max_dispatch_interval(config, nullptr, 1, kQueuedPriority);
        impl_->base = event_base_new_with_config(config);
        event_config_free(config);
    }
    if (impl_->base) {
        event_base_priority_init(impl_->base, kPriorities);
        impl_->fibers = std::make_unique<LoopFibers>(impl_->base);
        impl_->startQueued = event_new(impl_->base, -1, 0, &Impl::onStartQueued, impl_.get());
        if (impl_->startQueued)
            event_priority_set(impl_->startQueued, kQueuedPriority);
    }
    impl_->http = evhttp_new(impl_->base);
    // Every method reaches the exporter, which answers what is not GET or HEAD with 405.
    evhttp_set_allowed_methods(impl_->http,
        EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE
            | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE | EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
    evhttp_set_timeout(impl_->http, kIdleTimeoutSeconds);
    evhttp_set_max_headers_size(impl_->http, kMaxRequestHeadBytes);
    evhttp_set_max_body_size(impl_->http, kMaxRequestBodyBytes);
    evhttp_set_default_content_type(impl_->http, nullptr);
    evhttp_set_gencb(impl_->http, &Impl::onRequest, impl_.get());
    const auto& settings = impl_->web;
    if (settings->tls) {
        impl_->tls = std::make_unique<TlsSwitch>(settings->tls);
        impl_->sslCtx = SSL_CTX_new(TLS_server_method());
        if (impl_->sslCtx)
            impl_->tls->install(*impl_->sslCtx);
        evhttp_set_bevcb(impl_->http, &Impl::makeTlsConnection, impl_.get());
    }
}

ExporterServer::~ExporterServer() = default;

int ExporterServer::bind(const std::string& host, int port, std::string& error)
{
    if (!impl_->base || !impl_->http || !impl_->startQueued
        || (impl_->web->tls && !impl_->sslCtx)) {
        error = "the event loop cannot be set up";
        return -1;
    }
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = ::gai_strerror(rc);
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        ::freeaddrinfo(found);
        return -1;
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
    ::freeaddrinfo(found);
    if (!ok) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const int boundPort = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (evhttp_accept_socket(impl_->http, fd) != 0) {
        error = "the event loop does not take the socket";
        ::close(fd);
        return -1;
    }
    impl_->listenFd = fd;
    return boundPort;
}

bool ExporterServer::run()
{
    if (impl_->listenFd < 0)
        return false;
    return event_base_dispatch(impl_->base) >= 0;
}

void ExporterServer::stop()
{
    event_base_loopbreak(impl_->base);
}

std::string ExporterServer::reload(std::shared_ptr<const WebSettings> web)
{
    if (!web->tls != !impl_->tls)
        return web->tls ? "TLS cannot be switched on while serving plain HTTP: restart instead"
                        : "TLS cannot be switched off while serving HTTPS: restart instead";
    if (impl_->tls)
        impl_->tls->replace(web->tls);
    std::lock_guard lock(impl_->webMutex);
    impl_->web = std::move(web);
    return {};
}
