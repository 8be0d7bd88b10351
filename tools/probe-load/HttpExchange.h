// What the plain and the TLS GET share: the deadline's waits, the connection, the request and the
// answer read as its bytes come. Not for the callers of HttpGet.h.
#pragma once

#include "HttpGet.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace load::exchange {

using Clock = std::chrono::steady_clock;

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
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Waits for `events` until `end`; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point end);

// A non-blocking TCP connection to `address`:`port` made by `end`, Nagle off; -1 with the reason
// in `error` when there is none.
int connectTo(const std::string& address, uint16_t port, Clock::time_point end, std::string& error);

// The GET with "Connection: close", and `authorization` as its Authorization header when given.
std::string requestText(const std::string& address, uint16_t port, const std::string& pathAndQuery,
    const std::string& authorization);

struct AnswerHead {
    int status = 0;
    long contentLength = -1;
    bool chunked = false;
};

// The answer as its bytes come, framed by Content-Length, chunks or the close.
class AnswerReader {
public:
    // Takes `n` more bytes (`closed` once the peer has closed); true once `answer` is complete,
    // or has the error that ends it.
    bool take(const char* data, size_t n, bool closed, HttpAnswer& answer);

private:
    std::string bytes_;
    AnswerHead head_;
    size_t bodyStart_ = std::string::npos;
};

} // namespace load::exchange
