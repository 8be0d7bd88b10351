// The exporter's HTTP server in the test's own process: its workers, their answers, how it goes
// away, its loops sharing the slots, its bound on connections and the clients that leave.
#include "exporter/Server.h"

#include "HttpsGet.h"
#include "exporter/BcryptSupport.h"
#include "exporter/LoopbackHttp.h"
#include "exporter/SelfSigned.h"
#include "support/FakeDevice.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

const std::string kSuccesses = "quorix_exporter_probes_total{device=\"meter\",result=\"success\"} ";

ExporterConfig loopbackOnly()
{
    ExporterConfig config;
    config.allow = *AllowList::parse("127.0.0.0/8");
    return config;
}

std::shared_ptr<const WebSettings> oneUser(const std::string& password)
{
    return std::make_shared<const WebSettings>(
        std::vector<BasicAuthUser> { { "prometheus", bcryptOf(password) } });
}

std::string probeOf(uint16_t devicePort, const std::string& authorization)
{
    return "GET /probe?target=127.0.0.1:" + std::to_string(devicePort)
        + "&device=meter HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization
        + "\r\nConnection: close\r\n\r\n";
}

std::string probeOf(uint16_t devicePort)
{
    return "GET /probe?target=127.0.0.1:" + std::to_string(devicePort)
        + "&device=meter HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a kept-alive connection and its answer, head and Content-Length body; what came
// before the server closed or fell silent for 5 s otherwise.
std::string exchangeOn(int fd, const std::string& request)
{
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    pollfd p { fd, POLLIN, 0 };
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
        const size_t headEnd = answer.find("\r\n\r\n");
        const size_t length = answer.find("Content-Length: ");
        if (headEnd != std::string::npos && length != std::string::npos
            && answer.size() >= headEnd + 4 + std::stoul(answer.substr(length + 16)))
            break;
    }
    return answer;
}

const std::string kMetricsRequest = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";

// A server on a free loopback port, its loops on threads of their own until stopped.
struct ServingLoop {
    ServingLoop(Exporter& exporter, std::shared_ptr<const WebSettings> web)
        : ServingLoop(exporter, ServerSettings {}, std::move(web))
    {
    }
    ServingLoop(
        Exporter& exporter, ServerSettings settings, std::shared_ptr<const WebSettings> web = {})
    {
        server.emplace(exporter, std::move(settings), std::move(web));
        const Result<int> bound = server->bind("127.0.0.1", 0);
        EXPECT_TRUE(bound) << (bound ? "" : bound.message());
        port = bound ? static_cast<uint16_t>(*bound) : 0;
        loop = std::thread([this] { EXPECT_TRUE(server->run().ok()); });
    }
    ~ServingLoop() { stop(); }
    void stop()
    {
        if (!loop.joinable())
            return;
        server->stop();
        loop.join();
    }

    std::optional<ExporterServer> server;
    uint16_t port = 0;
    std::thread loop;
};

} // namespace

TEST(ExporterServerTest, AnAnswerFromAWorkerReachesItsClient)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>") });
    Exporter exporter(loopbackOnly());
    ServingLoop serving(exporter, oneUser("s3cret"));
    ASSERT_NE(serving.port, 0);
    // A password not checked before: the bcrypt and then the probe run on a worker.
    for (const char* password : { "s3cret", "S3cret" }) {
        const std::string answer = httpExchange(
            serving.port, probeOf(device.port(), basicAuthorization("prometheus", password)));
        EXPECT_EQ(
            answer.rfind(password == std::string("s3cret") ? "HTTP/1.1 200" : "HTTP/1.1 401", 0),
            0u)
            << answer;
    }
}

TEST(ExporterServerTest, GoingAwayWaitsForTheRequestsItsWorkersAreAnswering)
{
    FakeDevice device;
    device.setDefault(
        { FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>"), FakeDevice::Reply::Then::KeepOpen, 300 });
    Exporter exporter(loopbackOnly());
    std::thread client;
    {
        ServingLoop serving(exporter, oneUser("s3cret"));
        ASSERT_NE(serving.port, 0);
        client = std::thread([&, port = serving.port] {
            httpExchange(port, probeOf(device.port(), basicAuthorization("prometheus", "s3cret")));
        });
        ASSERT_TRUE(device.waitForRequests(1, 5000));
        serving.stop();
        serving.server.reset();
        // The worker's probe ended before the server went, so nothing of it is left running.
        EXPECT_NE(exporter.metrics().exposition(0).find(kSuccesses + "1\n"), std::string::npos);
    }
    client.join();
}

TEST(ExporterServerTest, ClientsThatLeaveBeforeTheirAnswerGetNoProbe)
{
    FakeDevice slow;
    slow.setDefault(
        { FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>"), FakeDevice::Reply::Then::KeepOpen, 500 });
    ExporterConfig config = loopbackOnly();
    config.maxProbes = 1;
    Exporter exporter(config);
    ServerSettings settings = ServerSettings {};
    settings.threads = 2;
    ServingLoop serving(exporter, settings);
    ASSERT_NE(serving.port, 0);
    auto holder = std::async(
        std::launch::async, [&] { return httpExchange(serving.port, probeOf(slow.port())); });
    ASSERT_TRUE(slow.waitForRequests(1, 5000));
    // A burst while the one slot is held, each client gone before its turn: some before the
    // server has taken their connection, the rest once their request waits.
    constexpr int kLeavers = 20;
    std::vector<int> waiting;
    for (int i = 0; i < kLeavers; ++i) {
        const int fd = connectTo(serving.port);
        ASSERT_GE(fd, 0);
        const std::string probe = probeOf(slow.port());
        ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
        if (i % 4 == 0)
            ::close(fd);
        else
            waiting.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int fd : waiting)
        ::close(fd);
    EXPECT_EQ(holder.get().rfind("HTTP/1.1 200", 0), 0u);
    const std::string after = httpExchange(serving.port, probeOf(slow.port()));
    EXPECT_EQ(after.rfind("HTTP/1.1 200", 0), 0u) << after;
    EXPECT_EQ(slow.requestCount(), 2) << exporter.metrics().exposition(0);
}

TEST(ExporterServerTest, ConnectionsPastTheCapAreClosedAtOnceCountedAndLogged)
{
    constexpr int kCap = 3;
    Exporter exporter(loopbackOnly());
    std::mutex logMutex;
    std::vector<std::string> logged;
    ServerSettings settings = ServerSettings {};
    settings.threads = 2;
    settings.maxConnections = kCap;
    settings.log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        logged.push_back(line);
    };
    ServingLoop serving(exporter, settings);
    ASSERT_NE(serving.port, 0);
    std::vector<int> open;
    for (int i = 0; i < kCap; ++i) {
        open.push_back(connectTo(serving.port));
        EXPECT_EQ(exchangeOn(open.back(), kMetricsRequest).rfind("HTTP/1.1 200", 0), 0u);
    }
    for (int i = 0; i < 2; ++i) {
        const int past = connectTo(serving.port);
        EXPECT_EQ(exchangeOn(past, kMetricsRequest), "");
        ::close(past);
    }
    const std::string metrics = exchangeOn(open[0], kMetricsRequest);
    EXPECT_NE(metrics.find("quorix_exporter_connections_refused_total 2\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("quorix_exporter_connections_open 3\n"), std::string::npos) << metrics;
    {
        // Once a minute: the second refusal waits for the next line.
        std::lock_guard lock(logMutex);
        EXPECT_EQ(logged,
            std::vector<std::string> {
                "closed 1 new connection(s) at once: --max-connections 3 are open" });
    }
    // A connection closed makes room for the next.
    ::close(open.back());
    open.pop_back();
    std::string answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
        const int fd = connectTo(serving.port);
        answer = exchangeOn(fd, kMetricsRequest);
        ::close(fd);
        if (answer.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
    for (int fd : open)
        ::close(fd);
}

TEST(ExporterServerTest, TheLoopsShareOneSetOfProbeSlots)
{
    FakeDevice silent;
    silent.setDefault({ "", FakeDevice::Reply::Then::Stall });
    ExporterConfig config = loopbackOnly();
    config.maxProbes = 1;
    config.slotWaitMs = 300;
    config.probe.deadlineMs = 2000;
    Exporter exporter(config);
    ServerSettings settings = ServerSettings {};
    settings.threads = 2;
    ServingLoop serving(exporter, settings);
    ASSERT_NE(serving.port, 0);
    auto holder = std::async(
        std::launch::async, [&] { return httpExchange(serving.port, probeOf(silent.port())); });
    ASSERT_TRUE(silent.waitForRequests(1, 5000));
    // Connections at once, so that both loops take some: none of them finds a slot of its own.
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < 6; ++i)
        others.push_back(std::async(std::launch::async,
            [&] { return httpExchange(serving.port, probeOf(silent.port())); }));
    for (auto& other : others) {
        const std::string answer = other.get();
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    }
    EXPECT_EQ(holder.get().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(silent.requestCount(), 1);
}

TEST(ExporterServerTest, TheRateLimitAnswers429PastItsBurst)
{
    Exporter exporter(loopbackOnly());
    auto web = std::make_shared<WebSettings>(std::vector<BasicAuthUser> {});
    web->rateLimit = { std::chrono::hours(1), 2 };
    ServingLoop serving(exporter, ServerSettings {}, web);
    ASSERT_NE(serving.port, 0);
    const std::string healthy = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (const char* status : { "HTTP/1.1 200", "HTTP/1.1 200", "HTTP/1.1 429" }) {
        const std::string answer = httpExchange(serving.port, healthy);
        EXPECT_EQ(answer.rfind(status, 0), 0u) << answer;
    }
    EXPECT_NE(
        exporter.metrics().exposition(0).find("quorix_exporter_requests_rate_limited_total 1\n"),
        std::string::npos);

    // A reload with the same limit keeps the spent bucket; without one the limit is gone.
    ASSERT_TRUE(serving.server->reload(web));
    EXPECT_EQ(httpExchange(serving.port, healthy).rfind("HTTP/1.1 429", 0), 0u);
    ASSERT_TRUE(
        serving.server->reload(std::make_shared<const WebSettings>(std::vector<BasicAuthUser> {})));
    EXPECT_EQ(httpExchange(serving.port, healthy).rfind("HTTP/1.1 200", 0), 0u);
}

TEST(ExporterServerTest, WrongPasswordsFromOneAddressAreAnsweredLaterAndLater)
{
    Exporter exporter(loopbackOnly());
    ServingLoop serving(exporter, oneUser("s3cret"));
    ASSERT_NE(serving.port, 0);
    const std::string wrong = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nAuthorization: "
        + basicAuthorization("prometheus", "guess") + "\r\nConnection: close\r\n\r\n";
    const std::string right = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nAuthorization: "
        + basicAuthorization("prometheus", "s3cret") + "\r\nConnection: close\r\n\r\n";
    // Lower bounds only: a slow machine answers later, never sooner.
    for (const double atLeast : { 0.25, 0.5, 1.0 }) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = httpExchange(serving.port, wrong);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
        EXPECT_GE(took, atLeast * 0.95);
    }
    EXPECT_EQ(httpExchange(serving.port, right).rfind("HTTP/1.1 200", 0), 0u);
    // The password that passed ended the run: the next wrong one waits the first delay again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpExchange(serving.port, wrong).rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_LT(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.95);
}

// Connections that never send their TLS hello are closed at the first-byte deadline and counted,
// and the exporter's own endpoints answer while they are open.
TEST(ExporterServerTest, SilentTlsConnectionsAreClosedAtTheFirstByteDeadlineAndCounted)
{
    constexpr int kSilent = 300;
    ::signal(SIGPIPE, SIG_IGN);
    const auto [cert, key] = selfSigned();
    TlsServerConfig config;
    config.cert.inlineText = cert;
    config.key.inlineText = key;
    Result<std::shared_ptr<const TlsSettings>> tls = TlsSettings::load(config, "/");
    ASSERT_TRUE(tls) << tls.message();
    auto web = std::make_shared<WebSettings>(std::vector<BasicAuthUser> {});
    web->tls = std::move(tls).value();
    Exporter exporter(loopbackOnly());
    ServerSettings settings = ServerSettings {};
    settings.threads = 2;
    settings.firstByteTimeout = std::chrono::milliseconds(500);
    ServingLoop serving(exporter, settings, web);
    ASSERT_NE(serving.port, 0);
    std::string error;
    const auto client = load::TlsClient::make("", error);
    ASSERT_TRUE(client) << error;

    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(connectTo(serving.port));
        ASSERT_GE(silent.back(), 0);
    }
    const load::HttpAnswer healthy = client->get("127.0.0.1", serving.port, "/-/healthy", 2000);
    EXPECT_EQ(healthy.status, 200) << healthy.error;
    for (int fd : silent) {
        pollfd p { fd, POLLIN, 0 };
        char byte = 0;
        EXPECT_EQ(::poll(&p, 1, 5000), 1);
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "closed without a byte";
        ::close(fd);
    }
    const load::HttpAnswer metrics = client->get("127.0.0.1", serving.port, "/metrics", 2000);
    EXPECT_NE(metrics.body.find(
                  "quorix_exporter_connections_silent_total " + std::to_string(kSilent) + "\n"),
        std::string::npos)
        << metrics.body;
    // A connection that speaks is not cut at the deadline.
    EXPECT_NE(metrics.body.find("quorix_exporter_connections_open 1\n"), std::string::npos);
    // The server ends only once it has closed its side of the client's connections: a TLS
    // connection whose close is under way as the loops stop is never freed.
    for (int i = 0; i < 500 && exporter.metrics().connectionsOpen() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
