/*
 * Feeds raw bytes to readHttpResponse through a MemoryStream and a BufferedReader and checks what
 * comes out: body, status line or error, whether the connection may be kept, and how many bytes
 * are left for the next answer. Most inputs are rows of one table, which readFrom turns into an
 * Outcome, once whole and once byte by byte. The tests after it cover header lookup, two answers
 * read through one reader, and a device that falls silent.
 */
#include "device/HttpResponse.h"

#include "text/Errors.h"
#include "text/Win1252.h"

#include <gtest/gtest.h>

namespace {

// All three fields are compared together, so a row also fails when the body is right but the
// connection would be reused wrongly or bytes of the next answer were swallowed.
struct Outcome {
    std::string result; // "body:<body>", "status:<status line>" or "error:<message>"
    bool keepAlive = false;
    size_t leftover = 0; // bytes of the input not taken into the answer

    bool operator==(const Outcome&) const = default;
};

// Lets gtest print both outcomes readably when a row fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "{" << o.result << ", keepAlive=" << o.keepAlive << ", leftover=" << o.leftover
              << "}";
}

// Reads one answer from the wire text. At the end of the text the stream acts as a closed
// connection, or as a silent one when stallAtEnd is set, which is what turns a cut body into a
// timeout.
Outcome readFrom(const std::string& wire, size_t chunk, bool stallAtEnd = false)
{
    MemoryStream stream(wire, chunk, stallAtEnd);
    BufferedReader reader(stream);
    Outcome o;
    try {
        HttpResponse r = readHttpResponse(reader, ReadLimits {});
        o.keepAlive = r.keepAlive;
        // Only 200 to 299 yields the body. Other statuses, 103 and unparsable ones included, yield
        // the status line, and their body is dropped from the outcome.
        o.result = r.status >= 200 && r.status <= 299 ? "body:" + r.body : "status:" + r.statusLine;
    } catch (const Error& e) {
        // The exception skips the assignment of keepAlive, so error rows expect false and a
        // leftover of 0.
        o.result = "error:" + cp1252::toUtf8(e.what());
        return o; // the client drops the connection, and what was left on it
    }
    // Bytes taken from the stream but still buffered do not belong to this answer. In "zero
    // content length" the wire has 42 bytes; with all of them consumed and "NEXT" still buffered,
    // the leftover is 42 - (42 - 4) = 4.
    o.leftover = wire.size() - (stream.consumed() - reader.buffered());
    return o;
}

struct Row {
    const char* name;
    std::string wire;
    Outcome expected;
};

// Unlike the message constants of the client's tests, these carry the "error:" prefix that
// readFrom adds.
const std::string kClosed = "error:Die Verbindung wurde erfolgreich geschlossen.";
const std::string kTooLarge = "error:The device sent more than 1 MiB";
const std::string kHeadTooLarge = "error:The device sent more than 64 KiB of headers";

std::vector<Row> rows()
{
    // Exactly the longest line accepted; the next row adds one more 'a' and must fail.
    const std::string longValue(16384 - 3, 'a'); // "X: " + value is 16384 bytes
    const std::string mib(kMaxBodyBytes, 'b');
    // The rows write this chunk's size as hexadecimal 80000, which is 524288, so the text depends
    // on a cap of 1048576 bytes. Two such chunks reach the cap exactly, and the third, of 1 byte,
    // goes past it.
    const std::string halfMib(kMaxBodyBytes / 2, 'c');
    std::string manyHeaders;
    // Each line has 10 + 1000 + 2 = 1012 bytes, far below the line limit, so it is the total of
    // the headers that trips the cap.
    while (manyHeaders.size() <= kMaxHeadBytes)
        manyHeaders += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    std::string continues;
    // Each interim answer is complete and just 25 bytes long. The cap must add them up, or a
    // device could keep the reader busy without end.
    while (continues.size() <= kMaxHeadBytes)
        continues += "HTTP/1.1 100 Continue\r\n\r\n";
    auto ok = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
            + body;
    };
    // Some rows fix choices that are easy to break. With both Content-Length and chunked, the
    // length wins in either order: "abc" is the body and 3 bytes stay. A chunk size ends at a
    // blank, so "6 ext" means 6, the length of " world". A body that runs until the close gives
    // keepAlive false and no leftover, while a 204 takes no body whatever its headers say.
    return {
        { "content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
            { "body:hello", true, 0 } },
        { "LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", { "body:hi", true, 0 } },
        { "lone CR inside a header", "HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", true, 0 } },
        { "folded header", "HTTP/1.1 200 OK\r\nContent-Length:\r\n  3\r\n\r\nabc",
            { "body:abc", true, 0 } },
        { "content length before chunked",
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabcdef",
            { "body:abc", true, 3 } },
        { "chunked before content length",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabcdef",
            { "body:abc", true, 3 } },
        { "chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6 ext\r\n "
            "world\r\n0\r\n\r\nNEXT",
            { "body:hello world", true, 4 } },
        { "chunked with trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n\r\n",
            { "body:ab", true, 0 } },
        { "chunkedchunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedchunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
            { "body:ab", true, 0 } },
        { "Chunked is not chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
            { "body:2\r\nab\r\n0\r\n\r\n", false, 0 } },
        { "negative content length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nuntil close",
            { "body:until close", false, 0 } },
        { "zero content length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nNEXT",
            { "body:", true, 4 } },
        { "no content length", "HTTP/1.0 200 OK\r\n\r\n<t0>1</t0>",
            { "body:<t0>1</t0>", false, 0 } },
        { "body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
            { "body:abc", false, 0 } },
        { "status without reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", true, 0 } },
        { "404", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
            { "status:HTTP/1.1 404 Not Found", true, 0 } },
        { "302 is not followed",
            "HTTP/1.1 302 Found\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n",
            { "status:HTTP/1.1 302 Found", true, 0 } },
        { "garbage status line", "hello world\r\n\r\n", { "status:hello world", false, 0 } },
        { "status field not a number", "HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n",
            { "status:HTTP/1.1 2OO OK", true, 0 } },
        { "100 then 200",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
            { "body:ok", true, 0 } },
        { "103 is a final answer", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nrest",
            { "status:HTTP/1.1 103 Early Hints", false, 0 } },
        { "204 ignores its headers", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\nNEXT",
            { "body:", true, 4 } },
        { "connection close",
            "HTTP/1.1 200 OK\r\nConnection:  Close \r\nContent-Length: 1\r\n\r\nx",
            { "body:x", false, 0 } },
        { "proxy connection close",
            "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", false, 0 } },
        { "16384-byte line",
            "HTTP/1.1 200 OK\r\nX: " + longValue + "\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", true, 0 } },
        { "16385-byte line",
            "HTTP/1.1 200 OK\r\nX: " + longValue + "a\r\nContent-Length: 1\r\n\r\nx",
            { "error:Max. Zeilenlänge überschritten.", false, 0 } },
        { "nothing at all", "", { kClosed, false, 0 } },
        { "close inside the status line", "HTTP/1.1 20", { kClosed, false, 0 } },
        { "close right after the status line", "HTTP/1.1 200 OK\r\n", { kClosed, false, 0 } },
        { "2xx headers ended by close", "HTTP/1.1 200 OK\r\nServer: x\r\n",
            { "error:Undefined situation", false, 0 } },
        { "error headers ended by close", "HTTP/1.1 500 Oops\r\nServer: x\r\n",
            { "status:HTTP/1.1 500 Oops", false, 0 } },
        { "close inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
            { kClosed, false, 0 } },
        { "close before the last chunk",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
            { kClosed, false, 0 } },
        { "bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            { "error:The device sent an invalid chunk size", false, 0 } },
        { "empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
            { "error:The device sent an invalid chunk size", false, 0 } },
        { "a terabyte chunk",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000\r\nabc",
            { kTooLarge, false, 0 } },
        { "a terabyte content length",
            "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc",
            { kTooLarge, false, 0 } },
        { "a body of exactly the cap", ok(mib), { "body:" + mib, true, 0 } },
        { "a content length one past the cap", ok(mib + "x"), { kTooLarge, false, 0 } },
        { "an error body past the cap", "HTTP/1.1 500 Oops\r\nContent-Length: 1048577\r\n\r\n",
            { kTooLarge, false, 0 } },
        { "a close-delimited body past the cap", "HTTP/1.0 200 OK\r\n\r\n" + mib + "x",
            { kTooLarge, false, 0 } },
        { "chunks that add up past the cap",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + halfMib
                + "\r\n80000\r\n" + halfMib + "\r\n1\r\nx\r\n0\r\n\r\n",
            { kTooLarge, false, 0 } },
        { "headers past 64 KiB", "HTTP/1.1 200 OK\r\n" + manyHeaders + "Content-Length: 1\r\n\r\nx",
            { kHeadTooLarge, false, 0 } },
        { "interim answers without end", continues + "HTTP/1.1 200 OK\r\n\r\n",
            { kHeadTooLarge, false, 0 } },
        { "empty lines without end", std::string(70000, '\n'), { kHeadTooLarge, false, 0 } },
        { "a chunked body larger than the head cap, with a trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n"
                + std::string(65536, 'd') + "\r\n0\r\nX-T: 1\r\n\r\n",
            { "body:" + std::string(65536, 'd'), true, 0 } },
        { "chunk data past its size",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello world\r\n0\r\n\r\n",
            { "error:The device sent an invalid chunk size", false, 0 } },
        { "chunk data ended by LF alone",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\n0\r\n\r\n",
            { "body:ab", true, 0 } },
        { "chunk data ended by two CRs",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\r\n0\r\n\r\n",
            { "error:The device sent an invalid chunk size", false, 0 } },
        { "empty lines before the status line",
            "\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", { "body:x", true, 0 } },
        { "blanks between version and status", "HTTP/1.1   200 OK\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", true, 0 } },
        { "HTTP/1.0 closes by default", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", false, 0 } },
        { "HTTP/1.0 keeps alive when asked",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx",
            { "body:x", true, 0 } },
    };
}

} // namespace

TEST(HttpResponseReader, EveryRowWholeAndByteByByte)
{
    for (const Row& row : rows()) {
        // EXPECT lets the remaining rows run after a failure. The byte-by-byte pass catches code
        // that relies on a line or a CR LF arriving in one read.
        EXPECT_EQ(readFrom(row.wire, SIZE_MAX), row.expected) << row.name << " (whole)";
        EXPECT_EQ(readFrom(row.wire, 1), row.expected) << row.name << " (byte by byte)";
    }
}

TEST(HttpResponseReader, HeadersAreFoundCaseInsensitivelyTrimmedAndJoined)
{
    // Folded lines are joined with one blank, whatever blanks stood around the break, so "a
    // \r\n\tb\r\n  c" becomes "a b c". The lone CR in X does not end a line and stays in the
    // value.
    MemoryStream stream(
        "HTTP/1.1 200 OK\r\nx-long:  a \r\n\tb\r\n  c\r\nX: a\rb\r\nContent-Length: 0\r\n\r\n");
    BufferedReader reader(stream);
    HttpResponse r = readHttpResponse(reader, ReadLimits {});
    // find returns a null pointer for an absent header, so this must stop the test before the
    // value is read.
    ASSERT_NE(r.headers.find("X-LONG"), nullptr);
    EXPECT_EQ(*r.headers.find("X-Long"), "a b c");
    EXPECT_EQ(*r.headers.find("x"), "a\rb");
}

TEST(HttpResponseReader, KeptAliveAnswersLeaveTheNextOneInTheBuffer)
{
    const std::string wire
        = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecond\r\n0\r\n\r\n";
    // Chunks of 7 bytes split lines and let a read span the end of the first answer.
    for (size_t chunk : { SIZE_MAX, size_t(1), size_t(7) }) {
        MemoryStream stream(wire, chunk);
        // One reader has to serve both answers: bytes of the second may already sit in its buffer,
        // and a new reader would lose them.
        BufferedReader reader(stream);
        EXPECT_EQ(readHttpResponse(reader, ReadLimits {}).body, "first");
        EXPECT_EQ(readHttpResponse(reader, ReadLimits {}).body, "second");
        // Nothing may remain: the second answer has to take its last chunk and the final empty
        // line too.
        EXPECT_EQ(stream.consumed() - reader.buffered(), wire.size());
    }
}

TEST(HttpResponseReader, ASilentDeviceTimesOutAndA204DoesNotWait)
{
    // Two of 5 bytes came. A close at this point would give the short body, but silence must be an
    // error.
    EXPECT_EQ(readFrom("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 1, true).result,
        "error:Zeitüberschreitung beim Lesen");
    // Without a length the body runs until the close, so even an error status waits and times out.
    EXPECT_EQ(readFrom("HTTP/1.1 404 Not Found\r\n\r\nendless", SIZE_MAX, true).result,
        "error:Zeitüberschreitung beim Lesen");
    // A 204 ends with its headers; waiting for a body would time out here.
    EXPECT_EQ(
        readFrom("HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", SIZE_MAX, true).result, "body:");
}
