#include "exporter/Server.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace {

// A pool that grows to the work at hand up to a bound, so that idle workers cost nothing and a
// burst of slow probes does not leave /metrics without one.
class GrowingPool : public httplib::TaskQueue {
public:
    explicit GrowingPool(size_t maxThreads)
        : state_(std::make_shared<State>())
        , maxThreads_(maxThreads)
    {
    }

    void enqueue(std::function<void()> fn) override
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

    // Lets running requests end on their own: the process exits without waiting for them, and
    // the workers hold the state they share, not the pool.
    void shutdown() override
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->ready.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        size_t idle = 0;
        bool stopping = false;
    };

    static void work(State& s)
    {
        std::unique_lock lock(s.mutex);
        while (true) {
            ++s.idle;
            s.ready.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
            --s.idle;
            if (s.stopping)
                return;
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

// Connection attempts that may wait for the acceptor. Prometheus starts scrapes in bursts; past
// a full queue the kernel drops an attempt, and the client only tries again a second later.
constexpr int kListenBacklog = 1024;

} // namespace

ExporterServer::ExporterServer(
    Exporter& exporter, int maxProbes, std::shared_ptr<const WebSettings> web)
    : exporter_(exporter)
    , web_(
          web ? std::move(web) : std::make_shared<const WebSettings>(std::vector<BasicAuthUser> {}))
{
    if (web_->tls) {
        tls_ = std::make_unique<TlsSwitch>(web_->tls);
        server_ = std::make_unique<httplib::SSLServer>(
            [this](SSL_CTX& ctx) { return tls_->install(ctx); });
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    const size_t workers = static_cast<size_t>(maxWorkers(maxProbes));
    server_->new_task_queue = [workers] { return new GrowingPool(workers); };
    // One request a connection: a kept-alive connection would hold a worker while it idles.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->set_payload_max_length(64 * 1024);
    // SO_REUSEADDR alone, so that a restart finds its port free at once. The library's own
    // default adds SO_REUSEPORT, with which a second exporter binds the same port and takes half
    // the connections instead of failing to start.
    server_->set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenFd_ = sock;
    });
    // Every method reaches the exporter, which answers what is not GET or HEAD with 405.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        answer(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server_->Get(
        ".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

std::shared_ptr<const WebSettings> ExporterServer::web() const
{
    std::lock_guard lock(webMutex_);
    return web_;
}

std::string ExporterServer::reload(std::shared_ptr<const WebSettings> web)
{
    if (!web->tls != !tls_)
        return web->tls ? "TLS cannot be switched on while serving plain HTTP: restart instead"
                        : "TLS cannot be switched off while serving HTTPS: restart instead";
    if (tls_)
        tls_->replace(web->tls);
    std::lock_guard lock(webMutex_);
    web_ = std::move(web);
    return {};
}

void ExporterServer::answer(const httplib::Request& req, httplib::Response& res)
{
    const std::shared_ptr<const WebSettings> web = this->web();
    for (const auto& [name, value] : web->headers)
        res.set_header(name.c_str(), value);
    if (web->auth.required()) {
        std::optional<std::string> authorization;
        if (req.has_header("Authorization"))
            authorization = req.get_header_value("Authorization");
        if (!web->auth.allows(authorization)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic");
            res.set_content("Unauthorized\n", "text/plain; charset=utf-8");
            return;
        }
    }
    ExporterRequest r;
    r.method = req.method;
    r.path = req.path;
    r.param = [&req](const std::string& name) -> std::optional<std::string> {
        if (!req.has_param(name.c_str()))
            return std::nullopt;
        return req.get_param_value(name.c_str());
    };
    if (req.has_header("X-Prometheus-Scrape-Timeout-Seconds"))
        r.scrapeTimeout = req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds");
    ExporterReply reply = exporter_.handle(r);
    res.status = reply.status;
    for (auto& [name, value] : reply.headers)
        res.set_header(name.c_str(), value);
    res.set_content(std::move(reply.body), reply.contentType.c_str());
}

ExporterServer::~ExporterServer() = default;

int ExporterServer::bind(const std::string& host, int port, std::string& error)
{
    errno = 0;
    int bound = port;
    bool ok;
    if (port == 0) {
        bound = server_->bind_to_any_port(host);
        ok = bound > 0;
    } else {
        ok = server_->bind_to_port(host, port);
    }
    if (ok) {
        // The library listens with a queue of 5; listening again makes it longer.
        ::listen(listenFd_, kListenBacklog);
        return bound;
    }
    error = errno ? std::strerror(errno) : "the address cannot be used";
    return -1;
}

bool ExporterServer::run()
{
    return server_->listen_after_bind();
}

void ExporterServer::stop()
{
    server_->stop();
}
