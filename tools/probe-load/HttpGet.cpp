/*
 * Fetches one HTTP answer over a fresh IPv4 TCP connection and holds the small text helpers its
 * callers need. httpGet fixes a deadline, then connectTo, requestText and a loop of recv calls
 * feeding an AnswerReader run in that order, and the waits for the socket count against that same
 * deadline. The reader gathers raw bytes, parses the head once, and sets the status only when the
 * body is complete, so a status of 0 goes with an error. The helpers in the exchange namespace
 * know nothing of plain or TLS transport.
 */
#include "HttpGet.h"

#include "HttpExchange.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace load {

namespace exchange {

namespace {

// Bounds all the bytes held for one answer, 16777216 of them, with the head and chunk framing
// counted in.
constexpr size_t kMaxAnswer = 16 << 20;

// Rounds up, so that 0.3 ms left becomes a 1 ms poll rather than 0, which would report a time-out
// early. Past the deadline it gives 0, never a negative number, which poll takes as no limit.
int msLeft(Clock::time_point end)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Parses the head in `text` (up to and without the blank line); false when it is not HTTP.
bool parseHead(std::string_view text, AnswerHead& head)
{
    // Twelve characters are the shortest head that holds a code: in "HTTP/1.1 200" the code sits
    // at offsets 9 to 11.
    if (text.substr(0, 5) != "HTTP/" || text.size() < 12)
        return false;
    const std::string_view code = text.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + 3, head.status).ec != std::errc())
        return false;
    size_t at = text.find("\r\n");
    // `at` stands on the CRLF before the next header line. The last line has no CRLF after it, so
    // `at` becomes npos and the loop ends once that line is handled.
    while (at != std::string_view::npos && at + 2 < text.size()) {
        const size_t start = at + 2;
        at = text.find("\r\n", start);
        const std::string_view line
            = text.substr(start, at == std::string_view::npos ? at : at - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
        // from_chars skips no blanks, so the space after the colon has to go before a length can
        // be read.
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        const std::string_view name = line.substr(0, colon);
        if (equalsIgnoreCase(name, "Content-Length"))
            std::from_chars(value.data(), value.data() + value.size(), head.contentLength);
        else if (equalsIgnoreCase(name, "Transfer-Encoding") && equalsIgnoreCase(value, "chunked"))
            head.chunked = true;
    }
    return true;
}

// The body of chunked `bytes`, or false while it is not complete.
bool dechunk(std::string_view bytes, std::string& body)
{
    // Each call decodes again from the first chunk, so what an earlier, incomplete call left here
    // must be dropped.
    body.clear();
    size_t at = 0;
    for (;;) {
        const size_t eol = bytes.find("\r\n", at);
        if (eol == std::string_view::npos)
            return false;
        size_t size = 0;
        // The size is hexadecimal, "1a" being 26, and parsing stops at the first other character,
        // so an extension after ";" is passed over.
        std::from_chars(bytes.data() + at, bytes.data() + eol, size, 16);
        at = eol + 2;
        if (size == 0)
            return true;
        // The 2 is the CRLF that follows the data. For "5\r\nhello\r\n0\r\n" the data starts at 3,
        // 10 bytes are needed, and the next size line is read at 10.
        if (bytes.size() < at + size + 2)
            return false;
        body.append(bytes.substr(at, size));
        at += size + 2;
    }
}

} // namespace

bool waitFor(int fd, short events, Clock::time_point end)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        // The time left is worked out anew on each turn, so a signal that interrupts poll does not
        // lengthen the wait.
        const int r = ::poll(&p, 1, msLeft(end));
        if (r < 0 && errno == EINTR)
            continue;
        // An error or hang-up on the socket also counts as ready; the caller learns of it from its
        // next call on the socket.
        return r > 0;
    }
}

int connectTo(const std::string& address, uint16_t port, Clock::time_point end, std::string& error)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    // Owned here so that each early return closes it; release() at the end hands the descriptor to
    // the caller.
    Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.fd() < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return -1;
        }
        if (!waitFor(sock.fd(), POLLOUT, end)) {
            error = "time-out";
            return -1;
        }
        // A connection that failed makes the socket writable too, so only SO_ERROR tells success
        // from refusal.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            error = std::strerror(err);
            return -1;
        }
    }
    return sock.release();
}

std::string requestText(const std::string& address, uint16_t port, const std::string& pathAndQuery,
    const std::string& authorization)
{
    std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: " + address + ":"
        + std::to_string(port) + "\r\nUser-Agent: probe-load\r\n";
    if (!authorization.empty())
        request += "Authorization: " + authorization + "\r\n";
    request += "Connection: close\r\n\r\n";
    return request;
}

bool AnswerReader::take(const char* data, size_t n, bool closed, HttpAnswer& answer)
{
    bytes_.append(data, n);
    // Checked before any parsing, so an answer over the limit ends in an error even if these bytes
    // would have completed it.
    if (bytes_.size() > kMaxAnswer) {
        answer.error = "answer over 16 MiB";
        return true;
    }
    if (bodyStart_ == std::string::npos) {
        // Searches all the bytes so far, as the blank line may be split between two reads.
        const size_t blank = bytes_.find("\r\n\r\n");
        if (blank != std::string::npos) {
            if (!parseHead(std::string_view(bytes_).substr(0, blank), head_)) {
                answer.error = "not an HTTP answer";
                return true;
            }
            bodyStart_ = blank + 4;
        }
    }
    if (bodyStart_ != std::string::npos) {
        // The view is made afresh on each call because appending may move the bytes it points
        // into.
        const std::string_view rest = std::string_view(bytes_).substr(bodyStart_);
        if (head_.chunked && dechunk(rest, answer.body)) {
            answer.status = head_.status;
            return true;
        }
        // Chunked framing wins over a Content-Length when both are given. Bytes beyond the stated
        // length are left out of the body.
        if (!head_.chunked && head_.contentLength >= 0
            && rest.size() >= static_cast<size_t>(head_.contentLength)) {
            answer.body = rest.substr(0, static_cast<size_t>(head_.contentLength));
            answer.status = head_.status;
            return true;
        }
        // With neither framing, only the close marks the end of the body, so until then the answer
        // stays incomplete.
        if (closed && !head_.chunked && head_.contentLength < 0) {
            answer.body = rest;
            answer.status = head_.status;
            return true;
        }
    }
    if (closed) {
        answer.error = "connection closed before the answer was complete";
        return true;
    }
    return false;
}

} // namespace exchange

bool parseHostPort(const std::string& text, std::string& address, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = text.substr(0, colon);
    unsigned value = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(begin, end, value);
    // Requiring the parse to reach the end refuses "80x", and the wider type lets 65536 be refused
    // instead of wrapping to 0. The address has already been written by then, so the outputs mean
    // something only on true.
    if (r.ec != std::errc() || r.ptr != end || value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    in_addr a {};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1;
}

std::string percentEncoded(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 128 up give a table index of 0 to 15 and a valid argument to
    // isalnum. A colon, 0x3A, becomes "%3A".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string basicAuthorization(const std::string& user, const std::string& password)
{
    static const char* const digits
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string pair = user + ":" + password;
    std::string out = "Basic ";
    // Three bytes make 24 bits, written as four digits of 6 bits: "a:b" is 0x613A62, or 24, 19,
    // 41, 34, giving "YTpi". A last group of two bytes ends in one "=", as "a:" gives "YTo=", and
    // one of a single byte in two.
    for (size_t i = 0; i < pair.size(); i += 3) {
        const size_t left = pair.size() - i;
        uint32_t group = static_cast<unsigned char>(pair[i]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(pair[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(pair[i + 2]);
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += left > 1 ? digits[group >> 6 & 63] : '=';
        out += left > 2 ? digits[group & 63] : '=';
    }
    return out;
}

HttpAnswer httpGet(const std::string& address, uint16_t port, const std::string& pathAndQuery,
    int timeoutMs, const std::string& authorization)
{
    using namespace exchange;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HttpAnswer answer;
    Socket sock(connectTo(address, port, end, answer.error));
    if (sock.fd() < 0)
        return answer;
    const std::string request = requestText(address, port, pathAndQuery, authorization);
    // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE
    // that would end the process.
    if (::send(sock.fd(), request.data(), request.size(), MSG_NOSIGNAL)
        != static_cast<ssize_t>(request.size())) {
        answer.error = std::strerror(errno);
        return answer;
    }

    AnswerReader reader;
    char buf[16384];
    for (;;) {
        // Reads first and waits only when nothing is there, so bytes that have already arrived
        // cost no poll.
        const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(sock.fd(), POLLIN, end)) {
                answer.error = "time-out";
                return answer;
            }
            continue;
        }
        if (n < 0) {
            answer.error = std::strerror(errno);
            return answer;
        }
        // A read of 0 bytes is the peer's close. take() always returns true then, with an answer
        // or an error, so the loop cannot go round again on a closed connection.
        if (reader.take(buf, static_cast<size_t>(n), n == 0, answer))
            return answer;
    }
}

} // namespace load
