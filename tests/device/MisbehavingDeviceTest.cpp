// What a device that misbehaves after a good connect can do to one poll: each wait ends by the
// poll's deadline, each answer is held to the caps, and the next poll on a good answer works.
#include "device/HttpClient.h"
#include "support/FakeDevice.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <chrono>
#include <gtest/gtest.h>

using Then = FakeDevice::Reply::Then;

namespace {

constexpr int kShortDeadlineMs = 300;
// Generous: a loaded machine under a sanitizer is slow, but not seconds slow.
constexpr int kSlackMs = 1500;
// What a reader may hold beyond the body cap: one head, one read buffer.
constexpr size_t kHeldBeyondCap = kMaxHeadBytes + 64 * 1024;

const std::string kTimeout = "Zeitüberschreitung beim Lesen";
const std::string kTooLarge = "The device sent more than 1 MiB";
const std::string kHeadTooLarge = "The device sent more than 64 KiB of headers";

struct Row {
    const char* name;
    FakeDevice::Reply reply;
    std::string expected; // the message the poll fails with, or "body:..." for a success
    int deadlineMs = kShortDeadlineMs;
};

std::string goodAnswer(const std::string& body)
{
    return FakeDevice::ok(body);
}

std::vector<Row> rows()
{
    const std::string ok = goodAnswer("<t0>21.5</t0>");
    const std::string header = "X-Filler: " + std::string(100, 'f') + "\r\n";
    return {
        { "a valid answer, one byte every 40 ms", { ok, Then::KeepOpen, 0, 40 }, kTimeout },
        { "accepts the request and never answers", { "", Then::Stall }, kTimeout },
        { "an endless close-delimited body",
            { "HTTP/1.0 200 OK\r\n\r\n", Then::Close, 0, 0, std::string(4096, 'x') }, kTooLarge,
            5000 },
        { "an endless chunked body",
            { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Then::Close, 0, 0,
                "1000\r\n" + std::string(4096, 'x') + "\r\n" },
            kTooLarge, 5000 },
        { "a terabyte Content-Length, then bytes",
            { "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", Then::Close, 0, 0,
                std::string(4096, 'x') },
            kTooLarge, 5000 },
        { "header lines without end", { "HTTP/1.1 200 OK\r\n", Then::Close, 0, 0, header },
            kHeadTooLarge, 5000 },
        { "interim answers without end", { "", Then::Close, 0, 0, "HTTP/1.1 100 Continue\r\n\r\n" },
            kHeadTooLarge, 5000 },
        { "an error answer whose body never ends", { "HTTP/1.1 500 Oops\r\n\r\n", Then::Stall },
            kTimeout },
        { "chunk data that runs past its size",
            { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello "
              "world\r\n0\r\n\r\n" },
            "The device sent an invalid chunk size" },
        { "a stray CR LF after a Content-Length body", { ok + "\r\n" }, "body:<t0>21.5</t0>" },
        { "two blanks before the status code",
            { "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nhi" }, "body:hi" },
        { "HTTP/1.0 without keep-alive", { "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi" },
            "body:hi" },
    };
}

std::string outcomeOf(HttpClient& client)
{
    try {
        return "body:" + client.get("http://127.0.0.1/xml");
    } catch (const Error& e) {
        return cp1252::toUtf8(e.what());
    }
}

} // namespace

TEST(MisbehavingDevice, EachPollEndsInTimeWithinTheCapsAndTheNextPollWorks)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        device.enqueue(row.reply);
        HttpClient client;
        client.setHost("127.0.0.1");
        client.setPort(device.port());
        client.setPollDeadlineMs(row.deadlineMs);
        client.setErrorBodyTimeoutMs(200);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcomeOf(client), row.expected);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_LT(ms, row.deadlineMs + kSlackMs);
        EXPECT_LE(client.receivedByLastGet(), kMaxBodyBytes + kHeldBeyondCap);

        // The device behaves again: the next poll gets its answer, on a new connection where
        // the last one cannot go on.
        device.setDefault({ goodAnswer("<t0>22</t0>") });
        EXPECT_EQ(outcomeOf(client), "body:<t0>22</t0>");
    }
}

TEST(MisbehavingDevice, AConnectionOutOfStepOrHttp10IsNotReused)
{
    struct Case {
        const char* name;
        std::string first;
        int connections; // accepted for the two polls
    };
    const Case cases[] = {
        { "kept alive and in step", goodAnswer("a"), 1 },
        { "a stray CR LF after the body", goodAnswer("a") + "\r\n", 2 },
        { "a second answer nobody asked for", goodAnswer("a") + goodAnswer("b"), 2 },
        { "HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", 2 },
        { "HTTP/1.0 with keep-alive",
            "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        device.enqueue(c.first);
        device.setDefault({ goodAnswer("next") });
        HttpClient client;
        client.setHost("127.0.0.1");
        client.setPort(device.port());
        EXPECT_EQ(outcomeOf(client), "body:a");
        EXPECT_EQ(outcomeOf(client), "body:next");
        EXPECT_EQ(device.connectionsAccepted(), c.connections);
    }
}

TEST(MisbehavingDevice, AConnectWithoutAnswerEndsAtTheConnectTimeOut)
{
    BlackHole hole;
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(hole.port());
    client.setConnectTimeoutMs(200);

    const auto start = std::chrono::steady_clock::now();
    try {
        client.connect();
        FAIL() << "connected to a listener that never answers";
    } catch (const SocketError& e) {
        EXPECT_EQ(cp1252::toUtf8(e.what()),
            "Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung.");
    }
    EXPECT_FALSE(client.connected());
    // A poll's reconnect waits the same, well inside its deadline, and says so.
    client.setPollDeadlineMs(4000);
    EXPECT_EQ(outcomeOf(client), "Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung.");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 2 * 200 + kSlackMs);

    // With less of the deadline left than the connect time-out, the deadline speaks.
    client.setConnectTimeoutMs(3000);
    client.setPollDeadlineMs(200);
    EXPECT_EQ(outcomeOf(client), kTimeout);
}
