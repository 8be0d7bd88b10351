/*
 * Opens, reads, writes and polls an IPv4 TCP connection over POSIX sockets. The descriptor is
 * non-blocking, so a call that would block goes through waitFor and the socket's waiter, and the
 * operation is then tried again. PollWaiter is the waiter that blocks the calling thread in
 * poll(). A write leaves awaitingAnswer_ set, which makes the next read wait first.
 */
#include "device/TcpSocket.h"

#include "text/Errors.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// POSIX sockets need no start-up call, so there is nothing to do here.
void startSockets() { }

std::unique_ptr<TcpSocket> TcpSocket::connect(
    in_addr address, uint16_t port, int timeoutMs, SocketWaiter& waiter)
{
    // Non-blocking, so that the connect waits no longer than asked; every later wait polls.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw SocketError::fromErrno(errno);
    // The object owns fd from here on, so each throw below closes it.
    std::unique_ptr<TcpSocket> sock(new TcpSocket(fd, waiter));

    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // An interrupted connect goes on in the background just as one in progress does, so both
        // are waited for rather than called again.
        if (errno != EINTR && errno != EINPROGRESS)
            throw SocketError::fromErrno(errno);
        if (!sock->waitFor(POLLOUT, timeoutMs))
            throw SocketError(SocketError::kTimedOut);
        // Writable only means that the connect has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the errno of the failure.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            throw SocketError::fromErrno(err);
    }
    return sock;
}

TcpSocket::~TcpSocket()
{
    ::close(fd_);
}

bool PollWaiter::waitFor(SocketHandle fd, short events, int timeoutMs)
{
    // The end is fixed once, before the loop, so that repeated signals cannot stretch the wait.
    const Deadline end = timeoutMs < 0 ? Deadline::never() : Deadline::after(timeoutMs);
    for (;;) {
        pollfd p { fd, events, 0 };
        int r = ::poll(&p, 1, end.remainingMs());
        if (r < 0) {
            // A signal cut the wait short: wait out what is left of it.
            if (errno == EINTR)
                continue;
            throw SocketError::fromErrno(errno);
        }
        return r > 0;
    }
}

void TcpSocket::writeAll(std::string_view bytes, int timeoutMs)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a write to a closed peer is an error here, never a SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Each wait gets the full timeoutMs, so it bounds a stall and not the whole write.
                if (!waitFor(POLLOUT, timeoutMs))
                    throw ReadTimeoutError();
                continue;
            }
            throw SocketError::fromErrno(errno);
        }
        // send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    awaitingAnswer_ = true;
}

size_t TcpSocket::read(char* buf, size_t size, int timeoutMs)
{
    if (awaitingAnswer_) {
        // Cleared before the wait, so that a read after a time-out goes straight to recv.
        awaitingAnswer_ = false;
        if (!waitFor(POLLIN, timeoutMs))
            throw ReadTimeoutError();
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
        // 0 is returned as it is: for a non-empty buffer it means that the peer has closed its
        // side.
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw SocketError::fromErrno(errno);
        if (!waitFor(POLLIN, timeoutMs))
            throw ReadTimeoutError();
    }
}

Connection::IdleState TcpSocket::idleState() const
{
    // A poll reads the socket's state without taking its lock, as a peeking recv would.
    pollfd p { fd_, POLLIN | POLLRDHUP, 0 };
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    // Tested before POLLIN: a peer that sent bytes and then closed counts as Closed, even with
    // those bytes unread.
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)))
        return IdleState::Closed;
    return p.revents & POLLIN ? IdleState::BytesWaiting : IdleState::Open;
}
