// A minimal keep-alive server on 127.0.0.1 that answers every request with the same bytes, for
// the fetch benchmarks: one connection at a time, blocking, on its own thread.
#pragma once

#include "Documents.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Listens on a loopback port picked by the system and answers each blank line that ends a request
// head with the same stored bytes, never reading what was asked. The constructor listens before it
// starts the thread, so a client may connect as soon as the object exists. One connection is
// served until its client closes it; others wait in the backlog. Destruction joins the thread, so
// clients must have closed by then.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string answer)
        : answer_(std::move(answer))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listenFd_, 8);
        socklen_t len = sizeof sa;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer()
    {
        // The shutdown wakes an accept4() blocked in run(), whose negative result ends the thread.
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    const std::string& answer() const { return answer_; }

private:
    void run()
    {
        while (!stop_) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Kept across reads, since a request's closing blank line may arrive split between two
            // of them; two requests in one read get two answers.
            std::string pending;
            char buf[8192];
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                pending.append(buf, static_cast<size_t>(n));
                size_t end;
                while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                    pending.erase(0, end + 4);
                    ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        }
    }

    std::string answer_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// The server the fetch benchmarks read from: a 200 answer with the 3 KB meter document.
inline LoopbackServer& meterServer3k()
{
    static LoopbackServer s("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
        + std::to_string(meterDocument3k().size()) + "\r\n\r\n" + meterDocument3k());
    return s;
}
