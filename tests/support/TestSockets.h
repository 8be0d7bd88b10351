// The few socket calls of the tests' fake servers whose form differs between POSIX and Winsock;
// one implementation a platform.
#pragma once

#include "device/Sockets.h"

#include <cstddef>
#include <string>
#include <vector>

#if defined(_WIN32)
using SocketPollEntry = WSAPOLLFD;
#else
using SocketPollEntry = pollfd;
#endif

// A TCP socket, not inherited by child programs; kNoSocket on failure.
SocketHandle openTcpSocket(bool nonBlocking = false);
SocketHandle acceptSocket(SocketHandle listener);
// SO_REUSEADDR on POSIX; nothing on Windows, where it would let others take the port.
void allowAddressReuse(SocketHandle s);
void closeSocket(SocketHandle s);
// Closes with a reset (RST) instead of the orderly close.
void resetSocket(SocketHandle s);
// Sends the end of the stream (FIN), then closes.
void shutdownAndClose(SocketHandle s);
// False once the peer is gone; never raises SIGPIPE.
bool sendAll(SocketHandle s, const std::string& bytes);
// What recv returns: bytes read, 0 at the end, negative on failure.
long receiveSome(SocketHandle s, char* buf, size_t size);
// poll() or WSAPoll() over the entries.
int pollSockets(std::vector<SocketPollEntry>& entries, int timeoutMs);
