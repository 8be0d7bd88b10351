#include "device/TcpSocket.h"

#include "text/Errors.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

std::unique_ptr<TcpSocket> TcpSocket::connect(in_addr address, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError::fromErrno(errno);
    std::unique_ptr<TcpSocket> sock(new TcpSocket(fd));

    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINTR && errno != EINPROGRESS)
            throw SocketError::fromErrno(errno);
        // A signal cut the wait short; the connect goes on in the background. Wait for its end.
        pollfd p { fd, POLLOUT, 0 };
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) { }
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

void TcpSocket::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a write to a closed peer is an error here, never a SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SocketError::fromErrno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

size_t TcpSocket::read(char* buf, size_t size, int timeoutMs)
{
    for (;;) {
        pollfd p { fd_, POLLIN, 0 };
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw SocketError::fromErrno(errno);
        }
        if (r == 0)
            throw ReadTimeoutError();
        ssize_t n = ::recv(fd_, buf, size, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw SocketError::fromErrno(errno);
        }
        return static_cast<size_t>(n);
    }
}

bool TcpSocket::peerClosed() const
{
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false;
    if (n == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}
