#include "device/TcpSocket.h"
#include "text/Errors.h"

#include <algorithm>
#include <mutex>

namespace {

// Winsock's numbers are the ones the messages are keyed by: no mapping.
SocketError lastSocketError()
{
    return SocketError(::WSAGetLastError());
}

} // namespace

void startSockets()
{
    static std::once_flag started;
    static int result = 0;
    std::call_once(started, [] {
        WSADATA data;
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0)
        throw SocketError(result);
}

std::unique_ptr<TcpSocket> TcpSocket::connect(
    in_addr address, uint16_t port, int timeoutMs, SocketWaiter& waiter)
{
    startSockets();
    // Not inherited by child processes, non-blocking, so that the connect waits no longer than
    // asked; every later wait polls.
    SOCKET fd
        = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET)
        throw lastSocketError();
    std::unique_ptr<TcpSocket> sock(new TcpSocket(fd, waiter));
    u_long nonBlocking = 1;
    if (::ioctlsocket(fd, FIONBIO, &nonBlocking) != 0)
        throw lastSocketError();

    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // A non-blocking connect in progress is 10035 here.
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            throw lastSocketError();
        if (!sock->waitFor(POLLOUT, timeoutMs))
            throw SocketError(SocketError::kTimedOut);
        int err = 0;
        int len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0)
            throw SocketError(err);
    }
    return sock;
}

TcpSocket::~TcpSocket()
{
    ::closesocket(fd_);
}

bool PollWaiter::waitFor(SocketHandle fd, short events, int timeoutMs)
{
    const Deadline end = timeoutMs < 0 ? Deadline::never() : Deadline::after(timeoutMs);
    for (;;) {
        WSAPOLLFD p {};
        p.fd = fd;
        p.events = events;
        const int r = ::WSAPoll(&p, 1, end.remainingMs());
        if (r < 0) {
            if (::WSAGetLastError() == WSAEINTR)
                continue;
            throw lastSocketError();
        }
        // A refused connect shows as an error or hang-up, not as writable: the caller's
        // SO_ERROR then tells which.
        return r > 0;
    }
}

void TcpSocket::writeAll(std::string_view bytes, int timeoutMs)
{
    while (!bytes.empty()) {
        // Winsock raises no SIGPIPE: a write to a closed peer is an error.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30));
        const int n = ::send(fd_, bytes.data(), chunk, 0);
        if (n == SOCKET_ERROR) {
            const int err = ::WSAGetLastError();
            if (err == WSAEINTR)
                continue;
            if (err == WSAEWOULDBLOCK) {
                if (!waitFor(POLLOUT, timeoutMs))
                    throw ReadTimeoutError();
                continue;
            }
            throw SocketError(err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    awaitingAnswer_ = true;
}

size_t TcpSocket::read(char* buf, size_t size, int timeoutMs)
{
    if (awaitingAnswer_) {
        awaitingAnswer_ = false;
        if (!waitFor(POLLIN, timeoutMs))
            throw ReadTimeoutError();
    }
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
    for (;;) {
        const int n = ::recv(fd_, buf, chunk, 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        const int err = ::WSAGetLastError();
        if (err == WSAEINTR)
            continue;
        if (err != WSAEWOULDBLOCK)
            throw SocketError(err);
        if (!waitFor(POLLIN, timeoutMs))
            throw ReadTimeoutError();
    }
}

Connection::IdleState TcpSocket::idleState() const
{
    WSAPOLLFD p {};
    p.fd = fd_;
    p.events = POLLIN;
    const int r = ::WSAPoll(&p, 1, 0);
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return IdleState::Closed;
    if (!(p.revents & POLLIN))
        return IdleState::Open;
    // Readable is also how a peer's close shows: a peek of one byte tells which.
    char byte;
    const int n = ::recv(fd_, &byte, 1, MSG_PEEK);
    return n > 0 ? IdleState::BytesWaiting : IdleState::Closed;
}
