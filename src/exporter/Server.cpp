#include "exporter/Server.h"

#include "exporter/ListeningSocket.h"
#include "exporter/RequestText.h"
#include "exporter/ServerParts.h"

#include <algorithm>
#include <event2/event.h>
#include <event2/http.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace exporter_limits;
using namespace server_tuning;

namespace {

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

} // namespace

ExporterServer::Impl::Impl(
    Exporter& exporter, ServerSettings settings, std::shared_ptr<const WebSettings> web)
    : exporter(exporter)
    , settings(std::move(settings))
    , web(std::move(web))
    , limiter(limiterFor(this->web->rateLimit))
    , workers(static_cast<size_t>(maxWorkers(exporter.maxProbes())))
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
    , base(newEventBase(kPriorities, kQueuedPriority))
    , queued({ static_cast<size_t>(server.exporter.maxProbes()), kMaxQueuedProbes, kMaxQueueWait })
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
