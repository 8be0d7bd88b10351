#include "HttpGet.h"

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

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswer = 16 << 20;

class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd)
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int msLeft(Clock::time_point end)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` until `end`; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point end)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        const int r = ::poll(&p, 1, msLeft(end));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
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

struct Head {
    int status = 0;
    long contentLength = -1;
    bool chunked = false;
};

// Parses the head in `text` (up to and without the blank line); false when it is not HTTP.
bool parseHead(std::string_view text, Head& head)
{
    if (text.substr(0, 5) != "HTTP/" || text.size() < 12)
        return false;
    const std::string_view code = text.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + 3, head.status).ec != std::errc())
        return false;
    size_t at = text.find("\r\n");
    while (at != std::string_view::npos && at + 2 < text.size()) {
        const size_t start = at + 2;
        at = text.find("\r\n", start);
        const std::string_view line
            = text.substr(start, at == std::string_view::npos ? at : at - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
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
    body.clear();
    size_t at = 0;
    for (;;) {
        const size_t eol = bytes.find("\r\n", at);
        if (eol == std::string_view::npos)
            return false;
        size_t size = 0;
        std::from_chars(bytes.data() + at, bytes.data() + eol, size, 16);
        at = eol + 2;
        if (size == 0)
            return true;
        if (bytes.size() < at + size + 2)
            return false;
        body.append(bytes.substr(at, size));
        at += size + 2;
    }
}

} // namespace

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

HttpAnswer httpGet(
    const std::string& address, uint16_t port, const std::string& pathAndQuery, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HttpAnswer answer;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.fd() < 0) {
        answer.error = std::strerror(errno);
        return answer;
    }
    int one = 1;
    ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            answer.error = std::strerror(errno);
            return answer;
        }
        if (!waitFor(sock.fd(), POLLOUT, end)) {
            answer.error = "time-out";
            return answer;
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            answer.error = std::strerror(err);
            return answer;
        }
    }
    const std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: " + address + ":"
        + std::to_string(port) + "\r\nUser-Agent: probe-load\r\nConnection: close\r\n\r\n";
    if (::send(sock.fd(), request.data(), request.size(), MSG_NOSIGNAL)
        != static_cast<ssize_t>(request.size())) {
        answer.error = std::strerror(errno);
        return answer;
    }

    std::string bytes;
    Head head;
    size_t bodyStart = std::string::npos;
    char buf[16384];
    for (;;) {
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
        const bool closed = n == 0;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kMaxAnswer) {
            answer.error = "answer over 16 MiB";
            return answer;
        }
        if (bodyStart == std::string::npos) {
            const size_t blank = bytes.find("\r\n\r\n");
            if (blank != std::string::npos) {
                if (!parseHead(std::string_view(bytes).substr(0, blank), head)) {
                    answer.error = "not an HTTP answer";
                    return answer;
                }
                bodyStart = blank + 4;
            }
        }
        if (bodyStart != std::string::npos) {
            const std::string_view rest = std::string_view(bytes).substr(bodyStart);
            if (head.chunked && dechunk(rest, answer.body)) {
                answer.status = head.status;
                return answer;
            }
            if (!head.chunked && head.contentLength >= 0
                && rest.size() >= static_cast<size_t>(head.contentLength)) {
                answer.body = rest.substr(0, static_cast<size_t>(head.contentLength));
                answer.status = head.status;
                return answer;
            }
            if (closed && !head.chunked && head.contentLength < 0) {
                answer.body = rest;
                answer.status = head.status;
                return answer;
            }
        }
        if (closed) {
            answer.error = "connection closed before the answer was complete";
            return answer;
        }
    }
}

} // namespace load
