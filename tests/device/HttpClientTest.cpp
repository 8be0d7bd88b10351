// The client's connection handling as one table run in memory, every case fed whole and byte by
// byte; a few loopback tests for what only a real socket shows.
#include "device/HttpClient.h"

#include "support/FakeDevice.h"
#include "support/MemoryConnection.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Reply = MemoryConnector::Reply;
using Then = Reply::Then;

// Given to each table client as its poll deadline and used again as the upper bound for the waits
// the connector saw, so both must come from one constant.
constexpr int kDeadlineMs = 2000;

// These texts are UTF-8 while the errors carry Windows-1252; outcomeOf converts before the
// comparison. The whole message has to match, including the CR LF inside kReset.
const std::string kClosed = "Die Verbindung wurde erfolgreich geschlossen.";
const std::string kTimeout = "Zeitüberschreitung beim Lesen";
const std::string kReset = "Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt.";
const std::string kHeadTooLarge = "The device sent more than 64 KiB of headers";
const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized";

// Compared byte for byte, so header order, blanks and the closing empty line all count. Host
// carries no port, and the loopback test expects the same text although its client is given the
// device's own port.
const std::string kFirstRequest = "GET /xml HTTP/1.1\r\n"
                                  "Content-Type: text/html\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "Accept: text/html, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                  "\r\n";

// The first request with these header lines before its empty line.
std::string requestWith(const std::string& lines)
{
    // Takes off the last 2 bytes, the CR LF of the empty line, and puts them back after the added
    // lines. Each added line must therefore bring its own CR LF, or the header block would not end
    // in an empty line.
    return kFirstRequest.substr(0, kFirstRequest.size() - 2) + lines + "\r\n";
}

const std::string kWithAuth = requestWith("Authorization: Basic Og==\r\n");

std::string ok(const std::string& body, const std::string& headers = "")
{
    return FakeDevice::ok(body, headers);
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Runs one GET and folds it into a single string. The "body:" prefix keeps an empty body apart
// from an error message. Only Error is caught, so an exception of another type fails the test
// instead of matching a row.
std::string outcomeOf(HttpClient& client)
{
    try {
        return "body:" + client.get("http://127.0.0.1/xml");
    } catch (const Error& e) {
        return cp1252::toUtf8(e.what());
    }
}

struct Get {
    std::string outcome; // "body:..." or the message of the error
    std::string request = ""; // when set, the exact bytes of the last request this GET sent
};

// One scenario for one client: its GETs run in order on the same HttpClient, so the connection,
// cookies and challenge left by one affect the next. Replies are spent per request, not per GET,
// as a retried GET uses two.
struct Case {
    const char* name;
    std::vector<Reply> replies; // to the requests in order, on whichever connection
    std::vector<Get> gets;
    // Totals after the last GET. Three GETs over 1 connection prove reuse; one more request than
    // there are GETs proves a silent retry.
    int connections;
    int requests;
};

std::vector<Case> cases()
{
    // The Content-Length of 0 ends the answer at once and leaves the connection usable after the
    // 401. In the row that uses it, four requests need just 2 connections, and the second one
    // opens because the third answer says Connection: close.
    const std::string unauthorizedBasic
        = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\n"
          "Content-Length: 0\r\n\r\n";
    // Each row reads: replies, expected GETs, connections, requests. Take "the retry fails too":
    // the first GET gets "a"; the second goes out on the reused connection, which closes, and
    // again on a new one, which closes too, so it fails with kClosed; the third opens another
    // connection and gets "b". That makes 3 connections and 4 requests.
    return {
        // Keep-alive and the silent retry.
        { "a kept-alive connection serves every GET", { { ok("a") }, { ok("b") }, { ok("c") } },
            { { "body:a", kFirstRequest }, { "body:b", kFirstRequest }, { "body:c" } }, 1, 3 },
        { "the device dropped the idle connection: reconnect before the request goes out",
            { { ok("a"), Then::CloseWhenIdle }, { ok("b") } }, { { "body:a" }, { "body:b" } }, 2,
            2 },
        { "a reused connection closes as the request goes out: sent once more",
            { { ok("a") }, { "", Then::Close }, { ok("b") } }, { { "body:a" }, { "body:b" } }, 2,
            3 },
        { "a reused connection is reset as the request goes out: sent once more",
            { { ok("a") }, { "", Then::Reset }, { ok("b") } }, { { "body:a" }, { "body:b" } }, 2,
            3 },
        { "the retry fails too: its error, and no third try",
            { { ok("a") }, { "", Then::Close }, { "", Then::Close }, { ok("b") } },
            { { "body:a" }, { kClosed }, { "body:b" } }, 3, 4 },
        { "a fresh connection that closes is not retried", { { "", Then::Close }, { ok("a") } },
            { { kClosed }, { "body:a" } }, 2, 2 },
        { "a fresh connection that is reset is not retried", { { "", Then::Reset }, { ok("a") } },
            { { kReset }, { "body:a" } }, 2, 2 },
        { "bytes of the answer came: no retry",
            { { ok("a") }, { "HTTP/1.1 20", Then::Close }, { ok("b") } },
            { { "body:a" }, { kClosed }, { "body:b" } }, 2, 3 },
        { "a reset in the middle of the body: no retry",
            { { ok("a") }, { "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", Then::Reset } },
            { { "body:a" }, { kReset } }, 1, 2 },

        // When the connection ends after an answer.
        { "Connection: close and Proxy-Connection: close, in any case and with blanks",
            { { ok("a", "Connection: close\r\n") }, { ok("b", "Proxy-Connection:  CLOSE \r\n") },
                { ok("c", "Connection: keep-alive\r\n") }, { ok("d") } },
            { { "body:a" }, { "body:b" }, { "body:c" }, { "body:d" } }, 3, 4 },
        { "HTTP/1.0 closes unless it asks for keep-alive",
            { { "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi" },
                { "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nho" },
                { ok("c") } },
            { { "body:hi" }, { "body:ho" }, { "body:c" } }, 2, 3 },
        { "HTTP/1.0 without Content-Length is read until the device closes",
            { { "HTTP/1.0 200 OK\r\n\r\n<fw>1.0</fw>", Then::Close }, { ok("next") } },
            { { "body:<fw>1.0</fw>" }, { "body:next" } }, 2, 2 },
        { "a close-delimited body the device does not close runs into the deadline",
            { { "HTTP/1.1 200 OK\r\n\r\n<fw>1.0</fw>" }, { ok("next") } },
            { { kTimeout }, { "body:next" } }, 2, 2 },

        // Framing out of step: the connection is not reused.
        { "a second answer nobody asked for", { { ok("a") + ok("stray") }, { ok("b") } },
            { { "body:a" }, { "body:b" } }, 2, 2 },
        { "a CR LF after a Content-Length body", { { ok("a") + "\r\n" }, { ok("b") } },
            { { "body:a" }, { "body:b" } }, 2, 2 },
        { "an answer the device sends while the connection idles",
            { { ok("a"), Then::KeepOpen, ok("stray") }, { ok("b") } },
            { { "body:a" }, { "body:b" } }, 2, 2 },

        // Basic credentials and cookies in the request.
        { "empty Basic credentials after a Basic challenge, on every later request",
            { { "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
                "Content-Length: 0\r\n\r\n" },
                { unauthorizedBasic }, { ok("x", "Connection: close\r\n") }, { ok("y") } },
            { { kUnauthorized, kFirstRequest }, { kUnauthorized, kFirstRequest },
                { "body:x", kWithAuth }, { "body:y", kWithAuth } },
            2, 4 },
        { "a Basic challenge among others, in any letter case",
            { { "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
                "WWW-Authenticate: BASIC\r\nContent-Length: 0\r\n\r\n" },
                { ok("x") } },
            { { kUnauthorized }, { "body:x", kWithAuth } }, 1, 2 },
        { "no credentials for a challenge of another scheme or a plain 401",
            { { "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basicish\r\n"
                "Content-Length: 0\r\n\r\n" },
                { "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n" }, { ok("x") } },
            { { kUnauthorized }, { kUnauthorized }, { "body:x", kFirstRequest } }, 1, 3 },
        { "live cookies of path / go out; expired and deleted ones do not",
            { { ok("x",
                  "Set-Cookie: sid=abc; Path=/\r\n"
                  "Set-Cookie: admin=1; Path=/admin\r\n"
                  "Set-Cookie: old=2; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                  "Set-Cookie: gone=3; Max-Age=0\r\n"
                  "Set-Cookie: lang=de\r\n") },
                { ok("y", "Set-Cookie: sid=; Path=/; Max-Age=-1\r\n") }, { ok("z") } },
            { { "body:x", kFirstRequest },
                { "body:y", requestWith("Cookie: sid=abc; lang=de\r\n") },
                { "body:z", requestWith("Cookie: lang=de\r\n") } },
            1, 3 },
        { "cookies and the challenge of an error answer count; Authorization comes first",
            { { "HTTP/1.1 401 Unauthorized\r\nSet-Cookie: s=1\r\n"
                "WWW-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n" },
                { ok("x") } },
            { { kUnauthorized },
                { "body:x", requestWith("Authorization: Basic Og==\r\nCookie: s=1\r\n") } },
            1, 2 },

        // The deadline.
        { "a device that takes the request and never answers",
            { { "", Then::Stall }, { ok("back") } }, { { kTimeout }, { "body:back" } }, 2, 2 },
        { "a request the device does not answer at all", {}, { { kTimeout } }, 1, 1 },
        { "an answer that stops in its headers",
            { { "HTTP/1.1 200 OK\r\nContent-Le", Then::Stall }, { ok("back") } },
            { { kTimeout }, { "body:back" } }, 2, 2 },
        { "an error answer whose body stops",
            { { "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\npartial", Then::Stall } },
            { { kTimeout } }, 1, 1 },

        // Statuses, Location and bodies.
        { "error statuses fail with their status line and keep the connection",
            { { "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/other\r\n"
                "Content-Length: 0\r\n\r\n" },
                { "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found" },
                { "HTTP/1.1 500 Internal Error\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\nbad\r\n0\r\n\r\n" },
                { ok("x") } },
            { { "HTTP/1.1 302 Found", kFirstRequest }, { "HTTP/1.1 404 Not Found", kFirstRequest },
                { "HTTP/1.1 500 Internal Error" }, { "body:x", kFirstRequest } },
            1, 4 },
        { "a Location header fails even a 2xx",
            { { "HTTP/1.1 201 Created\r\nLocation: /xml/2\r\nContent-Length: 2\r\n\r\nok" },
                { ok("x", "location: /elsewhere\r\n") } },
            { { "HTTP/1.1 201 Created" }, { "HTTP/1.1 200 OK" } }, 1, 2 },
        { "chunked, empty, 204 and a body cut short by the close",
            { { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\n<n0>\r\n5\r\nLamp<\r\n5\r\n/n0>\n\r\n0\r\n\r\n" },
                { "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" },
                { "HTTP/1.1 204 No Content\r\n\r\n" },
                { "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut", Then::Close },
                { ok("next") } },
            { { "body:<n0>Lamp</n0>\n" }, { "body:" }, { "body:" }, { "body:cut" },
                { "body:next" } },
            2, 5 },
        { "protocol failures end the connection",
            { { "HTTP/1.1 200 OK\r\nX: " + std::string(16383, 'a') + "\r\n\r\n" },
                { "HTTP/1.1 200 OK\r\nX: y\r\n", Then::Close }, { ok("x") } },
            { { "Max. Zeilenlänge überschritten." }, { "Undefined situation" }, { "body:x" } }, 3,
            3 },
        { "past the caps",
            { { "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(1100000, 'x') },
                { "HTTP/1.1 200 OK\r\n" + repeat("X: " + std::string(7000, 'a') + "\r\n", 10) },
                { repeat("HTTP/1.1 100 Continue\r\n\r\n", 3000) } },
            { { "The device sent more than 1 MiB" }, { kHeadTooLarge }, { kHeadTooLarge } }, 3, 3 },
    };
}

// The parameter is the chunk size handed to the connector, so the same rows also prove that
// results do not depend on how the bytes are split.
class HttpClientTable : public ::testing::TestWithParam<size_t> { };

} // namespace

TEST_P(HttpClientTable, EveryCaseGivesItsResultsOverItsConnections)
{
    const size_t chunk = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new connector and client for each case keep connections, cookies and counters out of
        // the next one. The client gets a plain pointer, so the connector is declared first and
        // destroyed last.
        MemoryConnector connector;
        connector.setChunk(chunk);
        for (const Reply& r : c.replies)
            connector.enqueue(r);
        HttpClient client;
        client.setHost("127.0.0.1");
        client.setConnector(&connector);
        client.setPollDeadlineMs(kDeadlineMs);
        // Much shorter than the deadline. A stalled error body must still end in kTimeout, not in
        // the status line that had already arrived.
        client.setErrorBodyTimeoutMs(300);

        for (size_t i = 0; i < c.gets.size(); ++i) {
            SCOPED_TRACE("GET " + std::to_string(i + 1));
            EXPECT_EQ(outcomeOf(client), c.gets[i].outcome);
            // An empty expected request means no check. The second condition keeps back() off an
            // empty list, which would be undefined behaviour. After a retry, back() is the
            // repeated request, not the lost one.
            if (!c.gets[i].request.empty() && !connector.requests().empty()) {
                EXPECT_EQ(connector.requests().back(), c.gets[i].request);
            }
            // Nothing a device sends makes the client hold more than an answer may.
            EXPECT_LE(client.receivedByLastGet(), kMaxBodyBytes + kMaxHeadBytes + 64 * 1024);
        }
        // Both counts are needed. A connection found dead before the write gives 2 connections and
        // 2 requests; one that closes as the request goes out also gives 2 connections, but 3
        // requests.
        EXPECT_EQ(connector.connectionsOpened(), c.connections);
        EXPECT_EQ(connector.requests().size(), static_cast<size_t>(c.requests));
        // Every connect, write and read waits, and none longer than the deadline.
        EXPECT_GE(connector.shortestWaitMs(), 1);
        EXPECT_LE(connector.longestWaitMs(), kDeadlineMs);
    }
}

// SIZE_MAX leaves the replies unsplit. The lambda calls each value other than 1 "Whole", so a
// third chunk size needs a name of its own, since gtest requires unique test names.
INSTANTIATE_TEST_SUITE_P(WholeAndByteByByte, HttpClientTable, ::testing::Values(SIZE_MAX, 1),
    [](const auto& info) { return info.param == 1 ? "ByteByByte" : "Whole"; });

// Over loopback: the bytes on the wire and what only a real socket tells.

TEST(HttpClientLoopback, SendsTheExactRequestInOneGo)
{
    FakeDevice device;
    device.enqueue(FakeDevice::ok("<t0>1</t0>"));
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(device.port());
    EXPECT_EQ(client.get("http://127.0.0.1/xml"), "<t0>1</t0>");
    // ASSERT ends the test on a wrong count, so requests()[0] is not read from an empty list. The
    // count of 1 also shows that the request went out once.
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0], kFirstRequest);
}

// TCP connections that count the requests written on them.
class CountingTcpConnector : public Connector {
public:
    // Opens a real TCP connection and wraps it. The caller owns the wrapper; the connector keeps
    // just a plain pointer to the newest one.
    std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) override
    {
        auto c = std::make_unique<Counted>(
            TcpConnector::instance().open(address, port, timeoutMs), writes);
        last = c.get();
        return c;
    }
    int writes = 0;
    // Not owned: it may be used only while the client still holds that connection.
    const Connection* last = nullptr;

private:
    // Forwards to the real connection and counts writes through a reference to the connector's
    // counter, so the total spans reconnects. The connector must outlive the connections it hands
    // out.
    struct Counted : Connection {
        Counted(std::unique_ptr<Connection> inner, int& writes)
            : inner(std::move(inner))
            , writes(writes)
        {
        }
        void writeAll(std::string_view bytes, int timeoutMs) override
        {
            // Counted before the call, so a write that throws is included.
            ++writes;
            inner->writeAll(bytes, timeoutMs);
        }
        size_t read(char* buf, size_t size, int timeoutMs) override
        {
            return inner->read(buf, size, timeoutMs);
        }
        // Has to report the real socket's state, because the test waits on it for the device's
        // close to arrive.
        IdleState idleState() const override { return inner->idleState(); }
        std::unique_ptr<Connection> inner;
        int& writes;
    };
};

TEST(HttpClientLoopback, ReconnectsBeforeWritingWhenTheDeviceClosedTheIdleConnection)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("doc") });
    CountingTcpConnector connector;
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(device.port());
    client.setConnector(&connector);
    EXPECT_EQ(outcomeOf(client), "body:doc");
    EXPECT_EQ(outcomeOf(client), "body:doc");
    // Both GETs shared one connection; without that there would be no idle connection to close
    // below.
    EXPECT_EQ(device.connectionsAccepted(), 1);
    // The loop below polls at most 2000 times, so a close that never shows cannot hang the test.
    device.closeIdleConnections();
    // The close reaches the client's socket a moment later on a loaded machine.
    for (int ms = 0; ms < 2000 && connector.last->idleState() == Connection::IdleState::Open; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(outcomeOf(client), "body:doc");
    EXPECT_EQ(device.connectionsAccepted(), 2);
    // The socket told the close before the request went out: none was lost on it.
    EXPECT_EQ(connector.writes, 3);
}

TEST(HttpClientLoopback, RefusedAndUnknownHostsGiveTheirSocketErrors)
{
    // Finds no address for any name and records what it was asked, so the unknown-host case needs
    // no real name service.
    class FailingResolver : public NameResolver {
    public:
        std::optional<in_addr> lookup(const std::string& name) override
        {
            asked.push_back(name);
            return std::nullopt;
        }
        std::vector<std::string> asked;
    };

    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(unusedLoopbackPort());
    try {
        client.connect();
        // FAIL returns from the test, so a connect that wrongly succeeds is reported here and the
        // checks below do not run.
        FAIL() << "connected to a closed port";
    } catch (const SocketError& e) {
        EXPECT_EQ(cp1252::toUtf8(e.what()), "Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
    }
    // A failed connect must not leave the client claiming a connection.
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
    // The path starts at the first slash after the host and keeps the query. A URL without a path
    // gives "/", because a request line cannot have an empty target.
    EXPECT_EQ(pathOfUrl("http://1.2.3.4/xml"), "/xml");
    EXPECT_EQ(pathOfUrl("http://host"), "/");
    EXPECT_EQ(pathOfUrl("http://host/a/b?c"), "/a/b?c");
}
