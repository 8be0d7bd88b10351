// The HTTP client over scripted memory connections. The first byte chooses how many bytes a read
// gives; the rest, split at NUL bytes, are the device's replies to the requests in turn, each led
// by a byte that says how it ends, whether part of it comes while the connection idles and
// whether it goes on without end. Several GETs run: only the program's own errors may come out,
// no answer makes the client hold more than the caps allow, and every request is the client's
// own, with lines that end where they should.
#include "device/HttpClient.h"
#include "device/HttpResponse.h"
#include "support/MemoryConnection.h"
#include "text/Errors.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Then = MemoryConnector::Reply::Then;

constexpr int kDeadlineMs = 60000;
// What a reader may hold beyond the body cap: one head, one read buffer.
constexpr size_t kHeldBeyondCap = kMaxHeadBytes + 64 * 1024;
constexpr int kMaxGets = 16;

MemoryConnector::Reply replyOf(std::string_view segment, bool& mayRepeat)
{
    MemoryConnector::Reply r;
    if (segment.empty())
        return r;
    const unsigned char control = segment[0];
    std::string bytes(segment.substr(1));
    constexpr Then kEnds[]
        = { Then::KeepOpen, Then::Close, Then::Reset, Then::Stall, Then::CloseWhenIdle };
    r.then = kEnds[(control & 0x0F) % 5];
    // The second half of the bytes comes again and again, or once the connection idles.
    if ((control & 0x20) && mayRepeat && !bytes.empty()) {
        mayRepeat = false;
        r.repeatForever = bytes.substr(bytes.size() / 2);
        bytes.resize(bytes.size() / 2);
    } else if (control & 0x10) {
        r.strayWhenIdle = bytes.substr(bytes.size() / 2);
        bytes.resize(bytes.size() / 2);
    }
    r.bytes = std::move(bytes);
    return r;
}

// The client's own request: its fixed lines, at most the two it may add, every line ended by
// CR LF and no CR or LF anywhere else.
void checkRequest(const std::string& request)
{
    static const std::string kStart = "GET /xml HTTP/1.1\r\nContent-Type: text/html\r\n"
                                      "Host: 127.0.0.1\r\nAccept: text/html, */*\r\n"
                                      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (request.compare(0, kStart.size(), kStart) != 0)
        std::abort();
    if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0)
        std::abort();
    int lines = 0;
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] == '\r' && (i + 1 == request.size() || request[i + 1] != '\n'))
            std::abort();
        if (request[i] == '\n' && (i == 0 || request[i - 1] != '\r'))
            std::abort();
        lines += request[i] == '\n';
    }
    if (lines > 8)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    MemoryConnector connector;
    const bool wholeReads = data[0] & 0x80;
    connector.setChunk(wholeReads ? SIZE_MAX : 1 + (data[0] & 0x0F));
    // One endless reply at most, and only read whole: a megabyte fed a few bytes a read takes
    // seconds under the sanitizers.
    bool mayRepeat = wholeReads;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    int replies = 0;
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        connector.enqueue(replyOf(input.substr(start, end - start), mayRepeat));
        ++replies;
        start = end + 1;
    }

    HttpClient client;
    client.setHost("127.0.0.1");
    client.setConnector(&connector);
    client.setPollDeadlineMs(kDeadlineMs);
    const int gets = replies + 2 < kMaxGets ? replies + 2 : kMaxGets;
    for (int i = 0; i < gets; ++i) {
        const size_t deliveredBefore = connector.bytesDelivered();
        try {
            const std::string body = client.get("http://127.0.0.1/xml");
            if (body.size() > kMaxBodyBytes)
                std::abort();
        } catch (const Error&) {
        }
        if (client.receivedByLastGet() > kMaxBodyBytes + kHeldBeyondCap
            || connector.bytesDelivered() - deliveredBefore > kMaxBodyBytes + kHeldBeyondCap)
            std::abort();
        // One request a GET, and one more when a reused connection died before answering.
        if (connector.requests().size() > 2 * static_cast<size_t>(i + 1)
            || connector.connectionsOpened() > 2 * (i + 1))
            std::abort();
    }
    for (const std::string& request : connector.requests())
        checkRequest(request);
    if (connector.longestWaitMs() > kDeadlineMs || connector.shortestWaitMs() < 1)
        std::abort();
    return 0;
}
