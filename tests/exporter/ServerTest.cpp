// The exporter's HTTP server in the test's own process: its workers, their answers, and how it
// goes away.
#include "exporter/Server.h"

#include "exporter/BcryptSupport.h"
#include "exporter/LoopbackHttp.h"
#include "support/FakeDevice.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

constexpr int kMaxProbes = 4;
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

// A server on a free loopback port, its loop on a thread of its own until stopped.
struct ServingLoop {
    ServingLoop(Exporter& exporter, std::shared_ptr<const WebSettings> web)
    {
        server.emplace(exporter, kMaxProbes, std::move(web));
        const Result<int> bound = server->bind("127.0.0.1", 0);
        EXPECT_TRUE(bound) << (bound ? "" : bound.message());
        port = bound ? static_cast<uint16_t>(*bound) : 0;
        loop = std::thread([this] { server->run(); });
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
