#include "device/Waits.h"

#include <tuple>
#include <utility>

namespace {

// Two connected loopback sockets, both non-blocking: a wait on the first is a socket wait like
// any other, which eventfd gives on Linux. {kNoSocket, kNoSocket} when none can be had.
std::pair<SOCKET, SOCKET> loopbackPair()
{
    try {
        startSockets();
    } catch (...) {
        return { INVALID_SOCKET, INVALID_SOCKET };
    }
    SOCKET listener
        = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET)
        return { INVALID_SOCKET, INVALID_SOCKET };
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
        && ::listen(listener, 1) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        b = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (b != INVALID_SOCKET && ::connect(b, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            a = ::accept(listener, nullptr, nullptr);
    }
    // Another program on this machine may have connected first: the pair is ours only when the
    // accepted peer is our own socket.
    sockaddr_in peer {}, own {};
    int peerLen = sizeof peer, ownLen = sizeof own;
    if (a != INVALID_SOCKET
        && (::getpeername(a, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0
            || ::getsockname(b, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0
            || peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr)) {
        ::closesocket(a);
        a = INVALID_SOCKET;
    }
    ::closesocket(listener);
    u_long nonBlocking = 1;
    if (a == INVALID_SOCKET || ::ioctlsocket(a, FIONBIO, &nonBlocking) != 0
        || ::ioctlsocket(b, FIONBIO, &nonBlocking) != 0) {
        if (a != INVALID_SOCKET)
            ::closesocket(a);
        if (b != INVALID_SOCKET)
            ::closesocket(b);
        return { INVALID_SOCKET, INVALID_SOCKET };
    }
    return { a, b };
}

} // namespace

WakeSignal::WakeSignal()
{
    std::tie(fd_, giveEnd_) = loopbackPair();
}

WakeSignal::~WakeSignal()
{
    if (fd_ != INVALID_SOCKET) {
        ::closesocket(fd_);
        ::closesocket(giveEnd_);
    }
}

void WakeSignal::give()
{
    // One byte is enough: a full buffer already means "readable".
    const char one = 1;
    ::send(giveEnd_, &one, 1, 0);
}

void WakeSignal::waitFor(int timeoutMs) const
{
    Waits::current().waitFor(fd_, POLLIN, timeoutMs);
}

void WakeSignal::take()
{
    char buf[256];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) { }
}
