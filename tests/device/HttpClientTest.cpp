#include "device/HttpClient.h"

#include "support/FakeDevice.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <gtest/gtest.h>

using Then = FakeDevice::Reply::Then;

namespace {

class FailingResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string& name) override
    {
        asked.push_back(name);
        return std::nullopt;
    }
    std::vector<std::string> asked;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.setHost("127.0.0.1");
        client.setPort(device.port());
        client.setPollDeadlineMs(2000);
        client.setErrorBodyTimeoutMs(300);
    }
    std::string get() { return client.get("http://127.0.0.1/xml"); }
    // The message of the error a GET raises, as UTF-8; "" when it succeeds.
    std::string failure()
    {
        try {
            get();
        } catch (const Error& e) {
            return cp1252::toUtf8(e.what());
        }
        return "";
    }

    FakeDevice device;
    HttpClient client;
};

const std::string kFirstRequest = "GET /xml HTTP/1.1\r\n"
                                  "Content-Type: text/html\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "Accept: text/html, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                  "\r\n";

} // namespace

TEST_F(HttpClientTest, SendsTheExactRequestInOneGo)
{
    device.enqueue(FakeDevice::ok("<t0>1</t0>"));
    EXPECT_EQ(get(), "<t0>1</t0>");
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0], kFirstRequest);
}

TEST_F(HttpClientTest, SendsEmptyBasicCredentialsOnlyAfterABasicChallenge)
{
    device.enqueue("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
                   "Content-Length: 0\r\n\r\n");
    device.enqueue("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\n"
                   "Content-Length: 0\r\n\r\n");
    device.setDefault({ FakeDevice::ok("x") });
    EXPECT_EQ(failure(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(failure(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(get(), "x");
    EXPECT_EQ(get(), "x");
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1], kFirstRequest);
    const std::string withAuth
        = kFirstRequest.substr(0, kFirstRequest.size() - 2) + "Authorization: Basic Og==\r\n\r\n";
    EXPECT_EQ(requests[2], withAuth);
    EXPECT_EQ(requests[3], withAuth);
}

TEST_F(HttpClientTest, SendsOnlyLiveCookiesOfPathRoot)
{
    device.enqueue(FakeDevice::ok("x",
        "Set-Cookie: sid=abc; Path=/\r\n"
        "Set-Cookie: admin=1; Path=/admin\r\n"
        "Set-Cookie: old=2; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
        "Set-Cookie: gone=3; Max-Age=0\r\n"
        "Set-Cookie: lang=de\r\n"));
    device.enqueue(FakeDevice::ok("y", "Set-Cookie: sid=; Path=/; Max-Age=-1\r\n"));
    device.enqueue(FakeDevice::ok("z"));
    get();
    get();
    get();
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string head = kFirstRequest.substr(0, kFirstRequest.size() - 2);
    EXPECT_EQ(requests[1], head + "Cookie: sid=abc; lang=de\r\n\r\n");
    EXPECT_EQ(requests[2], head + "Cookie: lang=de\r\n\r\n");
}

TEST_F(HttpClientTest, ReusesAKeptAliveConnectionAndReconnectsSilentlyWhenTheDeviceDroppedIt)
{
    device.setDefault({ FakeDevice::ok("doc") });
    EXPECT_EQ(get(), "doc");
    EXPECT_EQ(get(), "doc");
    EXPECT_EQ(device.connectionsAccepted(), 1);
    device.closeIdleConnections();
    EXPECT_EQ(get(), "doc");
    EXPECT_EQ(device.connectionsAccepted(), 2);
}

TEST_F(HttpClientTest, SendsOnceMoreWhenAReusedConnectionDiesBeforeAnswering)
{
    device.enqueue(FakeDevice::ok("first"));
    device.enqueue("", Then::Close);
    device.enqueue(FakeDevice::ok("second"));
    EXPECT_EQ(get(), "first");
    EXPECT_EQ(get(), "second");
    EXPECT_EQ(device.requestCount(), 3);
    EXPECT_EQ(device.connectionsAccepted(), 2);
}

TEST_F(HttpClientTest, DoesNotRetryAFreshConnectionOrAPartialAnswer)
{
    device.enqueue("", Then::Close);
    EXPECT_EQ(failure(), "Die Verbindung wurde erfolgreich geschlossen.");
    device.enqueue(FakeDevice::ok("a"));
    device.enqueue("HTTP/1.1 20", Then::Close);
    EXPECT_EQ(get(), "a");
    EXPECT_EQ(failure(), "Die Verbindung wurde erfolgreich geschlossen.");
    EXPECT_EQ(device.requestCount(), 3);
}

TEST_F(HttpClientTest, ReadsACloseDelimitedAnswerAndConnectsAnewForTheNext)
{
    device.enqueue("HTTP/1.0 200 OK\r\n\r\n<fw>1.0</fw>", Then::Close);
    device.enqueue(FakeDevice::ok("next"));
    EXPECT_EQ(get(), "<fw>1.0</fw>");
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(get(), "next");
    EXPECT_EQ(device.connectionsAccepted(), 2);
}

TEST_F(HttpClientTest, BodiesChunkedCutShortEmptyAnd204)
{
    device.enqueue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "4\r\n<n0>\r\n5\r\nLamp<\r\n5\r\n/n0>\n\r\n0\r\n\r\n");
    device.enqueue("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    device.enqueue("HTTP/1.1 204 No Content\r\n\r\n");
    device.enqueue("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut", Then::Close);
    EXPECT_EQ(get(), "<n0>Lamp</n0>\n");
    EXPECT_EQ(get(), "");
    EXPECT_EQ(get(), "");
    EXPECT_EQ(get(), "cut");
    EXPECT_EQ(device.connectionsAccepted(), 1);
}

TEST_F(HttpClientTest, ErrorAnswersFailWithTheirStatusLine)
{
    device.enqueue(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/other\r\nContent-Length: 0\r\n\r\n");
    device.enqueue("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    device.enqueue("HTTP/1.1 201 Created\r\nLocation: /xml/2\r\nContent-Length: 2\r\n\r\nok");
    device.enqueue({ "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\npartial", Then::Stall });
    EXPECT_EQ(failure(), "HTTP/1.1 302 Found");
    EXPECT_EQ(failure(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(failure(), "HTTP/1.1 201 Created");
    EXPECT_EQ(failure(), "Zeitüberschreitung beim Lesen");
    EXPECT_EQ(device.requestCount(), 4);
    for (const auto& r : device.requests())
        EXPECT_EQ(r.rfind("GET /xml ", 0), 0u);
}

TEST_F(HttpClientTest, ProtocolFailures)
{
    device.enqueue("HTTP/1.1 200 OK\r\nX: " + std::string(16383, 'a') + "\r\n\r\n");
    EXPECT_EQ(failure(), "Max. Zeilenlänge überschritten.");
    device.enqueue("", Then::Reset);
    EXPECT_EQ(failure(), "Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt.");
    EXPECT_FALSE(client.connected());
}

TEST_F(HttpClientTest, ASilentDeviceRaisesTheReadTimeOutAndTheNextGetConnectsAnew)
{
    client.setPollDeadlineMs(200);
    device.enqueue({ "", Then::Stall });
    EXPECT_EQ(failure(), "Zeitüberschreitung beim Lesen");
    EXPECT_FALSE(client.connected());
    device.enqueue(FakeDevice::ok("back"));
    EXPECT_EQ(get(), "back");
    EXPECT_EQ(device.connectionsAccepted(), 2);
}

TEST(HttpClientConnect, RefusedAndUnknownHostsGiveTheirSocketErrors)
{
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(unusedLoopbackPort());
    try {
        client.connect();
        FAIL() << "connected to a closed port";
    } catch (const SocketError& e) {
        EXPECT_EQ(cp1252::toUtf8(e.what()), "Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
    }
    EXPECT_FALSE(client.connected());

    FailingResolver resolver;
    client.setResolver(&resolver);
    client.setHost("device.invalid");
    try {
        client.connect();
        FAIL() << "resolved an unknown host";
    } catch (const SocketError& e) {
        EXPECT_EQ(cp1252::toUtf8(e.what()), "Socket-Fehler # 11001\r\nHost nicht gefunden.");
    }
    EXPECT_EQ(resolver.asked, std::vector<std::string> { "device.invalid" });
}

TEST(HttpClientUrl, ThePathComesFromTheUrl)
{
    EXPECT_EQ(pathOfUrl("http://1.2.3.4/xml"), "/xml");
    EXPECT_EQ(pathOfUrl("http://host"), "/");
    EXPECT_EQ(pathOfUrl("http://host/a/b?c"), "/a/b?c");
}
